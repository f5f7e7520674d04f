/*
 * Drives the real main window through the shared fixture: wheel and click events go to the lyric
 * frame, a full press, move and release goes through the window handle, and the translation button
 * is clicked. Other tests move the fake position and pump events until the clock's interval, the
 * current lyric index, the highlighted row or the list's place reaches the expected value within
 * the hang limit. The window, settings and now-playing state outlive each test, so tests that
 * change a setting, the song key or the music directory set them back at the end.
 */
#include <QMouseEvent>
#include <QWindow>
#include <QPaintEvent>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>

#include "app/main_window/main_window.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/timer.h"
#include "playback/now_playing.h"
#include "tests/app/lyric_app_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

using lyricapp::LyricBinding;
using lyricapp::timeTag;
using lyricapp::utf16;

// Thirty lines two seconds apart from 1 s on, "line i", and their translation "译 i".
std::string thirtyLines(const char* prefix) {
    std::string lrc;
    for (int i = 0; i < 30; ++i) lrc += timeTag(1000 + i * 2000) + prefix + std::to_string(i) + "\n";
    return lrc;
}

// Four lines, at 1 to 4 s, plus a sentinel row at index 4. With row 2 selected, one wheel notch
// away from the user selects row 1 and seeks to its 2000 ms. A click on row 3 seeks to 4000 ms,
// and a click on the sentinel seeks nowhere and keeps the selection.
TEST_F(LyricBinding, WheelAndClickOnTheFrameSeek) {
    showLyrics(utf16("[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n[00:04.00]d\n"), {}, LyricEncoding::Utf16Le);
    // With the list's top at the frame's top, a frame y of r pitches plus 5 lands inside row r.
    list->move(list->x(), 0);
    nowPlaying().selectLyricRow(2);
    const QPointF at(20, 20);
    QWheelEvent up(at, frame->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame, &up);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(seeks, std::vector<std::int64_t>{2000});

    seeks.clear();
    const QPointF row3(30, kLyricRowPitch * 3 + 5);
    QMouseEvent click(QEvent::MouseButtonRelease, row3, frame->mapToGlobal(row3), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(frame, &click);
    EXPECT_EQ(seeks, std::vector<std::int64_t>{4000});
    EXPECT_EQ(list->currentRow(), 3);

    seeks.clear();
    const QPointF sentinel(30, kLyricRowPitch * 4 + 5);
    QMouseEvent blank(QEvent::MouseButtonRelease, sentinel, frame->mapToGlobal(sentinel), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &blank);
    EXPECT_TRUE(seeks.empty());
    EXPECT_EQ(list->currentRow(), 3);
}

// Through the window, as the pointer clicks: the window's own handling of
// presses (a press on a panel moves the window) must leave the row's click to
// the lyric list.
TEST_F(LyricBinding, AClickThroughTheWindowSeeksAndMovesNoWindow) {
    showLyrics(utf16("[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n[00:04.00]d\n"), {}, LyricEncoding::Utf16Le);
    list->move(list->x(), 0);
    qApp->installEventFilter(mainWindow);  // as the window does when it is loaded
    const QPoint windowPos = mainWindow->pos();
    QWindow* handle = mainWindow->windowHandle();
    ASSERT_NE(handle, nullptr);
    // Sends press, a 3 px move with the button held, and release to the window handle, with points
    // mapped from list to window coordinates. If the window took the press as a panel press, the
    // move would drag it.
    auto click = [&](QPoint inList) {
        const QPoint global = list->mapToGlobal(inList);
        const QPointF local = handle->mapFromGlobal(global);
        QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        const QPoint moved = global + QPoint(3, 0);
        const QPointF movedLocal = handle->mapFromGlobal(moved);
        QMouseEvent move(QEvent::MouseMove, movedLocal, movedLocal, moved, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, movedLocal, movedLocal, moved, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
    };
    seeks.clear();
    click(QPoint(30, kLyricRowPitch * 2 + 5));
    qApp->removeEventFilter(mainWindow);
    // Row 2's line, "c", is at 3000 ms.
    EXPECT_EQ(seeks, std::vector<std::int64_t>{3000});
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(mainWindow->pos(), windowPos) << "the click moved the window";
}

// The setting must start as true; each click flips both the stored text and the button's checked
// state.
TEST_F(LyricBinding, TranslationButtonFlipsTheSetting) {
    auto* button = mainWindow->control<kit::Button>("音乐控件_翻译");
    ASSERT_EQ(readSetting("getTranslation", kTrueText), kTrueText);
    button->click();
    EXPECT_EQ(readSetting("getTranslation", ""), kFalseText);
    EXPECT_FALSE(button->isChecked());
    button->click();
    EXPECT_EQ(readSetting("getTranslation", ""), kTrueText);
    EXPECT_TRUE(button->isChecked());
}

// The clock ticks every 10 ms inside a line's tenth of a second and rests
// between lines until the next one is due.
TEST_F(LyricBinding, TheClockTicksWhereALineIsDueAndRestsBetween) {
    auto* clock = mainWindow->findControl<kit::Timer>("歌词时钟");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->interval(), kLyricClockTickMs);
    EXPECT_TRUE(clock->running());
    ASSERT_NE(mainWindow->findControl<kit::Timer>("文字滚动时钟"), nullptr);

    showLyrics(utf16("[00:10.00]one\n[00:20.00]two\n"), {}, LyricEncoding::Utf16Le);
    // Each rest reaches 10 ms into the next line's tenth: at 9800 ms the line at 10000 is 200 ms
    // away, so 210; at 19990, 10 + 10 = 20. At 10100 the next line is 9.9 s away, so the longest
    // rest applies. The lyric index is one past the matched row.
    const struct {
        std::int64_t positionMs;
        int intervalMs;
        int lyricIndex;
    } steps[] = {
        {5000, kLyricClockLongestRestMs, 0},
        {9800, 210, 0},
        {10000, kLyricClockTickMs, 1},
        {10100, kLyricClockLongestRestMs, 1},
        {19990, 20, 1},
        {20050, kLyricClockTickMs, 2},
    };
    for (const auto& s : steps) {
        positionMs = s.positionMs;
        // The interval changes only on the clock's next tick, so the loop pumps until it does
        // rather than checking at once.
        EXPECT_TRUE(kittest::pumpUntil([&] { return clock->interval() == s.intervalMs; }, testenv::kHangLimitMs))
            << s.positionMs << " ms: " << clock->interval();
        EXPECT_EQ(nowPlaying().currentLyricIndex(), s.lyricIndex) << s.positionMs;
        EXPECT_TRUE(clock->running());
    }
}

// The lyric list's scroll moves one control: each tick redraws where the
// list was and is, never the whole window.
TEST_F(LyricBinding, AScrollTickRedrawsTheListNotTheWindow) {
    showLyrics(utf16(thirtyLines("line ")), {}, LyricEncoding::Utf16Le);
    pumpFor(100);
    // Counts every paint of the window's frame, and separately the paints whose rect is the size
    // of the whole frame; returning false lets each paint go ahead.
    struct Paints : QObject {
        QSize whole;
        int total = 0, wholeWindow = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++total;
                if (static_cast<QPaintEvent*>(e)->rect().size() == whole) ++wholeWindow;
            }
            return false;
        }
    } paints;
    QWidget* form = mainWindow->frame();
    paints.whole = form->size();
    form->installEventFilter(&paints);
    const int from = list->y();
    // Moves the list's top 200 px up; 50 ms of pumping is expected to finish the tween, as the
    // next check on y requires.
    startTween(TweenLyricListTop, from, from - 200, 10, 30, true);
    pumpFor(50);
    form->removeEventFilter(&paints);
    EXPECT_EQ(list->y(), from - 200);
    EXPECT_GT(paints.total, 0) << "the scroll was drawn";
    EXPECT_EQ(paints.wholeWindow, 0) << "of " << paints.total << " redraws";
}

