// The mini window, offscreen: opening and returning, the ways back to it
// when minimised, its rectangle across openings, its sync with now playing
// (nothing repainted when nothing changed, nothing moved while the slider is
// held), the lyric line it is handed, and the marquee's GBK-byte rules and
// pace.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <functional>
#include <string>

#include "app/common/globals.h"
#include "app/companions/mini_window.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window_controls.h"
#include "app/program/command_pipe.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/slider.h"
#include "kit/timer.h"
#include "kit/tray_icon.h"
#include "tests/app/main_window_fixture.h"

namespace {

// Builds a LyricLine from a time and a text by encoding each with wideText and cutting the final
// two bytes from each encoding before pairing them.
LyricLine line(const char* time, const std::string& text) {
    Bytes t = wideText(time);
    Bytes x = wideText(text);
    t.resize(t.size() - 2);
    x.resize(x.size() - 2);
    return {t, x};
}

// The expected paces fit durationMs divided by the selected line's GBK byte count, plus 50. For
// example, 3000 / 3 + 50 = 1050, 2000 / 8 + 50 = 300 and -100 / 10 + 50 = 40. The fallback is 200
// when no line is selected, the row is empty, or the result is under 1: -495 / 10 + 50 = 0.5 and
// -1000 / 10 + 50 = -50 both give 200.
TEST(MiniMarqueePace, FromTheSelectedLineOr200) {
    // Four lines, so index 4 is one past the last. Row 2 is empty and row 3 holds 10 bytes, which
    // is the line the duration cases divide by.
    const std::vector<LyricLine> lines = {line("00:01.00", "abc"), line("00:04.00", "你好世界"), line("00:06.00", ""),
                                          line("00:09.00", "abcdefghij")};
    struct Case {
        const char* what;
        int selected;
        int durationMs;
        double expected;
    };
    const Case cases[] = {
        {"3 bytes over 3000 ms", 0, 3000, 1050},
        {"four Chinese characters count 8 GBK bytes, not 12", 1, 2000, 300},
        {"no selection", -1, 3000, 200},
        {"the sentinel row is no line", 4, 3000, 200},
        {"far beyond the lines", 9, 3000, 200},
        {"an empty row would divide by zero", 2, 3000, 200},
        {"two lines at the same time: 50 ms", 3, 0, 50},
        {"a line out of order: the pace would be negative", 3, -1000, 200},
        {"a small step back still gives a positive pace", 3, -100, 40},
        {"a pace under 1 ms would stop the timer", 3, -495, 200},
    };
    // Each case's description is streamed into the failure message, so a failing row names itself.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(miniMarqueePace(c.selected, lines, c.durationMs), c.expected) << c.what;
}

// Each test starts from the main window fixture with the main window at a fixed point, so geometry
// checks can compare against it.
class MiniWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        mainWindow->move(120, 90);
        // Lets the move take effect before a test reads the main window's position.
        settle();
    }
    // Clears onDestroyed before deleting the mini window so the deletion here does not run that
    // callback. It also resets the global miniWindowShown so the next test starts with it at 0.
    void TearDown() override {
        if (MiniWindow* w = miniWindow()) {
            w->onDestroyed = nullptr;
            delete w;
        }
        miniWindowShown = 0;
        MainWindowTest::TearDown();
    }
    // Opens the window through the same entry point the application uses, settles the event loop,
    // and returns the global miniWindow(), which is null if nothing opened.
    MiniWindow* open() {
        openMiniWindow();
        settle();
        return miniWindow();
    }
    // Looks a control up by name in the open mini window. miniWindow() is dereferenced, so a mini
    // window must already be open.
    template <class T = QWidget>
    T* mc(const char* name) {
        return miniWindow()->control<T>(name);
    }
    std::string lineText() { return mc<kit::EditBox>(mini::编辑框EX1)->text(); }
};

TEST_F(MiniWindowTest, OpensInPlaceOfTheMainWindowAndReturns) {
    nowPlaying().startSong("Blue Hour", "Mira", "Mira - Blue Hour - Kelvo音乐", 200000);
    MiniWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(mainWindow->isVisible()) << "the main window is hidden";
    EXPECT_EQ(miniWindowShown, 1);
    EXPECT_EQ(lineText(), "Blue Hour") << "the line starts with the title";
    // No rectangle has been saved yet in this test, so the window takes the main window's corner
    // (120, 90 from SetUp) and its own default size.
    EXPECT_EQ(w->geometry(), QRect(mainWindow->x(), mainWindow->y(), kMiniWindowWidth, kMiniWindowHeight))
        << "a first opening sits at the main window's top-left corner with its own size";
    // 200 is the marquee's fallback pace when no lyric row is selected.
    EXPECT_EQ(mc<kit::Timer>(mini::时钟2)->interval(), 200);

    // The window is gone only after the event loop runs, so a QPointer watches it and the loop is
    // pumped until the pointer turns null.
    QPointer<MiniWindow> watch(w);
    QTest::mouseClick(mc(mini::音乐控件_声音调节1), Qt::LeftButton);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(miniWindowShown, 0);
    EXPECT_TRUE(kittest::pumpUntil([&] { return watch.isNull(); }));
}

