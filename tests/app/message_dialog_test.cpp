/*
 * Tests the modal message dialog over a shown main window: results per button set and key,
 * captions, icons, themes, layout, text cutting, backdrops, invalid owners, nesting and worker
 * threads. showMessageDialog runs its own event loop and returns only once the dialog closes. So
 * each test arms single-shot timers that poll until openDialog finds the dialog active, then act
 * on it from inside that loop. showAndAct wraps one call and checks that the action ran.
 * whenDialogOpen only arms the poll, so the test can make the call itself or from a worker. The
 * results seen are 1 for confirm, 0 for the second button or a close, and -1 for no usable owner
 * or a stopped worker.
 */
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/common/message_dialog.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "tests/app/main_window_fixture.h"

namespace {

// The open message dialog, if any, once it is the active window: keys sent
// before that would reach the window under it.
kit::Form* openDialog() {
    // Matches by object name and also requires visible and active; the static cast relies on that
    // name belonging only to the dialog form.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MessageDialog" && w->isVisible() && w->isActiveWindow())
            return static_cast<kit::Form*>(w);
    return nullptr;
}

// Shows a dialog and, once it is up, runs the action on it; gives the result.
int showAndAct(std::function<void(kit::Form*)> act, int buttonSet, std::string text = "一行消息", int icon = 1,
               int theme = 0) {
    // Stays false if showMessageDialog returns before the poll ever found the dialog, which makes
    // the test fail.
    bool acted = false;
    std::function<void()> poll;
    // Captures poll and acted by reference; they live while showMessageDialog runs its loop below.
    // The poll re-arms itself every 5 ms until the dialog is found.
    poll = [&] {
        if (kit::Form* d = openDialog()) {
            acted = true;
            act(d);
        } else {
            QTimer::singleShot(5, poll);
        }
    };
    // A zero-delay timer fires only once an event loop runs, that is inside showMessageDialog.
    QTimer::singleShot(0, poll);
    int r = showMessageDialog(mainWindow, "Kelvo音乐", icon, text,
                              {.ownerControl = mainWindow, .buttonSet = buttonSet, .theme = theme});
    EXPECT_TRUE(acted);
    return r;
}

// Polls from a timer: the dialog runs its own event loop, so the test acts
// from inside it.
void whenDialogOpen(std::function<void(kit::Form*)> act) {
    // Held in a shared pointer that the lambda copies, so the function stays alive after
    // whenDialogOpen returns and across each re-arm.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        if (kit::Form* d = openDialog())
            act(d);
        else
            QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// Finds the button by object name and clicks it through QTest, as a user would.
void click(kit::Form* d, const char* button) { QTest::mouseClick(d->control<kit::Button>(button), Qt::LeftButton); }
void key(kit::Form* d, Qt::Key k) {
    // Keys reach the dialog's focus widget only once the dialog is the active
    // window, which can come after it shows on a loaded machine.
    if (!QTest::qWaitForWindowActive(d, 10000)) {
        // On a timeout the dialog is closed, so showMessageDialog returns instead of the test
        // hanging.
        ADD_FAILURE() << "the dialog never became the active window";
        d->close();
        return;
    }
    // Falls back to the dialog itself when no widget has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : d;
    QTest::keyClick(target, k);
}

// One parameterised case: which buttons are shown, what the test does to the open dialog, and the
// result expected.
struct ResultCase {
    const char* name;
    int buttonSet;
    std::function<void(kit::Form*)> act;
    int want;
};

// Makes gtest name a failing parameter by its case name.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class MessageDialogResults : public MainWindowTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(MessageDialogResults, GivesTheWayItWasClosed) {
    const auto& c = GetParam();
    EXPECT_EQ(showAndAct(c.act, c.buttonSet), c.want) << c.name;
    // Once the call has returned, no active dialog may remain.
    EXPECT_EQ(openDialog(), nullptr);
}

// 按钮EX1 gives 1 in every set, while 按钮EX2, 图片按钮EX1 and a close by the window give 0. Return and
// Enter give 1 even with focus on 按钮EX2, and Escape leaves the dialog open. The last argument
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    ButtonSetsAndKeys, MessageDialogResults,
    ::testing::Values(
        ResultCase{"set1_confirm", 1, [](kit::Form* d) { click(d, "按钮EX1"); }, 1},
        ResultCase{"set2_yes", 2, [](kit::Form* d) { click(d, "按钮EX1"); }, 1},
        ResultCase{"set2_no", 2, [](kit::Form* d) { click(d, "按钮EX2"); }, 0},
        ResultCase{"set0_cancel", 0, [](kit::Form* d) { click(d, "按钮EX2"); }, 0},
        ResultCase{"set3_confirm", 3, [](kit::Form* d) { click(d, "按钮EX1"); }, 1},
        ResultCase{"set4_close_button", 4, [](kit::Form* d) { click(d, "图片按钮EX1"); }, 0},
        ResultCase{"enter_on_yes", 2, [](kit::Form* d) { key(d, Qt::Key_Return); }, 1},
        ResultCase{"enter_with_focus_on_no", 2,
                   [](kit::Form* d) {
                       d->control<kit::Button>("按钮EX2")->setFocus();
                       key(d, Qt::Key_Enter);
                   },
                   1},
        ResultCase{"escape_does_nothing_then_close", 2,
                   [](kit::Form* d) {
                       key(d, Qt::Key_Escape);
                       // Lets any close that Escape might post take effect before visibility is
                       // checked.
                       QApplication::processEvents();
                       EXPECT_TRUE(d->isVisible()) << "Esc must not close the dialog";
                       click(d, "图片按钮EX1");
                   },
                   0},
        ResultCase{"closed_by_the_window", 1, [](kit::Form* d) { d->close(); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ButtonCaptionsPerSet) {
    struct Case { int set; const char* confirm; const char* second; };
    // Set 9 shows the same two captions as set 0.
    const Case cases[] = {{1, "确定", nullptr}, {2, "是", "否"}, {3, "我知道了", nullptr},
                          {4, "朕知道了", nullptr}, {0, "确定", "取消"}, {9, "确定", "取消"}};
    for (const auto& c : cases) {
        showAndAct(
            [&](kit::Form* d) {
                EXPECT_EQ(d->control<kit::Button>("按钮EX1")->caption(), c.confirm) << c.set;
                auto* second = d->control<kit::Button>("按钮EX2");
                // Only sets with a second caption show 按钮EX2.
                EXPECT_EQ(second->isVisible(), c.second != nullptr) << c.set;
                if (c.second) {
                    EXPECT_EQ(second->caption(), c.second) << c.set;
                }
                click(d, "按钮EX1");
            },
            c.set);
    }
}

TEST_F(MainWindowTest, IconsThemesAndSize) {
    struct Case { int icon; bool hasIcon; int theme; kit::Argb textColour; };
    // Icons 0 and 4 load a picture while 16 and -1 leave none. Theme 0 draws text in 0xFF242424
    // and theme 1 in white.
    const Case cases[] = {{0, true, 0, 0xFF242424}, {4, true, 1, 0xFFFFFFFF}, {16, false, 0, 0xFF242424},
                          {-1, false, 1, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        showAndAct(
            [&](kit::Form* d) {
                EXPECT_EQ(d->control<kit::PictureBox>("图片框EX1")->hasPicture(), c.hasIcon) << c.icon;
                EXPECT_EQ(d->control<kit::Label>("标签EX2")->color(), c.textColour);
                EXPECT_EQ(d->control<kit::Label>("标签EX1")->text(), "Kelvo音乐");
                EXPECT_EQ(d->size(), QSize(430, 225)) << "one line gives the minimum size";
                EXPECT_EQ(d->control<QWidget>("标签EX2")->height(), 100);
                // Centred over the owner.
                QRect o = mainWindow->geometry();
                // For an owner 972 by 580, the dialog sits 271 px in from the owner's left and
                // 177.5 px down from its top, cut to an int by the cast.
                EXPECT_EQ(d->pos(), QPoint(static_cast<int>(o.left() + (o.width() - 430) / 2.0),
                                           static_cast<int>(o.top() + (o.height() - 225) / 2.0)));
                click(d, "按钮EX1");
            },
            1, "一行消息", c.icon, c.theme);
    }
}

// The rows of the frame where the text label draws light text (dark theme).
std::pair<int, int> textRows(kit::Form* d) {
    QImage img = d->frame()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QRect label = d->control<QWidget>("标签EX2")->geometry();
    int first = -1, last = -1;
    // For each row, the first pixel brighter than grey 200 marks the row as text and skips to the
    // next row. The first and last such rows are returned, or -1 when none is found.
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            if (qGray(img.pixel(x, y)) > 200) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST_F(MainWindowTest, TheTextStandsBesideTheIconOrInItsPlaceAndTheCornersStayDark) {
    struct Case { int icon; int textLeft; };
    // With icon 1 the text starts at x 108, beside the icon; icon 16 draws no icon, so the text
    // moves left to 40. Its right edge stays at 392 either way.
    for (Case c : {Case{1, 108}, Case{16, 40}}) {
        showAndAct(
            [&](kit::Form* d) {
                QApplication::processEvents();
                QRect label = d->control<QWidget>("标签EX2")->geometry();
                EXPECT_EQ(label.left(), c.textLeft) << c.icon;
                EXPECT_EQ(label.right(), 108 + 285 - 1) << c.icon;
                // A one-line text is level with the icon's middle, not above the icon.
                auto [first, last] = textRows(d);
                EXPECT_GE(first, 0) << "no text drawn";
                const QRect icon = d->control<QWidget>("图片框EX1")->geometry();
                EXPECT_GE(first, icon.top()) << c.icon;
                EXPECT_LE(last, icon.bottom()) << c.icon;
                // The middle of the text rows must lie within 6 px of the icon's vertical centre.
                EXPECT_LE(std::abs((first + last) / 2 - icon.center().y()), 6) << c.icon;
                // Pixels the window keeps at its rounded corners are the edge's, never light.
                QImage img = d->frame()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                // An empty mask means the window keeps its whole rectangle.
                const QRegion kept = d->mask().isEmpty() ? QRegion(d->rect()) : d->mask();
                QString light;
                // Scans a 12 by 12 square at each corner and records only the first kept pixel
                // with grey 120 or more.
                for (QRect corner : {QRect(0, 0, 12, 12), QRect(d->width() - 12, 0, 12, 12),
                                     QRect(0, d->height() - 12, 12, 12), QRect(d->width() - 12, d->height() - 12, 12, 12)})
                    for (int y = corner.top(); y <= corner.bottom(); ++y)
                        for (int x = corner.left(); x <= corner.right(); ++x)
                            if (kept.contains(QPoint(x, y)) && qGray(img.pixel(x, y)) >= 120 && light.isEmpty())
                                light = QStringLiteral("%1,%2").arg(x).arg(y);
                EXPECT_TRUE(light.isEmpty()) << "a light pixel at " << light.toStdString();
                click(d, "按钮EX1");
            },
            1, "一行消息", c.icon, 1);
    }
}

TEST_F(MainWindowTest, LongTextGrowsTheDialog) {
    // The label height is taken as given above the minimum: 200 gives 54 + 200 + 75 = 329. A small
    // height such as 20 is raised to a label of 100 in a dialog of 225.
    EXPECT_EQ(messageDialogSizeFor(200).dialogHeight, 329);
    EXPECT_EQ(messageDialogSizeFor(200).labelHeight, 200);
    EXPECT_EQ(messageDialogSizeFor(20).dialogHeight, 225);
    EXPECT_EQ(messageDialogSizeFor(20).labelHeight, 100);
    std::string longText;
    for (int i = 0; i < 30; ++i) longText += "音频播放失败，请检查音频格式或音频设备连接！";
    showAndAct(
        [](kit::Form* d) {
            const int label = d->control<QWidget>("标签EX2")->height();
            EXPECT_GT(label, 100);
            EXPECT_EQ(d->height(), 54 + label + 75);
            // The confirm button ends 32 px above the dialog's lower edge.
            EXPECT_EQ(d->control<QWidget>("按钮EX1")->geometry().bottom(), d->height() - 32 - 1);
            click(d, "按钮EX1");
        },
        1, longText);
}

// A text of any length (a server's 1 MB error page) gives a dialog that lies
// on the screen with its buttons, the text cut with an ellipsis.
TEST_F(MainWindowTest, AHugeTextIsCutAndTheDialogStaysOnTheScreen) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "第" + std::to_string(i) + "行\n";
    // Three oversized texts: 1 MB of single-byte characters without breaks, 1 MB of multi-byte
    // characters, and 400 short lines.
    const Case cases[] = {
        {"1 MB without breaks", std::string(1 << 20, 'x')},
        {"1 MB of Chinese", [] {
             std::string t;
             while (t.size() < (1u << 20)) t += "账号或密码错误，";
             return t;
         }()},
        {"400 short lines", lines},
    };
    for (const Case& c : cases) {
        showAndAct(
            [&c](kit::Form* d) {
                const QRect screen = d->screen()->availableGeometry();
                // frameGeometry includes the window decoration, so the whole window must fit
                // within the available area.
                EXPECT_TRUE(screen.contains(d->frameGeometry())) << c.name << ": the dialog leaves the screen";
                auto* confirm = d->control<QWidget>("按钮EX1");
                EXPECT_TRUE(screen.contains(QRect(confirm->mapToGlobal(QPoint(0, 0)), confirm->size())))
                    << c.name << ": the button is off the screen";
                const QString shown = QString::fromStdString(d->control<kit::Label>("标签EX2")->text());
                // The shown text holds at most kMaxMessageChars plus the trailing ellipsis U+2026.
                // Dropping that ellipsis with chopped(1) must leave a prefix of the input.
                EXPECT_LE(shown.size(), kMaxMessageChars + 1) << c.name;
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.name;
                EXPECT_TRUE(QString::fromStdString(c.text).startsWith(shown.chopped(1))) << c.name;
                click(d, "按钮EX1");
            },
            1, c.text);
    }
    // A text that fits is shown whole.
    showAndAct(
        [](kit::Form* d) {
            EXPECT_EQ(d->control<kit::Label>("标签EX2")->text(), "账号或密码错误");
            click(d, "按钮EX1");
        },
        1, "账号或密码错误");
}

TEST_F(MainWindowTest, BackdropLiesOverTheOwnerWhileTheDialogIsOpen) {
    struct Case { int kind; const char* control; };
    // Backdrop kinds 1 and 2 each add a named control to the owner's frame while the dialog is
    // open.
    for (Case c : {Case{1, "图片_遮罩"}, Case{2, "滤镜_遮罩"}}) {
        QRect seen;
        bool visible = false;
        // whenDialogOpen is used here because this call needs backdrop options that showAndAct
        // does not pass.
        whenDialogOpen([&](kit::Form* d) {
            if (auto* b = mainWindow->frame()->findChild<QWidget*>(c.control)) {
                seen = b->geometry();
                visible = b->isVisible();
            }
            click(d, "按钮EX1");
        });
        int r = showMessageDialog(mainWindow, "Kelvo音乐", MessageIcon::Information, "x",
                                  {.ownerControl = mainWindow,
                                   .buttonSet = MessageButtons::Ok,
                                   .theme = MessageTheme::Dark,
                                   .buttonStyle = ConfirmStyle::Blue,
                                   .backdropKind = c.kind,
                                   .backdropRect = QRect(0, 0, 972, 580),
                                   .backdropColour = 0x66000000,
                                   .blurRadius = 8});
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(visible) << c.control;
        EXPECT_EQ(seen, QRect(0, 0, 972, 580)) << c.control;
        // The backdrop goes away through deferred deletion, so pending deletes are flushed before
        // checking it is gone.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(mainWindow->frame()->findChild<QWidget*>(c.control), nullptr) << c.control << " is removed";
    }
}

TEST_F(MainWindowTest, OwnerWithoutOneFrameGivesMinusOne) {
    // An owner that is a plain QWidget, or a null owner, gives -1 and opens no dialog.
    QWidget plain;
    EXPECT_EQ(showMessageDialog(&plain, "t", MessageIcon::Information, "x",
                                {.ownerControl = &plain, .buttonSet = MessageButtons::Ok}),
              -1);
    EXPECT_EQ(showMessageDialog(nullptr, "t", MessageIcon::Information, "x", {.buttonSet = MessageButtons::Ok}), -1);
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(MainWindowTest, ADialogOpenedInsideAnotherKeepsItsOwnResult) {
    int inner = -2;
    int outer = showAndAct(
        [&](kit::Form* first) {
            // While the first waits, a timer opens a second one that is refused.
            first->hide();
            inner = showAndAct([](kit::Form* d) { click(d, "按钮EX2"); }, 2);
            first->show();
            click(first, "按钮EX1");
        },
        2);
    // Each nested call returns its own result: 0 for the inner refusal and 1 for the outer
    // confirm.
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(outer, 1);
}

TEST_F(MainWindowTest, WorkersShowDialogsThroughTheWindowThread) {
    // -2 marks that the worker has not returned yet; the value is atomic because the worker thread
    // writes it.
    std::atomic<int> result{-2};
    std::string shownText;
    whenDialogOpen([&](kit::Form* d) {
        shownText = d->control<kit::Label>("标签EX2")->text();
        click(d, "按钮EX1");
    });
    // The worker blocks in showMessageDialogFromWorker while the dialog is shown on the thread
    // running the test, which pumps events until the result arrives.
    WorkerHandle w = startThread([&](const WorkerContext& ctx) {
        result = showMessageDialogFromWorker(ctx, mainWindow, "Kelvo音乐", MessageIcon::Error, "来自后台",
                                             {.ownerControl = mainWindow,
                                              .buttonSet = MessageButtons::Ok,
                                              .theme = MessageTheme::Dark});
    });
    ASSERT_TRUE(kittest::pumpUntil([&] { return result.load() != -2; }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(shownText, "来自后台");
    EXPECT_TRUE(waitForWorker(w, std::chrono::milliseconds(2000)));
}

TEST_F(MainWindowTest, AStoppedWorkerStopsWaitingForItsDialog) {
    std::atomic<int> result{-2};
    WorkerHandle w;
    int seenWhileOpen = -3;
    whenDialogOpen([&](kit::Form* d) {
        // Stopping the worker happens inside the dialog's own loop. The pump then waits for the
        // worker to return while the dialog is still up, and it returns -1.
        killThread(w);
        // The worker gives up while the dialog is still open.
        kittest::pumpUntil([&] { return result.load() != -2; });
        seenWhileOpen = result.load();
        click(d, "按钮EX1");
    });
    w = startThread([&](const WorkerContext& ctx) {
        result = showMessageDialogFromWorker(ctx, mainWindow, "Kelvo音乐", MessageIcon::Information, "等待",
                                             {.ownerControl = mainWindow, .buttonSet = MessageButtons::Ok});
    });
    // Waits both for the action to have run and for the dialog to have closed after the click.
    ASSERT_TRUE(kittest::pumpUntil([&] { return seenWhileOpen != -3 && openDialog() == nullptr; }));
    EXPECT_EQ(seenWhileOpen, -1);
    EXPECT_TRUE(waitForWorker(w, std::chrono::milliseconds(2000)));
}

}  // namespace
