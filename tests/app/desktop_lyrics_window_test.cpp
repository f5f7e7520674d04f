// The desktop lyrics window offscreen: its layout from its size, the lines it
// takes from now playing, the second line, the lock, the background flash,
// the marquee and the rectangle it keeps across a close and an open.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <QCursor>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/companions/desktop_lyrics_window.h"
#include "app/main_window/playback_handlers.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/timer.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/ink_runs.h"
#include "tests/support/time_limit.h"

namespace {

class DesktopLyrics : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Loaded as the program loads it, so that its key-down handler sees keys.
        mainWindow->load();
        mainWindow->onKeyDown = onMainWindowKeyDown;
    }
    void TearDown() override {
        if (desktopLyricsWindow()) closeDesktopLyricsAtEnd();
        settle();
        MainWindowTest::TearDown();
    }
    DesktopLyricsWindow* open() {
        toggleDesktopLyrics();
        DesktopLyricsWindow* w = desktopLyricsWindow();
        EXPECT_TRUE(w && desktopLyricsShown == 1);
        settle();
        return w;
    }
    static kit::Label* line(DesktopLyricsWindow* w, int n) {
        return w->control<kit::Label>(n == 1 ? dlw::歌词显示器1 : dlw::歌词显示器2);
    }
    static QRect savedRect() {
        auto v = [](const char* name) { return std::atoi(readSetting(name, "-999").c_str()); };
        return QRect(v("Window_Lyrics_left"), v("Window_Lyrics_top"), v("Window_Lyrics_width"), v("Window_Lyrics_height"));
    }
    static bool lyricsButtonSelected() { return mainWindow->control<kit::Button>("音乐控件_歌词")->selected(); }
};

TEST_F(DesktopLyrics, LayoutFollowsTheSizeAndEveryResizeSavesTheRectangle) {
    struct Case {
        int w, h;
        int line1Height, fontSize, line2TopOffset;
    } cases[] = {
        {500, 100, 38, 34, 30},
        {760, 120, 58, 54, 50},
        {301, 163, 101, 97, 93},
    };
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    // Each size differs from the one before: a pure move saves nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        w->setGeometry(40, 50, c.w, c.h);
        settle();
        auto* pause = w->control<QWidget>(dlw::歌词_暂停);
        EXPECT_EQ(pause->x(), static_cast<int>(c.w / 2.0 - pause->width() / 2.0));
        EXPECT_EQ(w->control<QWidget>(dlw::歌词_上一首)->x(), pause->x() - w->control<QWidget>(dlw::歌词_上一首)->width() - 15);
        EXPECT_EQ(w->control<QWidget>(dlw::歌词_下一首)->x(), pause->x() + pause->width() + 15);
        EXPECT_EQ(w->control<QWidget>(dlw::退出程序按钮)->x(), c.w - 30);
        EXPECT_EQ(line(w, 1)->width(), c.w);
        EXPECT_EQ(line(w, 1)->height(), c.line1Height);
        // At most H - 66 px, and the largest size whose lines fit above the
        // second line (which starts 8 px above the first one's bottom, 3 px kept free).
        const int size = line(w, 1)->font().pixelSize();
        EXPECT_LE(size, c.fontSize);
        QFont larger = line(w, 1)->font();
        larger.setPixelSize(size + 1);
        EXPECT_LE(QFontMetrics(line(w, 1)->font()).height(), c.line1Height - 11);
        if (size < c.fontSize) {
            EXPECT_GT(QFontMetrics(larger).height(), c.line1Height - 11);
        }
        EXPECT_EQ(line(w, 2)->y(), line(w, 1)->y() + c.line2TopOffset);
        EXPECT_EQ(line(w, 2)->width(), c.w - 8);
        EXPECT_EQ(w->control<QWidget>(dlw::遮罩)->geometry(), QRect(0, 0, c.w, c.h));
        EXPECT_EQ(savedRect(), QRect(40, 50, c.w, c.h));
    }
}