TEST_F(LyricBinding, AfterAResizeTheHighlightedLineStaysWhereTheClockPutsIt) {
    // Without animation the list jumps, so only the layout's own tween after a resize can move it.
    writeSetting("LyricsUseAnimation", kFalseText);
    showLyrics(utf16(thirtyLines("line ")), {}, LyricEncoding::Utf16Le);
    positionMs = 1000 + 20 * 2000;
    ASSERT_TRUE(kittest::pumpUntil([&] { return list->currentRow() == 20 && nowPlaying().currentLyricIndex() == 21; },
                                   testenv::kHangLimitMs));
    // How far the highlighted row's top stands above the frame's middle.
    auto fromMiddle = [&] { return frame->height() / 2 - (list->y() + 20 * list->rowPitch()); };
    const int placed = fromMiddle();
    for (QSize size : {QSize(1400, 900), QSize(972, 580)}) {
        // Each size must bring the highlighted row back to the same offset from the frame's middle
        // that the clock gave it before the resize.
        mainWindow->resize(size);
        // The layout scrolls the list again with its tween.
        EXPECT_TRUE(kittest::pumpUntil([&] { return fromMiddle() == placed; }, testenv::kHangLimitMs))
            << size.width() << "x" << size.height() << ": " << fromMiddle() << " px, not " << placed;
    }
    // Settings persist across tests, so animation is switched back on.
    writeSetting("LyricsUseAnimation", kTrueText);
}

