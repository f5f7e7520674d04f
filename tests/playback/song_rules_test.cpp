/*
 * Pure helpers are tested through tables of inputs and expected outputs. The helpers cover
 * splitting a file name into title and artist, stepping to the next or previous play-list row, and
 * editing saved text whose lines are separated by CR LF. Also tested are the size and duration
 * labels, the caption and play-info texts, and reading a song address from a service reply. Only
 * `ReadsTheSetting` touches shared state, and it puts the title setting back on before it ends.
 */
#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "playback/song_rules.h"

namespace {

// The name splits at its first " - ": the artist is the part before it and the title is everything
// after. With no spaced dash, or with the split off, both fields are the whole name. Plain and
// ideographic spaces are trimmed from the ends, but tabs are not.
TEST(SplitTitleArtist, Table) {
    const struct {
        const char* name;
        bool autoTitle;
        const char* title;
        const char* artist;
    } cases[] = {
        {"Singer - Title - Live.mp3", true, "Title - Live.mp3", "Singer"},
        {"Singer - Title - Live.mp3", false, "Singer - Title - Live.mp3", "Singer - Title - Live.mp3"},
        {"Singer-Title", true, "Singer-Title", "Singer-Title"},
        {"  A  -  B  ", true, "B", "A"},
        {"\u3000歌手 - 歌名\u3000", true, "歌名", "歌手"},
        {"A\t - B", true, "B", "A\t"},  // tabs are not trimmed
        {" - B", true, "B", ""},
    };
    for (const auto& c : cases) {
        TitleArtist ta = splitTitleArtist(c.name, c.autoTitle);
        EXPECT_EQ(ta.title, c.title) << c.name;
        EXPECT_EQ(ta.artist, c.artist) << c.name;
    }
}

// The first write turns the split off and the second turns it back on, so the setting is left as
// it was before the test.
TEST(SplitTitleArtist, ReadsTheSetting) {
    EXPECT_EQ(splitTitleArtist("A - B").title, "B");  // default on
    writeSetting("autoTitle", "假");
    EXPECT_EQ(splitTitleArtist("A - B").title, "A - B");
    writeSetting("autoTitle", "真");
    EXPECT_EQ(splitTitleArtist("A - B").artist, "A");
}

// Each step gives the row to play, then the selection afterwards, where -1 means nothing plays.
// For example, 5 rows with row 4 selected gives next {0, 0} and previous {3, 3}.
TEST(PlayListRows, NextAndPrevious) {
    const struct {
        int rows;
        int selection;
        RowStep next;
        RowStep previous;
    } cases[] = {
        {5, 4, {0, 0}, {3, 3}},    // wrap forward from the last row
        {5, -1, {1, 1}, {4, 4}},   // no selection: next plays row 1, previous the last
        {5, 0, {1, 1}, {4, 4}},    // wrap backward from the first row
        {1, 0, {-1, 0}, {-1, 0}},  // one row: nothing plays
        {1, -1, {-1, -1}, {-1, -1}},
        {5, 7, {0, 7}, {0, 7}},    // stale selection past the end: row 0, selection kept
        {0, -1, {0, 0}, {0, 0}},   // empty list: row 0 (which has no record) is asked for
        {3, 1, {2, 2}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextRowStep(c.rows, c.selection), c.next) << c.rows << "/" << c.selection;
        EXPECT_EQ(previousRowStep(c.rows, c.selection), c.previous) << c.rows << "/" << c.selection;
    }
}

// `n` counts lines from 1. A line number of 0, or one past the end, leaves the lines unchanged,
// yet a trailing CR LF is still dropped, as with n=9.
TEST(SavedLines, DeleteTextLine) {
    const struct {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"A", 1, ""},
        {"A\r\nB\r\nC", 2, "A\r\nC"},
        {"A\r\nB\r\nC", 4, "A\r\nB\r\nC"},
        {"A\r\nB\r\nC\r\n", 9, "A\r\nB\r\nC"},  // a trailing CR LF is dropped
        {"A\r\n\r\nC", 2, "A\r\nC"},              // an empty line inside is a line
        {"A\r\nB", 0, "A\r\nB"},
        {"", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteTextLine(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

// An index k puts the new line in front of the line at 0-based position k. `-1`, or any index past
// the end, appends, and empty text takes the line without a separator.
TEST(SavedLines, InsertKeepsLineKAsRowKMinusOne) {
    EXPECT_EQ(insertTextLine("", "X", -1), "X");
    EXPECT_EQ(insertTextLine("A", "X", -1), "A\r\nX");
    EXPECT_EQ(insertTextLine("A\r\nB\r\nC", "X", 1), "A\r\nX\r\nB\r\nC");
    EXPECT_EQ(insertTextLine("A\r\nB", "X", 0), "X\r\nA\r\nB");
    EXPECT_EQ(insertTextLine("A\r\nB", "X", 2), "A\r\nB\r\nX");
    EXPECT_EQ(insertTextLine("A\r\nB", "X", 7), "A\r\nB\r\nX");
}

// A trailing CR LF adds no empty entry, but a leading or doubled one does, and empty input gives
// no entries at all.
TEST(SavedLines, DirectoryLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitCrLfLines("/a"), V{"/a"});
    EXPECT_EQ(splitCrLfLines("/a\r\n/b\r\n"), (V{"/a", "/b"}));
    EXPECT_EQ(splitCrLfLines("/a\r\n\r\n/b"), (V{"/a", "", "/b"}));
    EXPECT_EQ(splitCrLfLines("\r\n/b"), (V{"", "/b"}));
    EXPECT_EQ(splitCrLfLines(""), V{});
    EXPECT_EQ(splitCrLfLines("/a\n/b"), V{"/a\n/b"});  // only CR LF separates
}

// Sizes are bytes divided by 1,000,000, rounded to one decimal, with a ".0" dropped. For example,
// 3460000 gives 3.5MB, 999999 gives 1MB and 49999 gives 0MB. Duration mode 1 shows minutes without
// a cap and seconds cut down rather than rounded (59900 gives 00:59). Mode 2 shows whole seconds
// and mode 0 shows the raw milliseconds.
TEST(LocalListTexts, SizeAndDuration) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {{3460000, "3.5MB"}, {3000000, "3MB"}, {999999, "1MB"}, {50000, "0.1MB"},
                 {49999, "0MB"},     {0, "0MB"},       {1234567890, "1234.6MB"}};
    for (const auto& s : sizes) EXPECT_EQ(fileSizeText(s.bytes), s.text) << s.bytes;
    const struct {
        std::int64_t ms;
        int mode;
        const char* text;
    } durations[] = {{(75 * 60 + 5) * 1000, 1, "75:05"}, {59900, 1, "00:59"}, {0, 1, "00:00"},
                     {61999, 2, "61"},                    {61999, 0, "61999"}};
    for (const auto& d : durations) EXPECT_EQ(durationTextForMode(d.ms, d.mode), d.text) << d.ms;
}

// The caption puts the artist first, then the title, then a fixed suffix; when title and artist
// are equal, the name appears only once. Empty fields still keep the " - " separator.
TEST(NowPlaying, CaptionAndPlayInfo) {
    EXPECT_EQ(nowPlayingCaption("A", "B"), "B - A - Kelvo音乐");
    EXPECT_EQ(nowPlayingCaption("Song", "Song"), "Song - Kelvo音乐");
    EXPECT_EQ(nowPlayingCaption("", ""), " - Kelvo音乐");
    EXPECT_EQ(playInfoText("A", "B"), "[KelPlayInfo][TITLE/A/TITLE][SUBTITLE/B/SUBTITLE]");
    EXPECT_EQ(playInfoText("", ""), "[KelPlayInfo][TITLE//TITLE][SUBTITLE//SUBTITLE]");
}

// A present address comes back as it is, and a null address, in either letter case, gives "VIP". A
// reply with no comma after the address, an empty reply or a non-JSON reply gives an empty string.
TEST(SongUrl, FromServiceReply) {
    const struct {
        const char* reply;
        const char* url;
    } cases[] = {
        {R"({"data":[{"id":1,"url":"http://127.0.0.1:3000/a.mp3","br":320000}],"code":200})",
         "http://127.0.0.1:3000/a.mp3"},
        {R"({"data":[{"id":1,"url":null,"br":0}],"code":200})", "VIP"},
        {R"({"data":[{"id":1,"URL":NULL,"br":0}],"code":200})", "VIP"},
        {R"({"data":[{"id":1,"url":"http://h/a.mp3"}]})", ""},  // no "," after the address
        {"", ""},
        {"<html>502</html>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(songUrlFromReply(c.reply), c.url) << c.reply;
}

}  // namespace
