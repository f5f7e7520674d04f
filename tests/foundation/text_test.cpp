#include <gtest/gtest.h>

#include "foundation/text.h"

namespace {

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

const std::string kZhong = "\xE4\xB8\xAD";  // 中 in UTF-8

TEST(TextConversion, EmptyInputsAndTerminators) {
    EXPECT_EQ(textToUtf16(""), Bytes{});
    EXPECT_EQ(ansiToUtf16(""), B({0, 0}));
    EXPECT_EQ(textToUtf16("A"), B({0x41, 0, 0, 0}));
    EXPECT_EQ(ansiToUtf16("A"), B({0x41, 0, 0, 0}));
    EXPECT_EQ(codePageToUtf16({}, kCodePageUtf8), Bytes{});
    EXPECT_EQ(utf16ToCodePage({}, kCodePageUtf8), Bytes{});
    EXPECT_EQ(textToUtf8(""), Bytes{});
    EXPECT_EQ(utf16ToText({}), "");
    EXPECT_EQ(utf8ToText({}), "");
    EXPECT_EQ(utf8ToProgramText({}), "");
    EXPECT_EQ(utf16ToProgramText({}), "");
}

TEST(TextConversion, WhereEachConversionStops) {
    // codePageToUtf16 stops at the first NUL byte.
    EXPECT_EQ(codePageToUtf16(B({0x61, 0, 0x62}), kCodePageUtf8), B({0x61, 0, 0, 0}));
    // utf16ToCodePage stops at the first NUL unit and has no terminator.
    EXPECT_EQ(utf16ToCodePage(B({0x61, 0, 0, 0, 0x62, 0}), kCodePageUtf8), B({0x61}));
    // utf16ToText converts all and cuts at the first NUL; an odd last byte is ignored.
    EXPECT_EQ(utf16ToText(B({0x61, 0, 0, 0, 0x62, 0})), "a");
    EXPECT_EQ(utf16ToText(B({0x61, 0, 0x62})), "a");
    // utf8ToText converts the whole input and cuts at the first NUL.
    EXPECT_EQ(utf8ToText(B({0x61, 0x62, 0, 0x63})), "ab");
    EXPECT_EQ(utf8ToProgramText(B({0x61, 0, 0x63})), "a");
}

TEST(TextConversion, ChineseRoundTrips) {
    EXPECT_EQ(textToUtf8(kZhong), B({0xE4, 0xB8, 0xAD}));
    EXPECT_EQ(textToUtf16(kZhong), B({0x2D, 0x4E, 0, 0}));
    EXPECT_EQ(utf16ToProgramText(B({0x2D, 0x4E, 0, 0})), kZhong);
    // GBK at the edges: 中 is D6 D0.
    EXPECT_EQ(utf16ToCodePage(textToUtf16(kZhong), kCodePageGbk), B({0xD6, 0xD0}));
    EXPECT_EQ(codePageToUtf16(B({0xD6, 0xD0}), kCodePageGbk), B({0x2D, 0x4E, 0, 0}));
    EXPECT_EQ(utf8ToGbk(kZhong + "a"), "\xD6\xD0" "a");
    EXPECT_EQ(gbkToUtf8("\xD6\xD0" "a"), kZhong + "a");
}

TEST(TextConversion, CharactersOutsideGbkAreSubstitutedNotCut) {
    // A character GBK cannot hold (an emoji) is replaced, and the rest survives.
    std::string text = "a\xF0\x9F\x8E\xB5" "b" + kZhong;
    EXPECT_EQ(utf8ToGbk(text), "a?b\xD6\xD0");
    // Program text is UTF-8: the manifest decoding keeps every character.
    EXPECT_EQ(utf8ToText(toBytes(text)), text);
    EXPECT_EQ(utf8ToProgramText(toBytes(text)), text);
}

struct InvalidCase {
    const char* name;
    Bytes input;
    int codePage;
    std::string expected;  // program text after the round trip
};

TEST(TextConversion, InvalidInputIsSubstituted) {
    const std::string fffd = "\xEF\xBF\xBD";
    const InvalidCase cases[] = {
        {"lone continuation", B({0x61, 0x80, 0x62}), kCodePageUtf8, "a" + fffd + "b"},
        {"cut sequence at end", B({0x61, 0xE4, 0xB8}), kCodePageUtf8, "a" + fffd},
        {"overlong", B({0xC0, 0xAF, 0x61}), kCodePageUtf8, fffd + fffd + "a"},
        {"surrogate encoded", B({0xED, 0xA0, 0x80}), kCodePageUtf8, fffd + fffd + fffd},
        {"gbk cut lead byte", B({0x61, 0xD6}), kCodePageGbk, "a" + fffd},
        {"gbk bad trail", B({0xD6, 0x20, 0x62}), kCodePageGbk, fffd + " b"},
    };
    for (const auto& c : cases) {
        Bytes wide = codePageToUtf16(c.input, c.codePage);
        EXPECT_EQ(utf16ToProgramText(wide), c.expected) << c.name;
    }
}

TEST(TextConversion, LoneSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(utf16ToProgramText(B({0x00, 0xD8, 0x61, 0x00})), "\xEF\xBF\xBD" "a");
    // A valid pair is one character.
    EXPECT_EQ(utf16ToProgramText(B({0x3C, 0xD8, 0xB5, 0xDF})), "\xF0\x9F\x8E\xB5");
}

TEST(TextConversion, WideStringToBytes) {
    EXPECT_EQ(wideStringToBytes(nullptr), Bytes{});
    EXPECT_EQ(wideStringToBytes(u""), Bytes{});
    EXPECT_EQ(wideStringToBytes(u"ab"), B({0x61, 0, 0x62, 0, 0, 0}));
}

TEST(TextConversion, GbkByteLengthCountsGbkNotUtf8) {
    const struct {
        std::string text;
        std::size_t bytes;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {kZhong, 2},
        {"a" + kZhong + kZhong, 5},
        {"\xF0\x9F\x8E\xB5", 1},  // outside GBK: one substitution byte
    };
    for (const auto& c : cases) EXPECT_EQ(gbkByteLength(c.text), c.bytes) << c.text;
}

}  // namespace
