/*
 * Checks how showLyrics turns UTF-16LE LRC bytes and an optional translation into lyric list rows,
 * the now-playing model's lines and the lyric frame's layout. Each test builds a fresh
 * LyricWindow, which resets the model and owns the list and frame it inspects. rowsOf flattens the
 * list into Row values so one EXPECT_EQ compares every row at once.
 */
#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "tests/app/lyric_view_fixture.h"

namespace {

using lyrictest::LyricWindow;
using lyrictest::utf16;

// One list row reduced to its three text columns, with defaulted equality so whole row vectors
// compare directly.
struct Row {
    std::string data;
    std::string title;
    std::string translation;
    bool operator==(const Row&) const = default;
};

// Lets gtest print a failing Row as its three fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.data << ", " << r.title << ", " << r.translation << "}";
}

std::vector<Row> rowsOf(const kit::LyricList& list) {
    std::vector<Row> rows;
    for (int i = 0; i < list.rowCount(); ++i) rows.push_back({list.row(i).data, list.row(i).title, list.row(i).translation});
    return rows;
}

// The data column is the time in tenths of a second: 00:03.50 gives 35 and 01:02.34 gives 623,
// since the hundredths are dropped. Translations pair by position, not by time, so the line tagged
// 00:09.00 still lands on the first row.
TEST(ShowLyrics, RowsPairTranslationsByIndexAndEndWithTheSentinel) {
    LyricWindow w;
    nowPlaying().setCurrentLyricIndex(5);
    showLyrics(utf16("[ti:Song]\n[00:01.00]一\n[00:03.50]二\n[01:02.34]三\n"),
               utf16("[00:09.00]one\n[00:01.00]two\n"), LyricEncoding::Utf16Le);
    EXPECT_EQ(rowsOf(*w.list), (std::vector<Row>{{"10", "一", "one"},
                                                  {"35", "二", "two"},
                                                  {"623", "三", ""},
                                                  {"9990", "", ""}}));
    // Four rows of 60 plus 20.
    EXPECT_EQ(w.list->height(), 4 * 60 + 20);
    // The index set to 5 beforehand is reset to 0 by showLyrics.
    EXPECT_EQ(nowPlaying().currentLyricIndex(), 0);
    ASSERT_EQ(nowPlaying().lyricLines().size(), 3u);
    ASSERT_EQ(nowPlaying().translationLines().size(), 2u);
    ASSERT_TRUE(w.list->row(0).font.has_value());
    EXPECT_EQ(w.list->row(0).font->pixelSize(), 20);
    // The closing 9990 row has no font of its own, unlike the lyric rows.
    EXPECT_FALSE(w.list->row(3).font.has_value());
}

TEST(ShowLyrics, TranslationOffLeavesTheSecondLineEmpty) {
    LyricWindow w;
    writeSetting("getTranslation", kFalseText);
    showLyrics(utf16("[00:01.00]a\n"), utf16("[00:01.00]b\n"), LyricEncoding::Utf16Le);
    EXPECT_EQ(rowsOf(*w.list), (std::vector<Row>{{"10", "a", ""}, {"9990", "", ""}}));
    // The setting is written back so later tests in the same process see translations on.
    writeSetting("getTranslation", kTrueText);
}

TEST(ShowLyrics, NoLinesLeaveTheListEmptyAndLayTheFrameOut) {
    LyricWindow w;
    // One real line plus the sentinel fills the list first, so each case below must actively empty
    // it.
    showLyrics(utf16("[00:01.00]a"), {}, LyricEncoding::Utf16Le);
    ASSERT_EQ(w.list->rowCount(), 2);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}}, {"only tags", utf16("[ti:x][ar:y]")}, {"ascii read as utf16", toBytes("[00:01.00]a")}};
    for (const auto& c : cases) {
        showLyrics(c.bytes, {}, LyricEncoding::Detect);
        EXPECT_EQ(w.list->rowCount(), 0) << c.name;
        EXPECT_TRUE(nowPlaying().lyricLines().empty()) << c.name;
        EXPECT_EQ(w.frame->y(), 60) << c.name;
        EXPECT_EQ(w.frame->height(), 580 - 165) << c.name;
        // 80 + 277 + 60 puts the frame at x 417, right of the 277-wide cover at x 80.
        EXPECT_EQ(w.frame->x(), 80 + 277 + 60) << c.name;
        // 972 - 417 - 10 gives a width of 545.
        EXPECT_EQ(w.frame->width(), 972 - (80 + 277 + 60) - 10) << c.name;
        EXPECT_EQ(w.list->width(), w.frame->width() - 5) << c.name;
    }
}

TEST(ShowLyrics, KnownUtf16SourceIsNotMistakenForUtf8) {
    LyricWindow w;
    // "该的" in UTF-16LE opens like UTF-8; a cache is UTF-16LE whatever it looks like.
    showLyrics(utf16("[00:01.00]该的\n"), {}, LyricEncoding::Utf16Le);
    // One lyric row plus the sentinel.
    ASSERT_EQ(w.list->rowCount(), 2);
    EXPECT_EQ(w.list->row(0).title, "该的");
}

}  // namespace
