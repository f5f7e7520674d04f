/*
 * Tests RegexMatcher through a table of execute cases, a table of replace cases, and single tests.
 * execute compiles the pattern, runs it over the subject and stores every match. matchCount,
 * matchText, subMatch, subMatchCount, getPattern and replace then read that stored result, with
 * 1-based indices. A failed execute clears the stored result, so later questions see nothing.
 */
#include <gtest/gtest.h>

#include "foundation/regex_matcher.h"

namespace {

// The lazy .+? stops at the first "charset=", and one optional non-word character such as a quote
// is skipped. Group 1 then takes the run of word characters and hyphens after it.
const char* kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// One row per execute call: its flags, the expected return, the match count, the text of match 1,
// group 1 of match 1, and the group count.
struct MatchCase {
    const char* name;
    std::string pattern;
    std::string subject;
    bool caseSensitive;
    bool multiline;
    bool global;
    bool quoteMarker;
    bool ok;
    int count;
    std::string first;     // matchText(1)
    std::string sub11;     // subMatch(1, 1)
    int groups;            // subMatchCount()
};

class RegexMatchTable : public testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatchTable, ExecuteAndQuestions) {
    const MatchCase& c = GetParam();
    RegexMatcher re;
    EXPECT_EQ(re.execute(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global, c.quoteMarker), c.ok);
    EXPECT_EQ(re.matchCount(), c.count);
    EXPECT_EQ(re.matchText(1), c.first);
    EXPECT_EQ(re.subMatch(1, 1), c.sub11);
    EXPECT_EQ(re.subMatchCount(), c.groups);
}

const std::string kMetaPage =
    "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=\"utf-8\">\n</head>";

// A pattern that compiles but matches nothing still returns true; only an invalid pattern returns
// false. In MetaCharset the optional class swallows the quote before utf-8. With the quote-marker
// flag on, the marker bytes in the pattern match a double quote; with it off, the same bytes match
// literally. \w matches ASCII only. Empty matches still advance, so "a*" over "baaa" matches empty
// at 0, "aaa" at 1 and empty at 4. A trailing incomplete multi-byte sequence does not make execute
// fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatchTable,
    testing::Values(
        MatchCase{"MetaCharset", kCharsetPattern, kMetaPage, false, true, true, false, true, 1,
                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=\"utf-8", "utf-8", 1},
        MatchCase{"IgnoreCaseByDefault", kCharsetPattern, "<META charset=GBK>", false, true, true, false, true, 1,
                  "<META charset=GBK", "GBK", 1},
        MatchCase{"CaseSensitive", kCharsetPattern, "<META CHARSET=GBK>", true, true, true, false, true, 0, "", "", 0},
        MatchCase{"NoMatchIsTrue", "x(y)", "abc", false, true, true, false, true, 0, "", "", 0},
        MatchCase{"InvalidPattern", "a(b", "ab", false, true, true, false, false, 0, "", "", 0},
        MatchCase{"QuoteMarkerOn", "=#\xE5\xBC\x95\xE5\x8F\xB7(\\w+)", "a=\"x1\"", false, true, true, true, true, 1,
                  "=\"x1", "x1", 1},
        MatchCase{"QuoteMarkerOffIsLiteral", "=#\xE5\xBC\x95\xE5\x8F\xB7(\\w+)",
                  "a=#\xE5\xBC\x95\xE5\x8F\xB7z \"q", false, true, true, false, true, 1,
                  "=#\xE5\xBC\x95\xE5\x8F\xB7z", "z", 1},
        MatchCase{"DotStopsAtLineFeed", "a.b", "a\nb", false, true, true, false, true, 0, "", "", 0},
        MatchCase{"GlobalCollectsAll", "(\\d)", "1a2b3", false, true, true, false, true, 3, "1", "1", 1},
        MatchCase{"NotGlobalTakesFirst", "(\\d)", "1a2b3", false, true, false, false, true, 1, "1", "1", 1},
        MatchCase{"MultilineAnchors", "^(\\w)", "ab\ncd", false, true, true, false, true, 2, "a", "a", 1},
        MatchCase{"SingleLineAnchors", "^(\\w)", "ab\ncd", false, false, true, false, true, 1, "a", "a", 1},
        MatchCase{"DollarOnlyAtEnd", "b$", "ab\n", false, false, true, false, true, 0, "", "", 0},
        MatchCase{"UnsetGroupIsEmpty", "(x)?y", "y", false, true, true, false, true, 1, "y", "", 1},
        MatchCase{"WordIsAscii", "\\w+", "\xE4\xB8\xAD" "ab", false, true, true, false, true, 1, "ab", "", 0},
        MatchCase{"EmptyMatchesAdvance", "a*", "baaa", false, true, true, false, true, 3, "", "", 0},
        // A page prefix cut in the middle of a character (the last byte of 中 missing).
        MatchCase{"CutLastCharacter", kCharsetPattern, "<meta charset=utf-8>\xE4\xB8", false, true, true, false,
                  true, 1, "<meta charset=utf-8", "utf-8", 1}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// The failed execute discards the earlier pattern and matches. Every later question therefore
// answers empty or zero instead of the previous result.
TEST(RegexMatcher, AfterAnInvalidPatternEverythingIsEmpty) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute("(a)", "a"));
    EXPECT_EQ(re.matchCount(), 1);
    EXPECT_FALSE(re.execute("(a", "a"));
    EXPECT_EQ(re.getPattern(), "");
    EXPECT_EQ(re.replace("x"), "");
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.matchText(1), "");
    EXPECT_EQ(re.subMatch(1, 1), "");
    EXPECT_EQ(re.subMatchCount(), 0);
}