TEST_F(LyricBinding, TranslationSwitchKeepsTheHighlightedLineAndThePlace) {
    // The song's lyrics come from the caches, as for a song played before.
    testenv::TempDir music;
    // The lyric and translation caches are read from an Lrc folder under the first music
    // directory.
    std::filesystem::create_directories(music.path() / "Lrc");
    auto cache = [&](const char* name, const std::string& lrc) {
        Bytes bytes = utf16(lrc);
        // The text is written as UTF-16 and ends with one two-byte zero code unit.
        bytes.push_back(0);
        bytes.push_back(0);
        std::ofstream(music.path() / "Lrc" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    cache("Netease_7.lrc", thirtyLines("line "));
    cache("Netease_7_CN.lrc", thirtyLines("译 "));
    firstMusicDirectory = music.path().string();
    apiBaseUrl = "http://127.0.0.1:9";  // nothing is fetched
    writeSetting("LyricsUseAnimation", kFalseText);
    nowPlaying().setSongKey("[ID]7");
    // Lines and their translations are shown through the song path, so the translation switch can
    // reload them from the caches under the same key.
    showSongLyrics("[ID]7", utf16(thirtyLines("line ")), utf16(thirtyLines("译 ")));

    positionMs = 1000 + 10 * 2000;
    ASSERT_TRUE(kittest::pumpUntil([&] { return nowPlaying().currentLyricIndex() == 11; }, testenv::kHangLimitMs));
    positionMs += 500;  // between two lines: only a match moves the highlight
    pumpFor(50);
    const int top = list->y();
    ASSERT_EQ(list->currentRow(), 10);

    auto* button = mainWindow->control<kit::Button>("音乐控件_翻译");
    // The first click turns translations off and the second turns them on again; 31 rows are the
    // 30 lines plus the sentinel. After each reload row 10 must stay highlighted at 26 px and the
    // list must not move.
    for (const char* translation : {"", "译 10"}) {
        button->click();
        ASSERT_TRUE(kittest::pumpUntil(
            [&] { return list->rowCount() == 31 && list->row(10).translation == translation; }, testenv::kHangLimitMs))
            << "translation \"" << translation << "\"";
        pumpFor(50);
        EXPECT_EQ(list->currentRow(), 10) << "translation \"" << translation << "\"";
        ASSERT_TRUE(list->row(10).font.has_value());
        EXPECT_EQ(list->row(10).font->pixelSize(), 26);
        EXPECT_EQ(list->y(), top) << "the list stays at the line";
    }
    // Puts the shared globals and the setting back for later tests.
    firstMusicDirectory.clear();
    apiBaseUrl.clear();
    nowPlaying().setSongKey("");
    writeSetting("LyricsUseAnimation", kTrueText);
}

}  // namespace