TEST_F(MiniWindowTest, TheRectangleIsSavedOnCloseAndRestored) {
    MiniWindow* w = open();
    ASSERT_NE(w, nullptr);
    w->setGeometry(300, 200, 420, 80);
    settle();
    // Returning writes the rectangle as four decimal strings: 300,200 becomes left and top, and
    // 420x80 becomes width and height.
    returnToMainWindow();
    EXPECT_EQ(readSetting("Window_Mini_top", ""), "200");
    EXPECT_EQ(readSetting("Window_Mini_left", ""), "300");
    EXPECT_EQ(readSetting("Window_Mini_height", ""), "80");
    EXPECT_EQ(readSetting("Window_Mini_width", ""), "420");
    // Waits for the old window to be destroyed so the next open() builds a fresh one that reads
    // the saved settings.
    ASSERT_TRUE(kittest::pumpUntil([] { return miniWindow() == nullptr; }));

    w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(300, 200, 420, 80));
    returnToMainWindow();
    ASSERT_TRUE(kittest::pumpUntil([] { return miniWindow() == nullptr; }));

    // A stored value that is no number is 0; a size of 0 keeps the form's own.
    writeSetting("Window_Mini_top", "abc");
    writeSetting("Window_Mini_left", "40");
    writeSetting("Window_Mini_width", "x");
    w = open();
    ASSERT_NE(w, nullptr);
    // Top "abc" reads as 0 and left stays 40. Width "x" reads as 0, so kMiniWindowWidth is kept,
    // and height 80 remains from the earlier save.
    EXPECT_EQ(w->geometry(), QRect(40, 0, kMiniWindowWidth, 80));
}

TEST_F(MiniWindowTest, TheSyncChangesOnlyWhatDiffersAndWaitsWhileTheSliderIsHeld) {
    nowPlaying().startSong("Tide", "Tide", "Tide - Kelvo音乐", 200000);
    MiniWindow* w = open();
    ASSERT_NE(w, nullptr);
    auto* slider = mc<kit::Slider>(mini::滑块条EX1);
    EXPECT_EQ(slider->maximum(), 200000);
    // copiedItems counts items the sync has set on the window. The checks below compare it against
    // a baseline taken here rather than an absolute value.
    int copied = w->copiedItems();

    nowPlaying().setPosition(3000);
    EXPECT_EQ(slider->value(), 3000);
    // A single position change sets exactly one item, the slider.
    EXPECT_EQ(w->copiedItems(), copied + 1);
    copied = w->copiedItems();
    // Changes the window does not show, and a state that shows the same picture.
    for (int i = 0; i < 50; ++i) nowPlaying().volumeApplied();
    nowPlaying().setLoading("加载中");
    // State 3 followed by state 2 ends on a picture equal to the one already shown, so no item is
    // copied.
    nowPlaying().setPlayerState(3);
    nowPlaying().setPlayerState(2);
    EXPECT_EQ(w->copiedItems(), copied) << "nothing differs, nothing is set or repainted";

    nowPlaying().setPlayerState(1);
    EXPECT_EQ(w->copiedItems(), copied + 1) << "the play picture";

    // Holding the slider: the sync stops, the position it shows stays.
    const QPoint middle(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, middle);
    // While the slider is held the sync interval drops to 0, so new positions are not copied onto
    // the slider.
    EXPECT_EQ(w->syncInterval(), 0);
    const int held = slider->value();
    nowPlaying().setPosition(9000);
    EXPECT_EQ(slider->value(), held);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
    // The interval returns to 10 on release, and the same step copies the pending 9000 at once.
    EXPECT_EQ(w->syncInterval(), 10);
    EXPECT_EQ(slider->value(), 9000) << "the release catches up at once";
}

TEST_F(MiniWindowTest, TheLyricLineAndThePauseButtonWriteTheLine) {
    nowPlaying().startSong("Blue Hour", "Mira", "Mira - Blue Hour - Kelvo音乐", 200000);
    // Puts the same title on the main window's label as the line is expected to return to after
    // the pause click.
    mainWindow->control<kit::Label>(mw::标签_音乐名称)->setText("Blue Hour");
    ASSERT_NE(open(), nullptr);
    LyricLineShown shown;
    shown.line = "the line being sung";
    // Hands the line to the mini window as a lyric match; the edit box takes it in place of the
    // title.
    nowPlaying().matchLyricRow(-1, 0, shown);
    EXPECT_EQ(lineText(), "the line being sung");
    QTest::mouseClick(mc(mini::音乐控件_暂停1), Qt::LeftButton);
    EXPECT_EQ(lineText(), "Blue Hour") << "the title until the next lyric line";
}

