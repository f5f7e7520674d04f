/*
 * Exercises the helpers for UTF-16LE byte buffers called wide text: detecting UTF-8, converting,
 * finding, replacing, splitting and cutting. W turns UTF-8 test text into wide text and U turns it
 * back, so cases can be written and compared as plain strings. Positions and counts are in 16-bit
 * units, positions start at 1, and most results end in a two-byte NUL terminator.
 */
#include <gtest/gtest.h>

#include "foundation/wide_text.h"

namespace {

// Each int is cut to its low byte, so the cases can list byte values as plain numbers.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

Bytes W(std::string_view s) { return wideText(s); }
std::string U(const Bytes& w) { return wideTextToUtf8(w); }

// Only a BOM or a three- or four-byte sequence makes the answer true. Plain ASCII, a lone two-byte
// sequence, a sequence cut at the end, a continuation byte first, UTF-16 and GBK text all give
// false, and so does empty input.
TEST(LooksLikeUtf8, Table) {
    const struct {
        const char* name;
        Bytes bytes;
        bool expected;
    } cases[] = {
        {"empty", {}, false},
        {"ascii", B({'a', 'b', 'c'}), false},
        {"bom", B({0xEF, 0xBB, 0xBF, 0x41}), true},
        {"ascii then three-byte", B({0x41, 0xE4, 0xB8, 0xAD}), true},
        {"cut three-byte", B({0x41, 0xE4, 0xB8}), false},
        {"four-byte", B({0xF0, 0x9F, 0x8E, 0xB5}), true},
        {"continuation first", B({0x41, 0x80, 0x80}), false},
        {"two-byte lead", B({0xC3, 0xA9}), false},
        {"utf16le lyric", B({0x5B, 0x00, 0x30, 0x00, 0x84, 0x76, 0x5D, 0x00}), false},
        {"gbk text", B({0xD6, 0xD0, 0xCE, 0xC4}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeUtf8(c.bytes), c.expected) << c.name;
}

// Output stops at the first NUL; a terminator is written only when the input held one. Without a
// NUL, as in "ab", there is none.
TEST(Utf8ToWideText, TerminatorOnlyWhenInputHadNul) {
    EXPECT_EQ(utf8ToWideText(B({'a', 'b'})), B({'a', 0, 'b', 0}));
    EXPECT_EQ(utf8ToWideText(B({'a', 0, 'b'})), B({'a', 0, 0, 0}));
    EXPECT_EQ(utf8ToWideText(B({0xE4, 0xB8, 0xAD})), B({0x2D, 0x4E}));
}

// start is a 1-based unit position, so start 3 in "abcabc" skips the first 'b'. A count of 0
// replaces all matches, a positive count caps them, and -1 replaces none. An empty search text
// changes nothing. Whatever the case, the result ends in a NUL unit, as checked below.
TEST(ReplaceWideText, Table) {
    const struct {
        const char* text;
        const char* find;
        const char* repl;
        int start;
        int count;
        bool ignoreCase;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "b", 1, 0, true, "ba"},
        {"a\r\nb\r\nc", "\n", "", 1, 0, true, "a\rb\rc"},
        {"Abc abc", "ABC", "x", 1, 0, true, "x x"},
        {"Abc abc", "ABC", "x", 1, 0, false, "Abc abc"},
        {"abcabc", "b", "X", 3, 0, true, "abcaXc"},
        {"bbb", "b", "X", 1, 2, true, "XXb"},
        {"bbb", "b", "X", 1, -1, true, "bbb"},
        {"abc", "z", "X", 1, 0, true, "abc"},
        {"abc", "", "X", 1, 0, true, "abc"},
    };
    for (const auto& c : cases) {
        Bytes out = replaceWideText(W(c.text), W(c.find), W(c.repl), c.start, c.count, c.ignoreCase);
        EXPECT_EQ(U(out), c.expected) << c.text << " / " << c.find;
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[out.size() - 1], 0);
        EXPECT_EQ(out[out.size() - 2], 0);
    }
}

// Returns the 1-based unit position of the match, or -1 if none. The third argument is the start
// position, so searching "abcabc" from 4 finds the second 'c' at 6. The fourth argument ignores
// case.
TEST(FindWideText, PositionsAreOneBased) {
    EXPECT_EQ(findWideText(W("00:12.34]text"), W("]")), 9);
    EXPECT_EQ(findWideText(W("abcabc"), W("c"), 4), 6);
    EXPECT_EQ(findWideText(W("abc"), W("C")), -1);
    EXPECT_EQ(findWideText(W("abc"), W("C"), 1, true), 3);
    EXPECT_EQ(findWideText(W("abc"), W("x")), -1);
}

// Every separator splits, even at either end, so n separators always give n+1 parts. Empty text
// gives one empty part.
TEST(SplitWideText, EveryPartIncludingEmptyOnes) {
    const struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"a[b", {"a", "b"}},
        {"[a", {"", "a"}},
        {"a[", {"a", ""}},
        {"", {""}},
        {"[00:01.00]x[y", {"", "00:01.00]x", "y"}},
    };
    for (const auto& c : cases) {
        auto parts = splitWideText(W(c.text), W("["));
        std::vector<std::string> got;
        for (const auto& p : parts) got.push_back(U(p));
        EXPECT_EQ(got, c.parts) << c.text;
    }
}

// midWideText takes a 1-based start and a length, clamped to the text. A start past the end leaves
// only the terminator. Dropping exactly the whole length leaves a terminator, while dropping more
// leaves nothing at all.
TEST(CutWideText, MiddleLeftRightAndDrop) {
    Bytes abc = W("abc");
    EXPECT_EQ(U(midWideText(abc, 2, 1)), "b");
    EXPECT_EQ(U(midWideText(abc, 2, 10)), "bc");
    EXPECT_EQ(midWideText(abc, 5, 1), B({0, 0}));
    EXPECT_EQ(U(leftWideText(abc, 2)), "ab");
    EXPECT_EQ(U(leftWideText(abc, 9)), "abc");
    EXPECT_EQ(U(rightWideText(abc, 2)), "bc");
    EXPECT_EQ(wideTextLength(abc), 3);
    EXPECT_EQ(U(dropLeadingWideChars(abc, 1)), "bc");
    EXPECT_EQ(dropLeadingWideChars(abc, 3), B({0, 0}));
    EXPECT_EQ(dropLeadingWideChars(abc, 4), Bytes{});
    // Without a terminator the count is by units, not bytes.
    EXPECT_EQ(U(rightWideText(B({'a', 0, 'b', 0, 'c', 0}), 1)), "c");
    EXPECT_EQ(U(dropLeadingWideChars(B({'a', 0, 'b', 0}), 1)), "b");
}

}  // namespace
