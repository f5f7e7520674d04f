/*
 * Tests the lyric clock through a LyricWindow, which ticks the clock at a given position and
 * records the selection, the lines handed to companion windows, the lines sent down the pipe,
 * scrolls and seeks. The cases cover the match within a line's tenth of a second and what it
 * updates: the selection, the current index, the line's duration and the marquee pace. They also
 * cover the rest the clock takes between lines, the highlight's font and colour, a new song
 * clearing the old lines, out-of-order lines, the sentinel row, scrolling, wheel and click seeks,
 * the marquee's cutting and the translation reload. Tests that change a global setting write a
 * value back at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/settings.h"
#include "playback/play_dispatch.h"
#include "tests/app/lyric_view_fixture.h"

namespace {

using lyrictest::LyricWindow;
using lyrictest::utf16;

// 10 bytes, then 6 GBK bytes.
const char* kSong = "[00:59.00]abcdefghij\n[01:02.50]第二行\n[01:05.00]third\n[01:08.00]fourth\n";

TEST(LyricClock, RepeatRulesOfTheExactTenthMatch) {
    LyricWindow w;
    showLyrics(utf16(kSong), {}, LyricEncoding::Utf16Le);
    const struct {
        const char* name;
        std::int64_t positionMs;
        int selection;
        int index;
        int durationMs;
        int marqueeMs;
    } steps[] = {
        {"before the first line nothing matches", 58000, -1, 0, 0, 1000},
        {"first match selects row 0; duration of line 0", 59000, 0, 1, 3500, 3500 / 10 + 50},
        {"the same tenth again", 59099, 0, 1, 3500, 400},
        {"a tenth with no row leaves all as it was", 60000, 0, 1, 3500, 400},
        {"62,500 ms: line 1; the pace is still line 0's", 62500, 1, 2, 3500, 400},
        {"the repeat measures the now current line", 62550, 1, 2, 2500, 2500 / 6 + 50},
        {"line 3", 68000, 3, 4, 2500, 466},
        {"the last line has no next line to measure", 68000, 3, 4, 2500, 466},
        // From the last line there is no next line to measure: the pace stays.
        {"seeking back: the highlight follows", 59000, 0, 1, 2500, 466},
        {"the repeat measures line 0 again", 59000, 0, 1, 3500, 400},
        {"no stream reads as 0 and matches nothing here", -1, 0, 1, 3500, 400},
    };
    for (const auto& s : steps) {
        w.tickAt(s.positionMs);
        EXPECT_EQ(w.selection(), s.selection) << s.name;
        EXPECT_EQ(nowPlaying().currentLyricIndex(), s.index) << s.name;
        EXPECT_EQ(nowPlaying().lyricLineDuration(), s.durationMs) << s.name;
        EXPECT_EQ(w.marquee->interval(), s.marqueeMs) << s.name;
    }
}

// Between lines the clock rests until it can land inside the next row's
// tenth; inside a row's tenth it ticks every 10 ms, as the match needs.
TEST(LyricClock, RestsUntilTheNextRowIsDue) {
    LyricWindow w;
    // The rest runs to 10 ms past the next due line's start: 58700 ms is 300 ms before 59000, so
    // 310; 58999 gives 1 + 10 = 11; 62400 gives 100 + 10 = 110. With rows out of time order, 4900
    // is 100 ms before the 5000 ms line, so again 110.
    const struct {
        const char* name;
        const char* lrc;
        std::int64_t positionMs;
        int restMs;
    } cases[] = {
        {"no stream", kSong, -1, kLyricClockLongestRestMs},
        {"far before the first line: the longest rest", kSong, 50000, kLyricClockLongestRestMs},
        {"310 ms before it: 10 ms into its tenth", kSong, 58700, 310},
        {"just before it: at least one tick's wait", kSong, 58999, 11},
        {"a few ms before: never below 10 ms", kSong, 59005 - 10, 15},
        {"inside the first line's tenth", kSong, 59000, kLyricClockTickMs},
        {"still inside it", kSong, 59099, kLyricClockTickMs},
        {"after it, line 1 is 3.4 s away", kSong, 59100, kLyricClockLongestRestMs},
        {"line 1 at 62,500", kSong, 62400, 110},
        {"after the last line nothing is due", kSong, 68100, kLyricClockLongestRestMs},
        {"rows out of time order: the nearest is due", "[00:10.00]b\n[00:05.00]a\n", 4900, 110},
        {"no lyrics", "", 4900, kLyricClockLongestRestMs},
    };
    for (const auto& c : cases) {
        showLyrics(utf16(c.lrc), {}, LyricEncoding::Utf16Le);
        w.positionMs = c.positionMs;
        EXPECT_EQ(lyricClockRestMs(), c.restMs) << c.name;
    }
}

TEST(LyricClock, HighlightFontsColourAndWhatIsHandedOn) {
    LyricWindow w;
    // The colour is stored as a signed integer's text and written back to another value at the
    // end.
    writeSetting("playPage\\fontColor", "-16728065");  // 0xFF00BFFF
    showLyrics(utf16(kSong), utf16("[00:59.00]译一\n"), LyricEncoding::Utf16Le);
    w.tickAt(59000);
    w.tickAt(62500);
    ASSERT_EQ(w.selection(), 1);
    EXPECT_EQ(w.list->row(1).font->pixelSize(), 26);
    EXPECT_EQ(w.list->row(1).font->weight(), QFont::Bold);
    EXPECT_EQ(w.list->row(0).font->pixelSize(), 20);
    EXPECT_EQ(w.list->row(1).color, 0xFF00BFFFu);
    EXPECT_EQ(w.list->row(0).color, 0u);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"abcdefghij", "第二行"}));
    w.tickAt(62500);
    // Every match hands the line to the companion windows; the pipe gets each line once.
    ASSERT_EQ(w.shown.size(), 3u);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"abcdefghij", "第二行"}));
    EXPECT_EQ(w.shown[0].translation, "译一");
    EXPECT_EQ(w.shown[2].line, "第二行");
    EXPECT_EQ(w.shown[2].translation, "");
    EXPECT_EQ(w.shown[2].next, "third");
    EXPECT_FALSE(w.shown[2].showSongInstead);
    writeSetting("playPage\\fontColor", "-13259702");
}

// A new song takes the last song's lines away at once: the clock must not
// match them against the new song's position, neither while its own lyrics
// load nor for the whole of a song that has none.
TEST(LyricClock, ANewSongTakesTheLastSongsLinesAway) {
    LyricWindow w;
    showLyrics(utf16(kSong), {}, LyricEncoding::Utf16Le);
    w.tickAt(59000);
    ASSERT_EQ(w.selection(), 0);
    ASSERT_EQ(w.shown.size(), 1u);

    // Starting a song clears the rows, the lines, the index and the shown line at once, before any
    // lyrics for the new song arrive.
    nowPlaying().startSong("下一首", "歌手", "cap", 90000);
    EXPECT_EQ(w.list->rowCount(), 0) << "the play page shows none of the old lines";
    EXPECT_TRUE(nowPlaying().lyricLines().empty());
    EXPECT_EQ(nowPlaying().currentLyricIndex(), 0);
    EXPECT_EQ(nowPlaying().shownLyricLine().line, "");
    // These are the old lines' start times; with no lines, none of them may match or be handed on
    // again.
    for (std::int64_t ms : {0, 59000, 62500, 68000}) w.tickAt(ms);
    EXPECT_EQ(w.shown.size(), 1u) << "no old line was handed on again";
    EXPECT_EQ(w.sent, std::vector<std::string>{"abcdefghij"});
    EXPECT_EQ(lyricClockRestMs(), kLyricClockLongestRestMs);

    // The new song's own lines, when they come, are matched from the start.
    showLyrics(utf16("[00:59.00]abcdefghij\n[01:00.00]新的\n"), {}, LyricEncoding::Utf16Le);
    w.tickAt(59000);
    EXPECT_EQ(w.selection(), 0);
    ASSERT_EQ(w.shown.size(), 2u);
    EXPECT_EQ(w.shown.back().line, "abcdefghij");
}

// Four ticks at the four lines' starts: the repeated "la" is sent once, and the empty line is sent
// once for the two empty rows.
TEST(LyricClock, SameTextOnConsecutiveRowsIsSentOnce) {
    LyricWindow w;
    showLyrics(utf16("[00:01.00]la\n[00:02.00]la\n[00:03.00]\n[00:04.00]\n"), {}, LyricEncoding::Utf16Le);
    for (std::int64_t ms : {1000, 2000, 3000, 4000}) w.tickAt(ms);
    EXPECT_EQ(w.sent, (std::vector<std::string>{"la", ""}));
    // An empty line among the last two lines lets the desktop lyrics show the song.
    ASSERT_FALSE(w.shown.empty());
    EXPECT_TRUE(w.shown.back().showSongInstead);
}

// The first line starts at 10 s and the next at 5 s, so the measured duration is 5000 - 10000 =
// -5000.
TEST(LyricClock, OutOfOrderLinesStopTheMarqueeInsteadOfANegativePace) {
    LyricWindow w;
    showLyrics(utf16("[00:10.00]late line\n[00:05.00]early\n[00:20.00]c\n"), {}, LyricEncoding::Utf16Le);
    ASSERT_TRUE(w.marquee->running());
    w.tickAt(10000);
    EXPECT_EQ(nowPlaying().lyricLineDuration(), -5000);
    EXPECT_EQ(w.marquee->interval(), 0);
    EXPECT_FALSE(w.marquee->running());
    // The next line in order gives a pace again.
    w.tickAt(5000);
    // The second tick in the same tenth measures "early": 20000 - 5000 = 15000 ms over 5 bytes, so
    // 15000 / 5 + 50 = 3050 ms.
    w.tickAt(5000);
    EXPECT_EQ(nowPlaying().lyricLineDuration(), 15000);
    EXPECT_EQ(w.marquee->interval(), 15000 / 5 + 50);
    EXPECT_TRUE(w.marquee->running());
}

// Row 4 is the sentinel after the four lines. Once it is highlighted, a later match at 59000 ms
// sets the index back to 1 but leaves the selection on row 4.
TEST(LyricClock, SentinelKeepsTheHighlightOnceSelected) {
    LyricWindow w;
    showLyrics(utf16(kSong), {}, LyricEncoding::Utf16Le);
    w.tickAt(68000);
    w.tickAt(999000);  // the sentinel's tenth
    EXPECT_EQ(w.selection(), 4);
    EXPECT_EQ(nowPlaying().currentLyricIndex(), 5);
    w.tickAt(59000);
    EXPECT_EQ(w.selection(), 4);
    EXPECT_EQ(nowPlaying().currentLyricIndex(), 1);
}

// With the page hidden a match records no scroll. Two ticks in the same tenth scroll only once, to
// a top of 408 / 2 less one row pitch per index less 10. With animation off the list moves
// straight to that top, and no scroll is recorded.
TEST(LyricClock, ScrollsOncePerRowAndOnlyWhileThePageShows) {
    LyricWindow w;
    showLyrics(utf16(kSong), {}, LyricEncoding::Utf16Le);
    w.page->hide();
    w.tickAt(59000);
    EXPECT_TRUE(w.scrolls.empty());
    w.page->show();
    w.tickAt(59000);
    w.tickAt(59000);
    ASSERT_EQ(w.scrolls.size(), 1u);
    EXPECT_EQ(w.scrolls[0].second, 408 / 2 - 1 * kLyricRowPitch - 10);
    EXPECT_EQ(w.view->lastScrolledLyricIndex(), 1);

    writeSetting("LyricsUseAnimation", kFalseText);
    w.tickAt(62500);
    EXPECT_EQ(w.scrolls.size(), 1u);
    EXPECT_EQ(w.list->y(), 408 / 2 - 2 * kLyricRowPitch - 10);
    writeSetting("LyricsUseAnimation", kTrueText);
}

// One notch is the value for an angle delta of 120; a positive value moves to the line before and
// seeks to its start. Row 3 is never reached by the wheel, and nothing lies before row 0.
TEST(LyricClock, WheelAndClickSeek) {
    LyricWindow w;
    showLyrics(utf16(kSong), {}, LyricEncoding::Utf16Le);  // 4 lines + sentinel
    const int notch = wheelValueFromAngleDelta(120);
    const struct {
        const char* name;
        int selection;
        int wheel;
        int expectSelection;
        std::int64_t expectSeek;  // -1: none
    } cases[] = {
        {"away from the user: the line before", 2, notch, 1, 62500},
        {"towards the user: the line after", 1, -notch, 2, 65000},
        {"the last lyric line is out of reach", 2, -notch, 2, -1},
        {"nothing before the first line", 0, notch, 0, -1},
        {"a small turn is no notch", 2, 7863999, 2, 65000},
    };
    for (const auto& c : cases) {
        nowPlaying().selectLyricRow(c.selection);
        w.seeks.clear();
        onLyricListWheel(c.wheel);
        EXPECT_EQ(w.selection(), c.expectSelection) << c.name;
        if (c.expectSeek < 0)
            EXPECT_TRUE(w.seeks.empty()) << c.name;
        else
            EXPECT_EQ(w.seeks, std::vector<std::int64_t>{c.expectSeek}) << c.name;
    }
    w.seeks.clear();
    seekToLyricLine(3);
    EXPECT_EQ(w.seeks, std::vector<std::int64_t>{68000});
    EXPECT_EQ(w.selection(), 3);
    // The clock highlights it when the position reaches its tenth.
    w.tickAt(68000);
    EXPECT_EQ(nowPlaying().currentLyricIndex(), 4);
}

TEST(LyricClock, MarqueeCutsAWideLineAndTheClockRestoresIt) {
    LyricWindow w;
    const std::string wide = "一二三四五六七八九十一二三四五六七八九十";  // 40 GBK bytes: 572 px
    showLyrics(utf16("[00:01.00]" + wide + "\n[00:05.00]short\n"), {}, LyricEncoding::Utf16Le);
    // Widths go as 572 / 40 = 14.3 px per GBK byte. One cut leaves 38 bytes, 543.4 px, still wider
    // than 533, so a second cut follows.
    w.list->setRowWidth(533);
    w.tickAt(1000);
    w.view->onLyricMarqueeClock();
    EXPECT_EQ(w.list->row(0).title, wide.substr(3));
    w.view->onLyricMarqueeClock();
    w.view->onLyricMarqueeClock();  // 36 bytes = 514.8 px: fits, no further cut
    w.view->onLyricMarqueeClock();
    EXPECT_EQ(w.list->row(0).title, wide.substr(6));
    // Matching the next line restores the full text of the cut row.
    w.tickAt(5000);
    EXPECT_EQ(w.list->row(0).title, wide);

    // With overflow scrolling off, the marquee leaves a wide title whole.
    writeSetting("textOverflow", kFalseText);
    w.tickAt(1000);
    w.list->setRowTitle(0, wide);
    w.view->onLyricMarqueeClock();
    EXPECT_EQ(w.list->row(0).title, wide);
    writeSetting("textOverflow", kTrueText);
}

TEST(LyricClock, TranslationSwitchFlipsTheSettingAndReloads) {
    LyricWindow w;
    // Atomic, because the loader runs on the reload worker's thread and is read here.
    std::atomic<int> loads{0};
    std::string loadedKey;
    setSongInfoLoader([&](const std::string& key, const WorkerContext&) {
        loadedKey = key;
        ++loads;
    });
    nowPlaying().setSongKey("[ID]1001");
    ASSERT_EQ(readSetting("getTranslation", kTrueText), kTrueText);
    // Each toggle flips the stored setting and reloads the current song key on the worker; the
    // test waits for that worker before it counts loads.
    toggleTranslation();
    EXPECT_EQ(readSetting("getTranslation", ""), kFalseText);
    ASSERT_TRUE(waitForWorker(lyricReloadThread.current(), std::chrono::seconds(5)));
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(loadedKey, "[ID]1001");
    toggleTranslation();
    EXPECT_EQ(readSetting("getTranslation", ""), kTrueText);
    ASSERT_TRUE(waitForWorker(lyricReloadThread.current(), std::chrono::seconds(5)));
    EXPECT_EQ(loads.load(), 2);
    setSongInfoLoader(nullptr);
}

}  // namespace
