/*
 * Widget tests for the kit controls: forms and their control lookup, modal loading and close
 * queries, sliders, labels, panels, lists, pictures, the colour picker and the window helpers of
 * single_instance. Each test first calls kittest::app() so a Qt application exists. Repaint
 * economy is measured with PaintCounter event filters and a sentinel widget in the same window:
 * the sentinel is marked dirty after each change, and once it has painted, any update the control
 * had pending has been drawn in that same pass. Pixel checks render a control into a QImage filled
 * beforehand, so undrawn areas keep a known colour.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorDialog>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include "kit/button.h"
#include "kit/color_picker.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "kit/single_instance.h"
#include "kit/slider.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "kit/icon_list.h"
#include "kit/draw_panel.h"
#include "kit/lyric_list.h"
#include "tests/kit/kit_test_app.h"
#include "tests/support/ink_runs.h"
#include "tests/support/time_limit.h"

namespace {

// Encodes a solid-colour w×h image as PNG bytes, the form that setPicture and setBackgroundPicture
// take.
Bytes pngBytes(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return Bytes(data.begin(), data.end());
}

// control<T> finds a child by object name and type together; findControl gives nullptr when the
// name belongs to a control of another type. The frame carries the form's second constructor name,
// and control() ends the process with a "has no control" message for a missing name.
TEST(Form, ControlsAreFoundByNameAndType) {
    kittest::app();
    kit::Form form("测试窗口", "窗口EX1", 300, 200);
    auto* label = new kit::Label(form.frame());
    label->setObjectName("标签_音乐名称");
    auto* button = new kit::Button(form.frame());
    button->setObjectName("按钮EX1");
    EXPECT_EQ(form.control<kit::Label>("标签_音乐名称"), label);
    EXPECT_EQ(form.control<kit::Button>("按钮EX1"), button);
    EXPECT_EQ(form.findControl<kit::Button>("标签_音乐名称"), nullptr) << "a name of another type is not found";
    EXPECT_EQ(form.findControl<kit::Frame>("窗口EX1"), form.frame());
    EXPECT_EQ(form.findChildren<kit::Frame*>().size(), 1);
    EXPECT_DEATH(form.control<kit::Label>("没有"), "has no control");
}

// loadModal runs its own event loop. onCreated fires before the form is visible, the timer fires
// inside that loop, closeForm destroys the form so onDestroyed runs, and only then does loadModal
// return. The order vector records exactly this sequence.
TEST(Form, ModalLoadRunsCreatedInsideAndReturnsWhenGone) {
    kittest::app();
    std::vector<std::string> order;
    auto* form = new kit::Form("模态", "窗口EX1", 200, 100);
    form->onCreated = [&] {
        order.push_back(form->isVisible() ? "created-visible" : "created");
        QTimer::singleShot(20, [&] {
            order.push_back("timer during modal");
            form->closeForm();
        });
    };
    form->onDestroyed = [&] { order.push_back("destroyed"); };
    form->loadModal();
    order.push_back("returned");
    std::vector<std::string> want = {"created", "timer during modal", "destroyed", "returned"};
    EXPECT_EQ(order, want);
}

// While onCloseQuery returns false, close() leaves the form shown and undestroyed; once it returns
// true, the same close destroys and hides it once.
TEST(Form, CloseQueryThatSaysNoKeepsTheForm) {
    kittest::app();
    kit::Form form("询问", "窗口EX1", 100, 100);
    bool allow = false;
    int destroyed = 0;
    form.onCloseQuery = [&] { return allow; };
    form.onDestroyed = [&] { ++destroyed; };
    form.load();
    form.close();
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(form.isVisible());
    allow = true;
    form.close();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(form.isVisible());
}

// The press at x=56 on a slider 112 px wide is halfway along, so the value becomes 56/112 × 1000 =
// 500. onPressed gets the raw x, and the release reports once. setValue from code reports nothing
// and clamps 5000 to the maximum.
TEST(Slider, ValueChangedOnlyForUserChanges) {
    kittest::app();
    kit::Slider s;
    s.resize(112, 20);
    s.setMaximum(1000);
    std::vector<int> changes;
    std::vector<int> presses;
    int releases = 0;
    s.onValueChanged = [&](int v) { changes.push_back(v); };
    s.onPressed = [&](int x) { presses.push_back(x); };
    s.onReleased = [&] { ++releases; };
    s.setValue(300);
    s.setValue(5000);
    EXPECT_TRUE(changes.empty()) << "values set by code raise nothing";
    EXPECT_EQ(s.value(), 1000) << "clamped to the maximum";
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(56, 10));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(56, 10));
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], 56);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], 500);
    EXPECT_EQ(releases, 1);
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    // Returning false lets the paint event go on to the widget, so counting never stops drawing.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A position set every 50 ms moves the fill of a long song's slider by a
// fraction of a pixel: only a value whose fill ends in another pixel is
// drawn again. Both the slider and the progress bar. A second widget of the
// same window is made dirty with every step: when it is drawn, whatever the
// bar had pending has been drawn in the same pass.
TEST(Slider, RepaintsOnlyWhenTheFillEndsInAnotherPixel) {
    kittest::app();
    auto check = [](auto* bar, QWidget* sentinel, const char* name) {
        // With a width of 100 and a maximum of 100000, each pixel of fill is 1000 units.
        bar->setGeometry(0, 0, 100, 20);  // no knob without the mouse: one pixel is 1,000 of 100,000
        bar->setMaximum(100000);
        bar->setValue(0);
        PaintCounter barPaints, sentinelPaints;
        bar->installEventFilter(&barPaints);
        sentinel->installEventFilter(&sentinelPaints);
        bar->window()->show();
        // Waits for the first show's paints so that they are not counted against the first step.
        ASSERT_TRUE(kittest::pumpUntil([&] { return barPaints.paints > 0 && sentinelPaints.paints > 0; },
                                       testenv::kHangLimitMs))
            << name;
        const struct {
            int value;
            int paints;  // paints of the bar for this step
        } steps[] = {{500, 0}, {999, 0}, {1000, 1}, {1500, 0}, {1999, 0}, {50000, 1}, {49000, 1}, {49001, 0}};
        for (const auto& step : steps) {
            // Counters are reset each step so that only the paints caused by this value are
            // compared.
            barPaints.paints = sentinelPaints.paints = 0;
            bar->setValue(step.value);
            sentinel->update();
            ASSERT_TRUE(kittest::pumpUntil([&] { return sentinelPaints.paints > 0; }, testenv::kHangLimitMs)) << name;
            EXPECT_EQ(bar->value(), step.value) << name;
            EXPECT_EQ(barPaints.paints, step.paints) << name << ", value " << step.value;
        }
        bar->removeEventFilter(&barPaints);
        sentinel->removeEventFilter(&sentinelPaints);
    };
    // The same steps run on a Slider and then a ProgressBar, each in a fresh window.
    for (int kind = 0; kind < 2; ++kind) {
        QWidget window;
        window.setGeometry(300, 300, 100, 60);  // away from the pointer, which shows the knob
        auto* sentinel = new QWidget(&window);
        sentinel->setGeometry(0, 40, 10, 10);
        if (kind == 0)
            check(new kit::Slider(&window), sentinel, "slider");
        else
            check(new kit::ProgressBar(&window), sentinel, "progress bar");
    }
}

// A label set to the text and colour it shows is not drawn again.
TEST(Label, DrawsAgainOnlyForAChange) {
    kittest::app();
    QWidget window;
    window.setGeometry(300, 300, 200, 60);
    auto* label = new kit::Label(&window);
    label->setGeometry(0, 0, 100, 20);
    auto* sentinel = new QWidget(&window);
    sentinel->setGeometry(0, 40, 10, 10);
    PaintCounter labelPaints, sentinelPaints;
    label->installEventFilter(&labelPaints);
    sentinel->installEventFilter(&sentinelPaints);
    label->setText("00:01");
    window.show();
    ASSERT_TRUE(
        kittest::pumpUntil([&] { return labelPaints.paints > 0 && sentinelPaints.paints > 0; }, testenv::kHangLimitMs));
    // Setting the same text or the colour the label already has must draw nothing; a real change
    // draws exactly once.
    const struct {
        const char* what;
        std::function<void()> change;
        int paints;
    } steps[] = {
        {"the same text", [&] { label->setText("00:01"); }, 0},
        {"a new text", [&] { label->setText("00:02"); }, 1},
        {"the same colour", [&] { label->setColor(label->color()); }, 0},
        {"a new colour", [&] { label->setColor(0xFF123456); }, 1},
    };
    for (const auto& step : steps) {
        labelPaints.paints = sentinelPaints.paints = 0;
        step.change();
        sentinel->update();
        ASSERT_TRUE(kittest::pumpUntil([&] { return sentinelPaints.paints > 0; }, testenv::kHangLimitMs)) << step.what;
        EXPECT_EQ(labelPaints.paints, step.paints) << step.what;
    }
}

// A redraw of part of a panel or a frame paints exactly the pixels a redraw
// of the whole would paint there: inside (a plain fill), over a rounded
// corner and across the edge (the outline).
TEST(Panel, APartialRedrawPaintsWhatAWholeOneDoes) {
    kittest::app();
    // The panel stacks a background picture, a translucent fill, a rounded corner and a border, so
    // a wrong partial redraw would show in blending, corners or outline.
    kit::Panel panel;
    panel.resize(200, 120);
    panel.setBackgroundPicture(pngBytes(40, 30, QColor(200, 60, 20)));
    panel.setFillColor(0x80336699);
    panel.setCornerRadius(10);
    panel.setBorderColor(0xFF00FF00);
    // The frame draws its own skin and caption, and it is compared in the same way as the panel.
    kit::Frame frame;
    frame.resize(200, 120);
    kit::FrameSkin skin;
    skin.background = 0xF0202830;
    skin.border = 0xFF808080;
    skin.cornerRadius = 8;
    frame.setSkin(skin);
    frame.setCaption("标题");
    auto render = [](QWidget& w, const QRegion& region) {
        QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The region's top-left lands on the target offset.
        w.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
        return image;
    };
    for (QWidget* w : {static_cast<QWidget*>(&panel), static_cast<QWidget*>(&frame)}) {
        // The reference is a render of the whole rect. The dirty rects cover the interior, the
        // top-left and bottom-right corners, a full-width band crossing both side edges, and a
        // strip near the top.
        const QImage whole = render(*w, QRegion(w->rect()));
        for (QRect dirty : {QRect(40, 50, 100, 18), QRect(0, 0, 30, 30), QRect(150, 100, 50, 20), QRect(0, 40, 200, 10),
                            QRect(20, 8, 80, 20)}) {
            const QImage part = render(*w, QRegion(dirty));
            int differ = 0;
            // Only pixels inside the dirty rect are compared; outside it the partial image holds
            // nothing.
            for (int y = dirty.top(); y <= dirty.bottom(); ++y)
                for (int x = dirty.left(); x <= dirty.right(); ++x)
                    if (part.pixel(x, y) != whole.pixel(x, y)) ++differ;
            EXPECT_EQ(differ, 0) << w->metaObject()->className() << " " << dirty.x() << "," << dirty.y() << " "
                                 << dirty.width() << "x" << dirty.height();
        }
    }
}

// insertRow with -1 appends, an index in range inserts there, and an index past the end (99)
// appends; each call returns the index used. After setSelection(2), deleting row 0 moves the
// selection to 1. deleteRow(3) fails with three rows, and setElemAttributeText fails for element
// 5.
TEST(SuperList, InsertDeleteAndAttributes) {
    kittest::app();
    kit::SuperList list;
    list.resize(400, 300);
    auto row = [](const char* name, const char* record) {
        kit::ListRow r;
        r.elements = {{name, 200, 0}, {"03:20", 80, 2}};
        r.record = record;
        return r;
    };
    EXPECT_EQ(list.insertRow(-1, row("a", "1")), 0);
    EXPECT_EQ(list.insertRow(-1, row("c", "3")), 1);
    EXPECT_EQ(list.insertRow(1, row("b", "2")), 1);
    EXPECT_EQ(list.insertRow(99, row("d", "4")), 3);
    ASSERT_EQ(list.rowCount(), 4);
    EXPECT_EQ(list.row(1).record, "2");
    list.setSelection(2);
    EXPECT_TRUE(list.deleteRow(0));
    EXPECT_EQ(list.selection(), 1) << "the selection follows its row";
    EXPECT_EQ(list.row(0).record, "2");
    EXPECT_FALSE(list.deleteRow(3));
    EXPECT_TRUE(list.setElemAttributeText(0, 1, 120, 3));
    EXPECT_EQ(list.row(0).elements[1].width, 120);
    EXPECT_FALSE(list.setElemAttributeText(0, 5, 1, 0));
    int deleted = -1, activated = -1;
    list.onDelete = [&](int r) { deleted = r; };
    list.onActivate = [&](int r) { activated = r; };
    // The Delete and Return keys report the selected row, 1, through onDelete and onActivate.
    QTest::keyClick(&list, Qt::Key_Delete);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(activated, 1);
    list.setRowFontColor(0, 0xFFFFFFFF, 0xFF2190FF);
    EXPECT_EQ(list.row(0).fontColor, 0xFFFFFFFFu);
    EXPECT_EQ(list.row(0).selectedFontColor, 0xFF2190FFu);
    // Clearing every row also resets the selection to -1.
    list.deleteAllRows();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.selection(), -1);
}

// The click at y=60 lands on the second item and selects it. A click below the last item reports
// nothing, and setSelection(-1) clears the selection.
TEST(IconList, ClickSelectsAndReports) {
    kittest::app();
    kit::IconList icons;
    icons.resize(180, 200);
    icons.addItem({"首页", {}});
    icons.addItem({"本地音乐", {}});
    std::vector<int> clicks;
    icons.onItemClick = [&](int i) { clicks.push_back(i); };
    QTest::mouseClick(&icons, Qt::LeftButton, {}, QPoint(50, 60));
    QTest::mouseClick(&icons, Qt::LeftButton, {}, QPoint(50, 150));  // below the items
    EXPECT_EQ(clicks, std::vector<int>{1});
    EXPECT_EQ(icons.selection(), 1);
    icons.setSelection(-1);
    EXPECT_EQ(icons.selection(), -1);
}

TEST(Controls, MouseThroughPassesClicksWithoutDisabling) {
    kittest::app();
    kit::Form form("穿透", "窗口EX1", 200, 200);
    int below = 0, above = 0;
    auto* under = new kit::Button(form.frame());
    under->setGeometry(0, 0, 200, 200);
    under->onClick = [&] { ++below; };
    auto* over = new kit::Panel(form.frame());
    over->setGeometry(0, 0, 200, 200);
    auto* overButton = new kit::Button(over);
    overButton->setGeometry(0, 0, 200, 200);
    overButton->onClick = [&] { ++above; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Clicks go to the window, which routes them to the control under the point.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
    // With mouse-through set, the same point passes through the panel and its button to the button
    // below, and the panel stays enabled.
    kit::setMouseThrough(over, true);
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(over->isEnabled());
    EXPECT_EQ(above, 1);
    EXPECT_EQ(below, 1);
}

// Unreadable bytes clear the picture, and a button hands back the exact bytes it was given.
// setPage(5) with two pages is ignored, so page 1 stays.
TEST(Controls, PicturesAndTabs) {
    kittest::app();
    kit::PictureBox box;
    box.setPicture(pngBytes(4, 3, Qt::red));
    EXPECT_TRUE(box.hasPicture());
    EXPECT_EQ(box.image().size(), QSize(4, 3));
    box.setPicture(Bytes{1, 2, 3});
    EXPECT_FALSE(box.hasPicture()) << "unreadable bytes show nothing";
    kit::Button b;
    Bytes pic = pngBytes(2, 2, Qt::blue);
    b.setPicture(pic);
    EXPECT_EQ(b.picture(), pic);
    kit::Tab tab;
    tab.addPage();
    tab.addPage();
    tab.setPage(1);
    tab.setPage(5);
    EXPECT_EQ(tab.page(), 1);
}

// Text is wrapped at 285 px, so forty repeats of the phrase take more than four single-line
// heights.
TEST(Label, MeasuredHeightGrowsWithTheText) {
    kittest::app();
    QFont f("Noto Sans CJK SC");
    f.setPixelSize(14);
    int one = kit::measureTextHeight("一行", f, 285);
    int many = kit::measureTextHeight(QString("很长的消息").repeated(40), f, 285);
    EXPECT_GT(one, 0);
    EXPECT_GT(many, 4 * one);
}

// Lowercase MD5 hex by default and uppercase with the second argument. The third gives the 16
// middle characters, positions 8 to 23 of the 32: 90015098 | 3cd24fb0d6963f7d | 28e17f72.
TEST(SingleInstance, Md5HexForms) {
    std::string abc = "abc";
    Bytes b(abc.begin(), abc.end());
    EXPECT_EQ(hashTextHex(b), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hashTextHex(b, true), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(hashTextHex(b, false, true), "3cd24fb0d6963f7d");
    EXPECT_EQ(fallbackInstanceId().size(), 32u);
}

}  // namespace

namespace {

// The list's height is rows × 55, so 7 rows make 385 px and 8 make 440. Inserting at 0 shifts the
// old rows down by one. With 8 rows the last index is 7, so setCurrentRow(8) leaves no current row
// (-1). A row font is kept as an optional.
TEST(LyricList, RowsSetItsHeightAndTheCurrentRowIsClamped) {
    kittest::app();
    kit::LyricList list;
    list.resize(400, 10);
    std::vector<kit::LyricRow> rows;
    for (int i = 0; i < 7; ++i) rows.push_back({"第" + std::to_string(i) + "行", "[00:0" + std::to_string(i) + ".00]", "", 0, {}});
    list.setRows(rows);
    EXPECT_EQ(list.height(), 7 * 55) << "rows sit at a pitch of 55";
    list.insertRow(0, {"开头", "", "Intro", 0xFFFF0000, {}});
    EXPECT_EQ(list.rowCount(), 8);
    EXPECT_EQ(list.row(0).translation, "Intro");
    EXPECT_EQ(list.row(1).title, "第0行");
    EXPECT_EQ(list.height(), 8 * 55);
    list.setCurrentRow(3);
    EXPECT_EQ(list.currentRow(), 3);
    list.setCurrentRow(8);
    EXPECT_EQ(list.currentRow(), -1);
    QFont f("Noto Sans CJK SC");
    f.setPixelSize(30);
    list.setRowFont(2, f);
    ASSERT_TRUE(list.row(2).font.has_value());
    EXPECT_EQ(list.row(2).font->pixelSize(), 30);
    list.setRowWidth(395);
    list.setTextElement(390, 3);
    EXPECT_EQ(list.rowWidth(), 395);
    EXPECT_EQ(list.textElementAlign(), 3);
    // Drawing every row must not step outside them.
    QImage canvas(400, list.height(), QImage::Format_ARGB32);
    // Renders every row onto a canvas of the full height.
    list.render(&canvas);
    list.deleteAllRows();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.currentRow(), -1);
}

// Drawing goes to a hidden buffer and appears only after refresh(). The two colours of fillRect
// make a top-to-bottom gradient: green 0xFA in the first row and 0xB3 in the last. The canvas is
// filled black first, so an undrawn panel reads as black.
TEST(DrawPanel, DrawingShowsOnlyAfterRefresh) {
    kittest::app();
    kit::DrawPanel panel;
    panel.resize(20, 100);
    panel.show();
    panel.clear(0);
    panel.fillRect(0, 0, 20, 100, 0xFF00FA9A, 0xFF3CB371);
    auto shown = [&] {
        QImage img(panel.size(), QImage::Format_ARGB32);
        img.fill(Qt::black);
        panel.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    EXPECT_EQ(shown().pixel(10, 50), qRgb(0, 0, 0)) << "nothing shows before refresh";
    panel.refresh();
    QImage img = shown();
    EXPECT_EQ(QColor(img.pixel(10, 0)).green(), 0xFA);
    EXPECT_EQ(QColor(img.pixel(10, 99)).green(), 0xB3);
    EXPECT_EQ(panel.clientRect(), QRect(0, 0, 20, 100));
}

// Opacity runs from 0 to 255: 0 hides the red glyphs entirely, and 128 leaves the reddest pixel
// about halfway, between 90 and 170.
TEST(Label, OpacityAndColourReachThePixels) {
    kittest::app();
    kit::Label label;
    label.resize(60, 30);
    label.setFont(QFont("Noto Sans CJK SC", 20));
    label.setText("■■■");
    label.setColor(0xFFFF0000);
    auto reddest = [&] {
        QImage img(label.size(), QImage::Format_ARGB32);
        img.fill(Qt::black);
        label.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        int best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) best = std::max(best, qRed(img.pixel(x, y)));
        return best;
    };
    EXPECT_GT(reddest(), 200);
    label.setOpacity(0);
    EXPECT_EQ(reddest(), 0);
    label.setOpacity(128);
    int half = reddest();
    EXPECT_GT(half, 90);
    EXPECT_LT(half, 170);
}

}  // namespace

namespace {

// A label reaching past the control that holds it ends its text, with a
// whole "…", inside the part that control shows, never under its edge
// halfway through a character; a label shown whole elides at its own end.
TEST(Label, ElidesWithinThePartItsHolderShows) {
    // The black holder makes only the glyphs light, so ink::runs sees just the text.
    kittest::app();
    QWidget holder;
    holder.resize(120, 30);
    QPalette black = holder.palette();
    black.setColor(QPalette::Window, Qt::black);
    holder.setPalette(black);
    holder.setAutoFillBackground(true);
    auto* label = new kit::Label(&holder);
    label->setFont(QFont("Noto Sans CJK SC", 14));
    label->setColor(0xFFFFFFFF);
    label->setText("田中国田中国田中国田中国田中国田中国");
    const auto light = [](QRgb p) { return qGray(p) >= 120; };
    struct Case {
        const char* what;
        int width;  // the label's, from x = 10
        int shown;  // the columns of the holder it shows: [10, shown)
    };
    // In the first case the label spans x 10 to 140 but the holder ends at 120, so only columns 10
    // to 119 show; the ellipsis must end before column 119. In the second the label ends at 110,
    // wholly inside.
    for (const Case& c : {Case{"cut by the holder's edge", 130, 120}, Case{"inside the holder", 100, 110}}) {
        label->setGeometry(10, 0, c.width, 30);
        const QImage drawn = holder.grab().toImage();
        const std::vector<ink::Run> runs = ink::runs(drawn, QRect(10, 0, c.shown - 10, 30), light);
        ASSERT_FALSE(runs.empty()) << c.what;
        EXPECT_LT(runs.back().last, c.shown - 1) << c.what << ": no ink at the last column shown";
        EXPECT_TRUE(ink::endsInEllipsis(runs)) << c.what << ": a whole ellipsis ends the text";
    }
}

// Codes form a 3×3 grid: code / 3 picks left, centre or right, and code % 3 picks top, middle or
// bottom. So 4 is centre-middle and 8 is right-bottom. An out-of-range code such as 42 behaves
// like 1, left-middle.
TEST(Label, AlignmentCodesFormAGrid) {
    kittest::app();
    kit::Label l;
    struct Case { int code; Qt::Alignment want; };
    for (Case c : {Case{1, Qt::AlignLeft | Qt::AlignVCenter}, Case{4, Qt::AlignHCenter | Qt::AlignVCenter},
                   Case{0, Qt::AlignLeft | Qt::AlignTop}, Case{8, Qt::AlignRight | Qt::AlignBottom},
                   Case{42, Qt::AlignLeft | Qt::AlignVCenter}}) {
        l.setAlignmentCode(c.code);
        EXPECT_EQ(l.alignment(), c.want) << c.code;
    }
}

// Flags 0 hide the close button even after it was made visible; flags 7 show it again. The value
// reads back as set.
TEST(Form, InteractionFlagsLockAndFreeTheFrame) {
    kittest::app();
    kit::Form form("桌面歌词", "窗口EX1", 300, 80);
    form.frame()->setCloseButtonVisible(true);
    form.setInteractionFlags(0);
    EXPECT_EQ(form.interactionFlags(), 0);
    form.show();
    auto* close = form.frame()->findChild<QAbstractButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->isVisible());
    form.setInteractionFlags(7);
    EXPECT_EQ(form.interactionFlags(), 7);
    EXPECT_TRUE(close->isVisible());
}

// The move lands on the child label at (50,50), yet the form reports (60,70), the point in window
// coordinates.
TEST(Form, MouseMovesAreReportedFromAnyControl) {
    kittest::app();
    kit::Form form("移动", "窗口EX1", 200, 200);
    auto* child = new kit::Label(form.frame());
    child->setGeometry(50, 50, 100, 100);
    std::vector<QPoint> seen;
    form.onMouseMove = [&](QPoint p) { seen.push_back(p); };
    form.load();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseMove(form.windowHandle(), QPoint(60, 70));
    kittest::pumpUntil([&] { return !seen.empty(); }, 1000);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), QPoint(60, 70));
}

// As a signed 32-bit number, 0xFF00BFFF is 4278239231 − 4294967296 = −16728065.
TEST(ColorPicker, CodeChangesAreSilentUserChangesReport) {
    kittest::app();
    kit::ColorPicker picker;
    std::vector<kit::Argb> changes;
    picker.onColorChanged = [&](kit::Argb c) { changes.push_back(c); };
    picker.setColor(0xFF00BFFF);
    EXPECT_EQ(picker.color(), 0xFF00BFFFu);
    EXPECT_TRUE(changes.empty());
    // A signed decimal setting text round-trips through the ARGB value.
    EXPECT_EQ(static_cast<std::int32_t>(picker.color()), -16728065);
}

// The picker's controls are made when it is first shown, so that a window
// holding it out of sight starts without them; a colour set before keeps.
TEST(ColorPicker, ItsControlsComeWithItsFirstShowAndKeepTheColourSetBefore) {
    kittest::app();
    QWidget window;
    auto* picker = new kit::ColorPicker(&window);
    picker->setGeometry(0, 0, 600, 410);
    std::vector<kit::Argb> changes;
    picker->onColorChanged = [&](kit::Argb c) { changes.push_back(c); };
    picker->setColor(0x8035AC4A);
    // Before the first show no QColorDialog exists, yet the colour set by code is already held.
    EXPECT_EQ(picker->findChild<QColorDialog*>(), nullptr);
    EXPECT_EQ(picker->color(), 0x8035AC4Au);

    // Lets show() run, and so build the dialog, without a window on screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    auto* dialog = picker->findChild<QColorDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor().rgba(), 0x8035AC4Au);
    EXPECT_TRUE(changes.empty());

    // A change in the dialog's own controls is the user's.
    dialog->setCurrentColor(QColor::fromRgba(0xFF102030));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), 0xFF102030u);
    EXPECT_EQ(picker->color(), 0xFF102030u);
    const std::size_t told = changes.size();
    picker->setColor(0xFF00BFFF);
    EXPECT_EQ(dialog->currentColor().rgba(), 0xFF00BFFFu);
    EXPECT_EQ(changes.size(), told) << "a colour set by code is not reported";
}

}  // namespace

namespace {

TEST(SingleInstance, BringingTheOwnWindowForwardNeverShowsAHiddenOne) {
    kittest::app();
    kit::Form form("主窗口", "窗口EX1", 200, 100);
    // Neither call shows a form that is hidden; only a minimized form is restored.
    activateWindow(&form);
    restoreIconicWindow(&form);
    EXPECT_FALSE(form.isVisible()) << "a window hidden to the tray stays hidden";
    form.show();
    form.showMinimized();
    ASSERT_TRUE(kittest::pumpUntil([&] { return isWindowIconic(&form); }, testenv::kHangLimitMs));
    restoreIconicWindow(&form);
    ASSERT_TRUE(kittest::pumpUntil([&] { return !isWindowIconic(&form); }, testenv::kHangLimitMs));
    activateWindow(&form);
    EXPECT_TRUE(form.isVisible());
    // A null window counts as not minimized.
    EXPECT_FALSE(isWindowIconic(nullptr));
}

}  // namespace

namespace {

TEST(Form, AModalLoadReturnsWhenTheFormIsDeletedWithItsOwner) {
    kittest::app();
    auto* owner = new kit::Form("主", "窗口EX1", 300, 300);
    owner->show();
    auto* modal = new kit::Form("模态", "窗口EX1", 100, 100);
    int destroyed = 0;
    modal->onDestroyed = [&] { ++destroyed; };
    modal->onCreated = [&] { QTimer::singleShot(20, [owner] { delete owner; }); };
    // Deleting the owner destroys the modal form along with it, and loadModal returns with
    // onDestroyed run once.
    modal->loadModal(owner);  // must return although nobody closed it
    EXPECT_EQ(destroyed, 1);
}

TEST(Panel, BlurredPictureCoversThePanel) {
    kittest::app();
    kit::Panel panel;
    panel.resize(200, 120);
    // Stripes 4 px wide alternate black and white, so an unblurred picture would span the full 0
    // to 255 along a row.
    QImage stripes(40, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) stripes.setPixel(x, y, (x / 4) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    panel.setBackgroundImage(stripes);
    panel.setBlurRadius(40);
    QImage out(panel.size(), QImage::Format_ARGB32);
    // A red canvas makes any pixel the panel leaves uncovered show up as red.
    out.fill(Qt::red);
    panel.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    // Covered edge to edge, and the 0/255 stripes are smoothed into greys.
    for (QPoint p : {QPoint(0, 0), QPoint(199, 119), QPoint(100, 60)}) {
        QColor c = out.pixel(p);
        EXPECT_EQ(c.alpha(), 255);
        EXPECT_LT(std::abs(c.red() - c.blue()), 8) << "no red shows through at " << p.x() << "," << p.y();
    }
    int lo = 255, hi = 0;
    for (int x = 20; x < 180; ++x) {
        lo = std::min(lo, qBlue(out.pixel(x, 60)));
        hi = std::max(hi, qBlue(out.pixel(x, 60)));
    }
    // Blurring with radius 40 keeps the spread of blue along row 60 under 128.
    EXPECT_LT(hi - lo, 128);
}

TEST(Controls, ASelectedButtonKeepsItsColourUnderThePointer) {
    kittest::app();
    kit::Button b;
    kit::ButtonSkin skin;
    skin.normal = 0xFF202020;
    skin.hover = 0xFF404040;
    skin.selected = 0xFF3D8BFF;
    // With no radius the centre pixel is the plain fill colour.
    skin.radius = 0;
    b.setSkin(skin);
    b.resize(40, 20);
    auto centre = [&] { return b.grab().toImage().pixelColor(20, 10).rgba(); };
    struct Case { bool selected; bool hovered; QRgb colour; };
    for (Case c : {Case{false, false, 0xFF202020}, Case{false, true, 0xFF404040}, Case{true, false, 0xFF3D8BFF},
                   Case{true, true, 0xFF3D8BFF}}) {
        b.setSelected(c.selected);
        // Setting WA_UnderMouse directly stands for hovering without moving the real pointer. A
        // selected button keeps its selected colour whether or not it is hovered.
        b.setAttribute(Qt::WA_UnderMouse, c.hovered);
        EXPECT_EQ(centre(), c.colour) << "selected " << c.selected << " hovered " << c.hovered;
    }
}

// A line wider than the list is drawn whole inside it, never cut at its edges.
TEST(Controls, LongLyricLinesStayInsideTheList) {
    kittest::app();
    // Runs with alignment 0 and with alignment 3, two rows 60 px apart, the current row carrying a
    // long translation as well.
    for (int align : {0, 3}) {
        kit::LyricList list;
        list.resize(240, 60 * 2);
        list.setRowPitch(60);
        const std::string line = "这是一句非常非常长的歌词，长得远远超出了播放页面的宽度";
        list.setRows({kit::LyricRow{line, "", "And a translation far too long for the row as well", 0, std::nullopt},
                      kit::LyricRow{line, "", "", 0, std::nullopt}});
        list.setCurrentRow(1);
        list.setTextElement(list.width(), align);
        QImage img(list.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        list.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        int inked = 0;
        for (int y = 0; y < img.height(); ++y) {
            // The two outermost columns on each side must stay dark on every row, while more than
            // 200 bright pixels overall show the lines were drawn.
            for (int x : {0, 1, img.width() - 2, img.width() - 1})
                EXPECT_LT(qGray(img.pixel(x, y)), 40) << "text at the edge x=" << x << " y=" << y << " align " << align;
            for (int x = 0; x < img.width(); ++x) inked += qGray(img.pixel(x, y)) > 100;
        }
        EXPECT_GT(inked, 200) << "the lines are drawn";
    }
}

}  // namespace