// Indices are 1-based, so 0 and anything above the count give empty. An optional group that took
// no part in the match (group 2 here) also reads as empty.
TEST(RegexMatcher, OutOfRangeQuestionsGiveEmpty) {
    RegexMatcher fresh;
    EXPECT_EQ(fresh.matchCount(), 0);
    EXPECT_EQ(fresh.matchText(1), "");
    EXPECT_EQ(fresh.getPattern(), "");
    RegexMatcher re;
    ASSERT_TRUE(re.execute("(a)(b)?", "a"));
    EXPECT_EQ(re.matchText(0), "");
    EXPECT_EQ(re.matchText(2), "");
    EXPECT_EQ(re.subMatch(1, 0), "");
    EXPECT_EQ(re.subMatch(1, 3), "");
    EXPECT_EQ(re.subMatch(2, 1), "");
}

// Positions count bytes from the start of the subject, so the six leading non-ASCII bytes count as
// six. "k=v1" starts at 7, its group at 9, and "k=v2" at 12. A match index out of range sets the
// position to -1.
TEST(RegexMatcher, PositionsAreByteOffsets) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute("k=(\\w+)", "\xE4\xB8\xAD\xE6\x96\x87 k=v1 k=v2"));
    int pos = -5;
    EXPECT_EQ(re.matchText(2, &pos), "k=v2");
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(re.subMatch(1, 1, &pos), "v1");
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(re.matchText(3, &pos), "");
    EXPECT_EQ(pos, -1);
}

struct ReplaceCase {
    std::string pattern;
    std::string subject;
    bool global;
    std::string replacement;
    std::string expected;
};

class RegexReplaceTable : public testing::TestWithParam<ReplaceCase> {};

// Runs case-insensitive and multiline, with the row's global flag, before replacing.
TEST_P(RegexReplaceTable, Replace) {
    const ReplaceCase& c = GetParam();
    RegexMatcher re;
    ASSERT_TRUE(re.execute(c.pattern, c.subject, false, true, c.global));
    EXPECT_EQ(re.replace(c.replacement), c.expected);
}

// $n and $nn insert groups, $& inserts the match, and $` and $' insert the text before and after
// it. $$ stays as two dollars. $0, a group number above the count, $x and a trailing $ are copied
// literally, and an unset group gives empty. With one group, $10 reads as $1 followed by "0"; with
// ten groups it is group 10. Without global only the first match is replaced, and no match leaves
// the subject unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexReplaceTable,
    testing::Values(ReplaceCase{"(\\w)(\\d)", "a1 b2", true, "$2$1", "1a 2b"},
                    ReplaceCase{"(\\w)(\\d)", "a1 b2", false, "$2$1", "1a b2"},
                    ReplaceCase{"o", "foo", true, "[$&]", "f[o][o]"},
                    ReplaceCase{"o", "foo", true, "$$", "f$$"},
                    ReplaceCase{"b", "abc", true, "<$`|$'>", "a<a|c>c"},
                    ReplaceCase{"(a)", "a", true, "$2$0$x$", "$2$0$x$"},
                    ReplaceCase{"(a)(b)?", "a", true, "[$2]", "[]"},
                    ReplaceCase{"(a)", "a", true, "$10", "a0"},
                    ReplaceCase{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", true, "$10$1", "ja"},
                    ReplaceCase{"x", "abc", true, "y", "abc"},
                    ReplaceCase{"a", "aaa", true, "", ""}));

// The copy keeps its own pattern and matches, so a later execute on the original does not reach
// it.
TEST(RegexMatcher, CopyKeepsItsResultWhenTheOriginalRunsAgain) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute("(\\d+)", "id 42"));
    RegexMatcher copy(re);
    ASSERT_TRUE(re.execute("(\\w+)", "zz"));
    EXPECT_EQ(copy.subMatch(1, 1), "42");
    EXPECT_EQ(copy.getPattern(), "(\\d+)");
    EXPECT_EQ(re.subMatch(1, 1), "zz");
}

// Nested quantifiers over forty a's followed by "!" backtrack exponentially. execute stops at its
// limit, returns false and keeps no matches.
TEST(RegexMatcher, CatastrophicPatternStopsAtTheLimit) {
    RegexMatcher re;
    std::string subject(40, 'a');
    subject += '!';
    EXPECT_FALSE(re.execute("^(a+)+$", subject));
    EXPECT_EQ(re.matchCount(), 0);
}

}  // namespace