// A new song's title takes the line at once, whatever the song before left
// there: its last lyric line, or its long title halfway through the marquee.
TEST_F(MiniWindowTest, ANewSongShowsItsTitleNotWhatTheSongBeforeLeft) {
    ASSERT_NE(open(), nullptr);
    const std::string longTitle = "一首名字很长很长很长的中文歌曲现场录音版本";
    struct Case {
        const char* what;
        std::function<void()> songBefore;
    };
    const Case cases[] = {
        {"its last lyric line",
         [] {
             nowPlaying().startSong("远方来信", "陈默", "陈默 - 远方来信 - Kelvo音乐", 12000);
             LyricLineShown shown;
             shown.line = "一封信从远方寄来";
             nowPlaying().matchLyricRow(-1, 1, shown);
         }},
        {"its long title, moved on by the marquee",
         [&] {
             nowPlaying().startSong(longTitle, "林小雨", "林小雨 - " + longTitle + " - Kelvo音乐", 40000);
             // Three ticks move the long title so the box holds a scrolled fragment rather than
             // the title itself.
             for (int tick = 0; tick < 3; ++tick) onMiniMarqueeTimer();
         }},
    };
    for (const Case& c : cases) {
        c.songBefore();
        // Each case must leave something other than the new title in the box, otherwise the
        // following check would pass without the new song changing anything.
        ASSERT_NE(lineText(), "山川") << c.what;
        nowPlaying().startSong("山川", "林小雨", "林小雨 - 山川 - Kelvo音乐", 40000);
        EXPECT_EQ(lineText(), "山川") << c.what;
    }
}

TEST_F(MiniWindowTest, TheMarqueeScrollsLinesOf25GbkBytesOrMore) {
    ASSERT_NE(open(), nullptr);
    auto* edit = mc<kit::EditBox>(mini::编辑框EX1);
    auto* timer = mc<kit::Timer>(mini::时钟2);
    struct Case {
        const char* what;
        std::string text;
        int ticks;  // ticks until it stops scrolling
        std::string last;
    };
    // The marquee stops at 24 GBK bytes and removes one character per tick. From 40 bytes, 40 - 24
    // = 16 ticks. Thirteen Chinese characters are 26 bytes, and one tick drops one 2-byte
    // character to reach 24.
    const Case cases[] = {
        {"24 bytes: never", std::string(24, 'a'), 0, std::string(24, 'a')},
        {"40 bytes: one character a tick down to 24", "0123456789abcdefghijklmnopqrstuvwxyzABCD", 16,
         "ghijklmnopqrstuvwxyzABCD"},
        {"nine Chinese characters are 18 GBK bytes (27 in UTF-8): never", "一二三四五六七八九", 0, "一二三四五六七八九"},
        {"thirteen are 26 bytes: once", "一二三四五六七八九十甲乙丙", 1, "二三四五六七八九十甲乙丙"},
    };
    for (const Case& c : cases) {
        edit->setText(c.text);
        EXPECT_EQ(timer->interval(), 200) << c.what << ": a new text wakes the marquee; no lyric row selected";
        int ticks = 0;
        // Counts ticks until one leaves the text unchanged. The cap of 100 ends the loop if the
        // marquee never rests.
        for (std::string before; ticks < 100; ++ticks) {
            before = edit->text();
            onMiniMarqueeTimer();
            if (edit->text() == before) break;
        }
        EXPECT_EQ(ticks, c.ticks) << c.what;
        EXPECT_EQ(edit->text(), c.last) << c.what;
        EXPECT_EQ(timer->interval(), 0) << c.what << ": nothing more to scroll, the marquee rests";
    }

    // With a selected lyric row the pace follows its line.
    nowPlaying().setLyrics({line("00:01.00", "abcd"), line("00:05.00", "efgh")}, {}, false, false);
    // Row 0 "abcd" runs from 00:01 to 00:05, and 4000 ms / 4 bytes + 50 gives the 1050 checked
    // below.
    nowPlaying().setLyricPace(4000, 1050, true);
    nowPlaying().selectLyricRow(0);
    // 30 bytes is over the 24-byte limit, so the tick below scrolls and recomputes the pace from
    // the selected row.
    edit->setText(std::string(30, 'x'));
    onMiniMarqueeTimer();
    EXPECT_DOUBLE_EQ(miniMarqueeInterval, 1050);
    EXPECT_EQ(timer->interval(), 1050);
}