// The rows where a label draws its text, in the window's coordinates.
std::pair<int, int> inkRows(kit::Label* label) {
    QImage img(label->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    label->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);  // the text alone, no background
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 60) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first < 0 ? -1 : first + label->y(), last < 0 ? -1 : last + label->y()};
}

TEST_F(DesktopLyrics, TheSecondLineKeepsClearOfTheFirst) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    for (QSize size : {QSize(500, 100), QSize(760, 120), QSize(301, 163), QSize(900, 200)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        w->setGeometry(40, 50, size.width(), size.height());
        settle();
        line(w, 1)->setText("晴天 gyjpq 刮风");
        line(w, 2)->setText("Sunny day gyjpq 第二行");
        auto [top1, bottom1] = inkRows(line(w, 1));
        auto [top2, bottom2] = inkRows(line(w, 2));
        ASSERT_GE(top1, 0);
        ASSERT_GE(top2, 0);
        EXPECT_GE(top2 - bottom1, 3) << "line 1 ink " << top1 << ".." << bottom1 << ", line 2 ink " << top2 << ".." << bottom2;
        EXPECT_LT(bottom2, size.height()) << "line 2 inside the window";
    }
}

// Closed, moved (a pure move saves nothing) and closed again, then opened: the
// window comes back where it was left, and the first opening without a saved
// rectangle keeps its own and saves it at once.
TEST_F(DesktopLyrics, TheRectangleSurvivesAReopening) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    const QRect own = w->geometry();
    EXPECT_EQ(savedRect(), own);
    w->setGeometry(120, 140, 520, 130);
    settle();
    w->move(200, 230);
    settle();
    EXPECT_EQ(savedRect(), QRect(120, 140, 520, 130));
    toggleDesktopLyrics();
    EXPECT_EQ(desktopLyricsShown, 0);
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "假");
    EXPECT_FALSE(lyricsButtonSelected());
    EXPECT_EQ(savedRect(), QRect(200, 230, 520, 130));
    settle();
    EXPECT_EQ(desktopLyricsWindow(), nullptr);

    w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->geometry(), QRect(200, 230, 520, 130));
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "真");
    EXPECT_TRUE(lyricsButtonSelected());
}

// The lines: title and artist when the song starts and while the window
// opens; the matched line with its translation, else the next line; the song
// again for an empty line at the end.
TEST_F(DesktopLyrics, LinesFollowNowPlaying) {
    nowPlaying().startSong("晴天", "周杰伦", "周杰伦 - 晴天 - Kelvo音乐", 200000);
    settle();
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(line(w, 1)->text(), "晴天");
    EXPECT_EQ(line(w, 2)->text(), "周杰伦");

    struct Case {
        LyricLineShown shown;
        std::string line1, line2;
    } cases[] = {
        {{"故事的小黄花", "the little yellow flower", "从出生那年就飘着", false}, "故事的小黄花", "the little yellow flower"},
        {{"从出生那年就飘着", "", "童年的荡秋千", false}, "从出生那年就飘着", "童年的荡秋千"},
        {{"最后一行", "", "", false}, "最后一行", ""},
        {{"", "", "", true}, "晴天", "周杰伦"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1);
        nowPlaying().matchLyricRow(row - 1, row, c.shown);
        ++row;
        EXPECT_EQ(line(w, 1)->text(), c.line1);
        EXPECT_EQ(line(w, 2)->text(), c.line2);
    }
    nowPlaying().startSong("七里香", "周杰伦", "", 1000);
    EXPECT_EQ(line(w, 1)->text(), "七里香");
}

