/*
 * Table-driven checks of the string, time and system helpers in foundation/utilities.h: text
 * between markers, replacing, durations, padding, URL encoding, file names, millisecond
 * timestamps, date text, the kernel version and decimal ids. The ZoneTest fixture switches the
 * process time zone through TZ and restores the default in TearDown, so tests that read local time
 * leave no zone behind for later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/utilities.h"

namespace {

// from is a 1-based start position: in the [ID] case, position 5 lies past the first "[ID]", so
// the second value "2" is found. A missing start or end marker gives empty text, and ignoreCase
// decides whether "<a>" matches "<A>". The JSON case shows that "#引号" in a marker matches a double
// quote in the text.
TEST(TextBetween, Table) {
    const struct {
        const char* text;
        const char* start;
        const char* end;
        int from;
        bool ignoreCase;
        const char* expected;
    } cases[] = {
        {"<a>x</a>y", "<a>", "</a>", 1, false, "x"},
        {"<a>x", "<a>", "</a>", 1, false, ""},
        {"x</a>", "<a>", "</a>", 1, false, ""},
        {"<a></a>", "<a>", "</a>", 1, false, ""},
        {R"({"url":"http://h/a.mp3","br":1})", "#引号url#引号:#引号", "#引号,", 1, false, "http://h/a.mp3"},
        {"[ID]1[/ID] [ID]2[/ID]", "[ID]", "[/ID]", 5, false, "2"},
        {"<A>x</A>", "<a>", "</a>", 1, true, "x"},
        {"<A>x</A>", "<a>", "</a>", 1, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textBetween(c.text, c.start, c.end, c.from, c.ignoreCase), c.expected) << c.text;
}

// Matches are taken left to right and never overlap, so in "aaa" only the first "aa" becomes "b",
// leaving "ba".
TEST(ReplaceAll, Table) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},  // occurrences do not overlap
        {"a#引号b", "#引号", "\"", "a\"b"},
        {"abc", "", "x", "abc"},   // an empty search text changes nothing
        {"abc", "z", "x", "abc"},
        {"", "a", "x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

// Milliseconds are cut to whole seconds, so 59999 is "00:59". Hours appear only from one hour up:
// 3725000 ms is 1 h 2 min 5 s, "01:02:05". The hour field is not capped, so 360000000 ms is
// "100:00:00". Small negatives cut to zero seconds, while -1500 shows as "00:-1".
TEST(FormatDuration, Table) {
    const struct {
        std::int64_t ms;
        const char* expected;
    } cases[] = {
        {0, "00:00"},        {65000, "01:05"},        {59999, "00:59"},         {3725000, "01:02:05"},
        {360000000, "100:00:00"}, {-1, "00:00"},     {-2, "00:00"},            {-1500, "00:-1"},
        {3600000, "01:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.ms), c.expected) << c.ms;
}

// Pads on the left up to the width and never shortens a longer text.
TEST(ZeroPad, PadsOnlyShortTexts) {
    EXPECT_EQ(zeroPad("5", 3), "005");
    EXPECT_EQ(zeroPad("1234", 3), "1234");
    EXPECT_EQ(zeroPad("", 2), "00");
}

// By default every byte is percent-encoded and only a space becomes '+'. With the second argument
// true, letters, '-', '.' and '_' are kept but '~' is still encoded. With the third argument
// false, the text is encoded as its GBK bytes D6 D0 rather than UTF-8. A NUL byte gives no output,
// and the byte after it is still encoded.
TEST(UrlEncode, EveryByteButSpace) {
    EXPECT_EQ(urlEncode("abc d"), "%61%62%63+%64");
    EXPECT_EQ(urlEncode("中"), "%E4%B8%AD");
    EXPECT_EQ(urlEncode("中", false, false), "%D6%D0");
    EXPECT_EQ(urlEncode("a-b.c_d~", true), "a-b.c_d%7E");
    EXPECT_EQ(urlEncodeBytes(Bytes{'a', 0, 'b'}, true), "ab");
    EXPECT_EQ(urlEncode("&=?/", true), "%26%3D%3F%2F");
}

// The name is the text after the last '/', so a trailing slash gives empty text. Without the
// extension it is cut at the last dot, which keeps "a.b" from "a.b.mp3". A dot in a directory is
// no extension, and neither is a part after a dot that holds a space.
TEST(FileNames, Table) {
    const struct {
        const char* path;
        bool withExt;
        const char* expected;
    } cases[] = {
        {"/music/a.b.mp3", false, "a.b"}, {"/music/a.b.mp3", true, "a.b.mp3"}, {"/music/", false, ""},
        {"song", false, "song"},          {"/a/song.flac", false, "song"},      {"/a/b c.mp3", true, "b c.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileNameOfPath(c.path, c.withExt), c.expected) << c.path;
    EXPECT_EQ(fileExtensionOf("a.b.mp3"), ".mp3");
    EXPECT_EQ(fileExtensionOf("noext"), "");
    EXPECT_EQ(fileExtensionOf("/x.y/noext"), "");
    EXPECT_EQ(fileExtensionOf("a. b"), "");
}

// tzset must follow each change to TZ so the C time functions read the new zone before the next
// call.
class ZoneTest : public ::testing::Test {
protected:
    void setZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

// Builds an instant from whole seconds plus milliseconds since the epoch.
std::chrono::system_clock::time_point utc(std::int64_t seconds, int ms) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(ms));
}

TEST_F(ZoneTest, TimestampIsLocalWallClockFromEightOClock) {
    // 2020-01-01 08:00:00.045 on the wall clock of a machine in UTC+8.
    setZone("Asia/Shanghai");
    // At instant 1577836800 the wall clock in UTC+8 reads 08:00, and the text gives back those
    // seconds with the 045 milliseconds added.
    EXPECT_EQ(timestampMsAt(utc(1577836800, 45)), "1577836800045");
    // The same wall clock in UTC is a different instant but the same text.
    setZone("UTC");
    // 1577865600 is 28800 s (eight hours) later; in UTC its wall clock also reads 08:00, so the
    // digits match. The text follows the wall clock, not the instant.
    EXPECT_EQ(timestampMsAt(utc(1577865600, 45)), "1577836800045");
    // A current timestamp in milliseconds has 13 digits.
    EXPECT_EQ(timestampMs().size(), 13u);
}

TEST_F(ZoneTest, EpochToDateText) {
    setZone("UTC");
    setenv("LC_ALL", "C.UTF-8", 1);
    // Ten characters count seconds from 08:00 and show that wall time.
    EXPECT_EQ(epochToDateText("1577836800"), "2020-01-01 08:00:00");
    // Anything else is milliseconds shown in local time.
    EXPECT_EQ(epochToDateText("1577836800000"), "2020-01-01 00:00:00");
    setZone("Asia/Shanghai");
    EXPECT_EQ(epochToDateText("1577836800000"), "2020-01-01 08:00:00");
    // The ten-digit seconds form gives 08:00 in both zones, so it does not depend on the local
    // zone; only the millisecond form moves with it.
    EXPECT_EQ(epochToDateText("1577836800"), "2020-01-01 08:00:00");
    unsetenv("LC_ALL");
}

// The packed version holds the major number in the high byte and the minor in the low byte, so
// 5.15 would be 0x050F. Being above 0x05FF needs a major of at least 6. initOsVersionModule also
// sets the global code page to UTF-8.
TEST(OsVersion, ReadsTheRunningKernel) {
    OsVersion v = readOsVersion();
    ASSERT_TRUE(v.ok);
    EXPECT_GE(v.major, 2);
    initOsVersionModule();
    EXPECT_EQ(osVersion, static_cast<std::uint16_t>((v.major << 8) | v.minor));
    EXPECT_GT(osVersion, 0x05FF);
    EXPECT_EQ(codePage, kCodePageUtf8);
}

// Only non-empty runs of ASCII digits pass. Path characters, a sign, full-width digits and the
// 21-digit case are all rejected.
TEST(Ids, OnlyDecimalDigits) {
    const struct {
        const char* id;
        bool ok;
    } cases[] = {{"1234", true}, {"", false}, {"12a", false}, {"../1", false}, {"1/2", false},
                 {"-1", false},  {"１２", false}, {"123456789012345678901", false}};
    for (const auto& c : cases) EXPECT_EQ(isDecimalId(c.id), c.ok) << c.id;
}

}  // namespace