TEST_F(MiniWindowTest, ItsBackButtonBringsAMinimisedMainWindowBackInItsNormalState) {
    mainWindow->showMinimized();
    settle();
    // The main window is minimised before the mini window takes its place, so the check below is
    // about restoring it to the normal state.
    ASSERT_NE(open(), nullptr);
    ASSERT_FALSE(mainWindow->isVisible());
    QTest::mouseClick(mc(mini::音乐控件_声音调节1), Qt::LeftButton);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_FALSE(mainWindow->isMinimized());
}

// What the line box draws, not the text it holds: a long line shows its
// start, and each marquee tick moves what is seen.
TEST_F(MiniWindowTest, ALongLineIsDrawnFromItsStartAndTheMarqueeMovesIt) {
    ASSERT_NE(open(), nullptr);
    auto* edit = mc<kit::EditBox>(mini::编辑框EX1);
    const QFontMetrics metrics(edit->editor()->font());
    const std::string longLine = "Wide words first, then a tail far longer than the box can show at once";
    // The line must be wider than the box, otherwise every check below would hold trivially.
    ASSERT_GT(metrics.horizontalAdvance(QString::fromStdString(longLine)), edit->width());
    // Whether the box draws the first 16 characters of what it holds where
    // it draws them when they are all it holds.
    const auto drawsItsStart = [&] {
        const std::string held = edit->text();
        const std::string head = held.substr(0, 16);
        const int headWidth = metrics.horizontalAdvance(QString::fromStdString(head));
        EXPECT_LT(headWidth, edit->width());
        const QImage drawn = edit->grab().toImage();
        edit->setText(head);
        const QImage alone = edit->grab().toImage();
        // The full text is put back so the marquee ticks keep working on the same line.
        edit->setText(held);
        const QRect area(0, 0, headWidth, drawn.height());
        return drawn.copy(area) == alone.copy(area);
    };

    edit->setText(longLine);
    EXPECT_TRUE(drawsItsStart()) << "the box shows the line's first words";
    for (int tick = 1; tick <= 3; ++tick) {
        const QImage before = edit->grab().toImage();
        onMiniMarqueeTimer();
        // Each tick removes exactly one leading character, so after tick n the box holds the line
        // from index n.
        ASSERT_EQ(edit->text(), longLine.substr(tick));
        EXPECT_NE(edit->grab().toImage(), before) << "tick " << tick << " moves the line";
        EXPECT_TRUE(drawsItsStart()) << "tick " << tick;
    }
}

// The mini window in use, minimised: a second start ("[FIRE]"), the tray
// icon and Ctrl+M each bring it back. The main window stays hidden behind the
// second start, as a window in the tray does, and the tray shows it.
TEST_F(MiniWindowTest, EveryWayBackBringsAMinimisedMiniWindowBack) {
    struct Way {
        const char* what;
        bool mainShownBefore;
        std::function<void()> goBack;
        bool mainShownAfter;
    };
    // Only the tray click shows the main window. The Ctrl+M way reaches openMiniWindow directly,
    // with the main window shown first.
    const Way ways[] = {
        {"kelvo started again", false, [] { handleCommandPipeMessage("[FIRE]"); }, false},
        {"a left click on the tray icon", false, [] { onTrayIconEvent(kit::TrayIcon::LeftClick); }, true},
        {"Ctrl+M in the main window", true, [] { openMiniWindow(); }, false},
    };
    for (const Way& way : ways) {
        MiniWindow* w = open();
        ASSERT_NE(w, nullptr) << way.what;
        if (way.mainShownBefore) mainWindow->show();
        w->showMinimized();
        settle();
        ASSERT_TRUE(w->isMinimized()) << way.what;
        ASSERT_EQ(mainWindow->isVisible(), way.mainShownBefore) << way.what;
        way.goBack();
        settle();
        // Each way must restore the existing window rather than build a new one.
        EXPECT_EQ(miniWindow(), w) << way.what << ": the same window";
        EXPECT_TRUE(w->isVisible() && !w->isMinimized()) << way.what << " brings the mini window back";
        EXPECT_EQ(mainWindow->isVisible(), way.mainShownAfter) << way.what;
        EXPECT_FALSE(mainWindow->isMinimized()) << way.what;
    }
}

TEST_F(MiniWindowTest, CtrlMOpensIt) {
    // Load and activation come first because the key is sent to the main window's handle and must
    // reach an active window.
    mainWindow->load();
    mainWindow->activateWindow();
    ASSERT_TRUE(kittest::pumpUntil([] { return mainWindow->isActiveWindow(); }));
    QTest::keyClick(mainWindow->windowHandle(), Qt::Key_M, Qt::ControlModifier);
    settle();
    ASSERT_NE(miniWindow(), nullptr);
    EXPECT_FALSE(mainWindow->isVisible());
}

}  // namespace
