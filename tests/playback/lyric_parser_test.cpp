#include <gtest/gtest.h>

#include "foundation/wide_text.h"
#include "playback/lyric_parser.h"

namespace {

struct Line {
    std::string time;
    std::string text;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) { return os << "[" << l.time << "]" << l.text; }

std::vector<Line> parse(const Bytes& bytes, LyricEncoding enc = LyricEncoding::Detect) {
    std::vector<LyricLine> lines;
    int n = parseLrc(bytes, lines, enc);
    EXPECT_EQ(n, static_cast<int>(lines.size()));
    std::vector<Line> out;
    for (const auto& l : lines) out.push_back({wideTextToUtf8(l.time), wideTextToUtf8(l.text)});
    return out;
}

Bytes utf16(std::string_view utf8) {
    Bytes w = wideText(utf8);
    w.resize(w.size() - 2);  // files carry no terminator
    return w;
}

TEST(ParseLrc, LinesFromUtf16AndUtf8) {
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<Line> expected;
    } cases[] = {
        {"crlf keeps the CR", utf16("[00:01.00]一\r\n[00:02.50]二\r\n"), {{"00:01.00", "一\r"}, {"00:02.50", "二\r"}}},
        {"lf only", utf16("[00:01.00]a\n[00:02.00]b"), {{"00:01.00", "a"}, {"00:02.00", "b"}}},
        {"metadata and preamble dropped", utf16("x[ti:Title]\n[by:me]\n[00:01.00]a"), {{"00:01.00", "a"}}},
        {"bracket inside text cuts it", utf16("[00:01.00]Hello [world]"), {{"00:01.00", "Hello "}}},
        {"multi tag line", utf16("[00:10.00][01:20.00]chorus"), {{"00:10.00", ""}, {"01:20.00", "chorus"}}},
        {"tag without close", utf16("[00:10.00"), {{"00:10.00", ""}}},
        {"extra close dropped", utf16("[00:10.00]a]b"), {{"00:10.00", "a"}}},
        {"utf8 chinese detected", toBytes("[00:01.00]你好\n[00:02.00]世界"), {{"00:01.00", "你好"}, {"00:02.00", "世界"}}},
        {"utf8 with bom", toBytes("\xEF\xBB\xBF[00:01.00]a"), {{"00:01.00", "a"}}},
        {"plain ascii read as utf16 gives nothing", toBytes("[00:01.00]abc\n"), {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.bytes), c.expected) << c.name;
}

TEST(ParseLrc, KnownSourceOverridesMisdetection) {
    // "该的" in UTF-16LE is E5 8B 84 76: it opens like a three-byte UTF-8 sequence.
    Bytes misleading = utf16("[00:01.00]该的");
    ASSERT_TRUE(looksLikeUtf8(utf16("该的")));
    EXPECT_EQ(parse(misleading, LyricEncoding::Utf16Le), (std::vector<Line>{{"00:01.00", "该的"}}));
    EXPECT_EQ(parse(toBytes("[00:01.00]ok"), LyricEncoding::Utf8), (std::vector<Line>{{"00:01.00", "ok"}}));
}

TEST(ParseLrc, ReplacesPreviousContent) {
    std::vector<LyricLine> lines(5);
    EXPECT_EQ(parseLrc(utf16("[00:01.00]a"), lines), 1);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(ParseLrcTime, Table) {
    const struct {
        const char* text;
        int tenths;
    } cases[] = {
        {"01:02.34", 623},     {"01:02.345", 623}, {"01:02.3", 623},     {"01:02", 620},
        {"01:02.3456", 4076},  {"[9999:999.99]", 9990}, {"00:00.00", 0}, {"5", 3000},
        {"00:xx.50", 5},       {" 01:+02.10", 621}, {"-1:00", -600},     {"０１:０２.３４", 654},
        {"", 0},               {"00:59.", 590},    {"1.2.3", 602},
    };
    // Full-width digits count as digits, but the fraction goes by its GBK byte
    // length: "３４" is four bytes, so it is taken as it stands.
    for (const auto& c : cases) EXPECT_EQ(parseLrcTime(c.text), c.tenths) << c.text;
}

TEST(LyricClockMath, LineDurationAndMarquee) {
    // 00:59.00 to 01:02.50 lasts 3500 ms; a 10-byte line scrolls every 400 ms.
    int duration = static_cast<int>(lyricTimeMs("01:02.50") - lyricTimeMs("00:59.00"));
    EXPECT_EQ(duration, 3500);
    EXPECT_EQ(marqueeIntervalMs(duration, 10), 400);
    // Seconds are single precision: 02.34 is a hair under, so this line lasts 3339 ms.
    EXPECT_EQ(static_cast<int>(lyricTimeMs("01:02.34") - lyricTimeMs("00:59.00")), 3339);
    // Lines out of time order never give a negative or zero pace.
    int backwards = static_cast<int>(lyricTimeMs("00:10.00") - lyricTimeMs("01:20.00"));
    EXPECT_LT(backwards, 0);
    EXPECT_EQ(marqueeIntervalMs(backwards, 10), 0);
    EXPECT_EQ(marqueeIntervalMs(3500, 0), 0);
    EXPECT_EQ(marqueeIntervalMs(0, 10), 0);
}

TEST(LyricClockMath, MarqueeCutsLinesWiderThanTheList) {
    std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
    ASSERT_EQ(gbkByteLength(twenty), 40u);
    EXPECT_TRUE(lyricLineOverflows(40, 571));   // 572 > 571
    EXPECT_FALSE(lyricLineOverflows(40, 572));  // 572 is not wider than 572
}

TEST(LyricClockMath, WheelNotches) {
    const struct {
        int delta;
        int selection;
        int rows;  // lyric lines + sentinel
        int target;
    } cases[] = {
        {120, 5, 10, 4},   // away from the user: an earlier line
        {-120, 5, 10, 6},  // towards the user: a later line
        {240, 5, 10, 3},
        {120, 0, 10, -1},  // above the first line
        {-120, 7, 10, -1}, // would reach the last lyric line (row 8)
        {-120, 6, 10, 7},
        {60, 5, 10, 5},    // half a notch moves nothing (but is allowed)
    };
    for (const auto& c : cases)
        EXPECT_EQ(lyricWheelTarget(wheelValueFromAngleDelta(c.delta), c.selection, c.rows), c.target)
            << c.delta << " from " << c.selection;
    EXPECT_EQ(wheelValueFromAngleDelta(120), 7864320);
}

}  // namespace