TEST_F(DesktopLyrics, SettingsApplyOnTheNextSyncTick) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    struct Case {
        bool doubleLine, leftAlign;
        const char* colour;
        kit::Argb argb;
    } cases[] = {
        {false, true, "-65536", 0xFFFF0000},
        {true, false, "-16728065", 0xFF00BFFF},
        {false, false, "16777215", 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        onDoubleLineToggled(c.doubleLine);
        onLeftAlignToggled(c.leftAlign);
        writeSetting("Lyrics\\fontColor", c.colour);
        // Within 100 ms, by the window's own timer.
        ASSERT_TRUE(kittest::pumpUntil([&] { return line(w, 2)->isHidden() != c.doubleLine; }, testenv::kHangLimitMs));
        for (int n : {1, 2}) {
            EXPECT_EQ(line(w, n)->color(), c.argb) << n;
            EXPECT_EQ(bool(line(w, n)->alignment() & Qt::AlignLeft), c.leftAlign) << n;
            EXPECT_EQ(bool(line(w, n)->alignment() & Qt::AlignHCenter), !c.leftAlign) << n;
        }
    }
}

// The background comes with a move and goes one second after the last one.
// Moves never wait inside: a thousand moves run no event and leave one timer.
TEST_F(DesktopLyrics, ManyMovesRestartOneFlash) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    // The moves came from a pointer that went on, off the window.
    QCursor::setPos(w->frameGeometry().bottomRight() + QPoint(80, 80));
    EXPECT_FALSE(w->controlsShown());
    bool eventRan = false;
    QTimer::singleShot(0, [&] { eventRan = true; });
    const int timersBefore = static_cast<int>(w->findChildren<QTimer*>().size());
    for (int i = 0; i < 1000; ++i) w->onDesktopLyricsMouseMove();
    EXPECT_FALSE(eventRan) << "a move ran the event loop";
    EXPECT_EQ(static_cast<int>(w->findChildren<QTimer*>().size()), timersBefore);
    EXPECT_TRUE(w->controlsShown());
    EXPECT_TRUE(w->flashTimer()->isActive());
    EXPECT_EQ(w->interactionFlags(), 7);

    QElapsedTimer sinceLastMove;
    w->onDesktopLyricsMouseMove();
    sinceLastMove.start();
    ASSERT_TRUE(kittest::pumpUntil([&] { return !w->controlsShown(); }, testenv::kHangLimitMs));
    EXPECT_GE(sinceLastMove.elapsed(), kDesktopLyricsFlashMs * 9 / 10);

    // With the background always shown the flash's end hides nothing.
    onStillBackgroundToggled(true);
    w->onDesktopLyricsMouseMove();
    kittest::pumpUntil([&] { return !w->flashTimer()->isActive(); }, 5000);
    QTest::qWait(150);
    EXPECT_TRUE(w->controlsShown());
}

// A pointer that stops on the window sends no more moves: the buttons under
// it stay for as long as it rests there, and go once it leaves.
TEST_F(DesktopLyrics, ThePointerRestingOnTheWindowKeepsItsButtons) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    QCursor::setPos(w->control<QWidget>(dlw::歌词_下一首)->mapToGlobal(QPoint(5, 5)));
    w->onDesktopLyricsMouseMove();
    ASSERT_TRUE(w->controlsShown());
    QSignalSpy flashes(w->flashTimer(), &QTimer::timeout);
    ASSERT_TRUE(flashes.wait(5000));
    ASSERT_TRUE(flashes.wait(5000));
    EXPECT_TRUE(w->controlsShown()) << "two flashes later, still under the pointer";
    EXPECT_TRUE(w->control<QWidget>(dlw::歌词_下一首)->isVisible());

    QCursor::setPos(w->frameGeometry().bottomRight() + QPoint(80, 80));
    EXPECT_TRUE(kittest::pumpUntil([&] { return !w->controlsShown(); }, testenv::kHangLimitMs))
        << "gone once the pointer left";
}

// Locked: the next move hides the controls and the window lets the mouse
// through; the pointer is still watched, so a move after the unlock frees the
// window and flashes the controls again.
TEST_F(DesktopLyrics, LockPassesTheMouseThroughAndAMoveAfterUnlockFreesIt) {
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->windowHandle());
    w->onDesktopLyricsMouseMove();
    ASSERT_TRUE(w->controlsShown());

    onLockLyricsToggled(true);
    w->onDesktopLyricsMouseMove();
    EXPECT_FALSE(w->controlsShown());
    EXPECT_EQ(w->interactionFlags(), 0);
    EXPECT_TRUE(w->passesMouseThrough());
    EXPECT_TRUE(w->windowHandle()->flags() & Qt::WindowTransparentForInput);
    // The flash that was running does not bring them back either.
    QTest::qWait(kDesktopLyricsFlashMs + 200);
    EXPECT_FALSE(w->controlsShown());

    // Still background does not show controls nobody can click.
    onStillBackgroundToggled(true);
    QTest::qWait(250);
    EXPECT_FALSE(w->controlsShown());
    onStillBackgroundToggled(false);

    onLockLyricsToggled(false);
    QCursor::setPos(w->geometry().center());
    ASSERT_TRUE(kittest::pumpUntil([&] { return !w->passesMouseThrough(); }, testenv::kHangLimitMs));
    EXPECT_FALSE(w->windowHandle()->flags() & Qt::WindowTransparentForInput);
    EXPECT_EQ(w->interactionFlags(), 7);
    EXPECT_TRUE(w->controlsShown());
}

TEST_F(DesktopLyrics, MarqueePaceAndShortening) {
    struct Pace {
        int row, lines, duration;
        std::size_t bytes;
        int expected;
    } paces[] = {
        {0, 5, 3500, 10, 400},   // 3500 / 10 + 50
        {-1, 5, 3500, 10, 200},  // no row selected
        {5, 5, 3500, 10, 200},   // the sentinel
        {2, 5, 3500, 0, 200},    // an empty line
        {2, 5, -800, 12, 200},   // lines out of time order
        {1, 5, 1000, 3, 383},
    };
    for (const Pace& p : paces)
        EXPECT_EQ(desktopMarqueeIntervalFor(p.row, p.lines, p.duration, p.bytes), p.expected) << p.row << " " << p.duration;

    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    // Line 1 is 58 px high (font 54) and 300 px wide: 40 bytes are 1188 px.
    w->resize(300, 120);
    settle();
    ASSERT_EQ(line(w, 1)->height(), 58);
    const std::string twenty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸";
    ASSERT_EQ(gbkByteLength(twenty), 40u);
    line(w, 1)->setText(twenty);
    writeSetting("desktopLyricsOverflow", "假");
    w->onDesktopLyricsMarqueeTimer();
    EXPECT_EQ(line(w, 1)->text(), twenty);
    writeSetting("desktopLyricsOverflow", "真");
    int ticks = 0;
    for (; ticks < 40 && desktopLyricOverflows(58, 300, gbkByteLength(line(w, 1)->text())); ++ticks)
        w->onDesktopLyricsMarqueeTimer();
    EXPECT_EQ(ticks, 15);
    EXPECT_EQ(line(w, 1)->text(), "己庚辛壬癸");
    w->onDesktopLyricsMarqueeTimer();
    EXPECT_EQ(line(w, 1)->text(), "己庚辛壬癸") << "a line that fits stays";

    // The sync tick sets the marquee's pace (no row selected gives 200 ms),
    // and rests it while line 1 has nothing to scroll.
    w->onDesktopLyricsSyncTimer();
    EXPECT_EQ(desktopMarqueeInterval, 200);
    EXPECT_EQ(w->control<kit::Timer>(dlw::时钟2)->interval(), 0);
    line(w, 1)->setText(twenty);
    w->onDesktopLyricsSyncTimer();
    EXPECT_EQ(w->control<kit::Timer>(dlw::时钟2)->interval(), 200);
    writeSetting("desktopLyricsOverflow", "假");
    w->onDesktopLyricsSyncTimer();
    EXPECT_EQ(w->control<kit::Timer>(dlw::时钟2)->interval(), 0);
    writeSetting("desktopLyricsOverflow", "真");
}

// A line wider than the window, as it is until the marquee has moved it on,
// ends with a whole "…" inside the window; the window's edge never cuts a
// character. The window is as wide as ends it in the middle of the 17th
// character of the line were that drawn from the window's left.
TEST_F(DesktopLyrics, ALineWiderThanTheWindowEndsInAWholeEllipsis) {
    writeSetting("Lyrics\\fontColor", "-16728065");  // 0xFF00BFFF, told apart from the dark outline
    DesktopLyricsWindow* w = open();
    ASSERT_TRUE(w);
    w->resize(700, 120);
    settle();
    kit::Label* first = line(w, 1);
    const double advance = QFontMetricsF(first->font()).horizontalAdvance(QString::fromUtf8("田"));
    const int width = static_cast<int>(3 + 16.5 * advance);
    w->resize(width, 120);
    settle();
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "田中国";
    first->setText(wide);
    ASSERT_GT(QFontMetricsF(first->font()).horizontalAdvance(first->qtext()), width);
    const QImage drawn = w->grab().toImage();
    const auto fill = [](QRgb p) { return qBlue(p) > 170 && qGreen(p) > 120 && qRed(p) < 90; };
    const QRect band(first->x(), first->y(), first->width(), first->height() - 12);
    const std::vector<ink::Run> runs = ink::runs(drawn, band, fill);
    ASSERT_FALSE(runs.empty());
    EXPECT_LT(runs.back().last, band.right() - 2) << "no glyph reaches the window's edge";
    EXPECT_TRUE(ink::endsInEllipsis(runs, 6));
}

// Ctrl+D, the window's close button (the lyrics button stays on: its next
// click opens the window again), the settings box and the start-up step.
TEST_F(DesktopLyrics, TogglesAndStartUp) {
    mainWindow->activateWindow();
    ASSERT_TRUE(kittest::pumpUntil([] { return mainWindow->isActiveWindow(); }));
    // As the window system delivers a key: to the focused control, else the window.
    QTest::keyClick(mainWindow->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(kittest::pumpUntil([] { return desktopLyricsShown == 1; }));
    settle();
    ASSERT_TRUE(desktopLyricsWindow());
    EXPECT_TRUE(lyricsButtonSelected());
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "真");

    QTest::mouseClick(desktopLyricsWindow()->control<kit::Button>(dlw::退出程序按钮), Qt::LeftButton);
    ASSERT_TRUE(kittest::pumpUntil([] { return desktopLyricsShown == 0; }));
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "假");
    EXPECT_TRUE(lyricsButtonSelected());
    QTest::mouseClick(mainWindow->control<kit::Button>("音乐控件_歌词"), Qt::LeftButton);
    settle();
    EXPECT_EQ(desktopLyricsShown, 1);
    EXPECT_TRUE(lyricsButtonSelected());

    EXPECT_FALSE(onDesktopLyricsCheckbox());
    EXPECT_EQ(desktopLyricsShown, 0);
    EXPECT_TRUE(onDesktopLyricsCheckbox());
    EXPECT_EQ(desktopLyricsShown, 1);

    // At the end the window saves its place and stays wanted for the next start.
    desktopLyricsWindow()->move(33, 44);
    closeDesktopLyricsAtEnd();
    EXPECT_EQ(desktopLyricsShown, 0);
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "真");
    EXPECT_EQ(savedRect().topLeft(), QPoint(33, 44));
    settle();

    mainWindow->control<kit::Button>("音乐控件_歌词")->setSelected(false);
    showDesktopLyricsAtStartup();
    EXPECT_EQ(desktopLyricsShown, 1);
    EXPECT_TRUE(lyricsButtonSelected());
    EXPECT_EQ(desktopLyricsWindow()->pos(), QPoint(33, 44));
    toggleDesktopLyrics();
    settle();
    showDesktopLyricsAtStartup();
    EXPECT_EQ(desktopLyricsShown, 0);
    EXPECT_FALSE(lyricsButtonSelected());
}

}  // namespace
