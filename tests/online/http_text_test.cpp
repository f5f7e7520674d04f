/*
 * Checks the header, URL and cookie text helpers against fixed input and output tables: header
 * blocks are normalised and searched, strings are split around marks, URLs are cut into host, port
 * and path, and cookie lists are merged and deduplicated. Table rows stream their input into the
 * failure message, so a failing row can be found without a debugger.
 */
#include <gtest/gtest.h>

#include "online/http_text.h"

TEST(HeaderText, NormalizeDropsLinesWithoutColonAndCapitalisesNameParts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"content-type: a\r\nno colon here\r\nx-my-header:v\r\n", "Content-Type: a\r\nX-My-Header:v"},
        {"user-agent: Some-thing lower", "User-Agent: Some-thing lower"},
        {"", ""},
        {"\r\n\r\n", ""},
        {"a:b:c", "A:b:c"},
    };
    // Only lines holding a colon are kept, and the first letter of each dash-separated part of the
    // name is upper-cased while the value keeps its case ("a:b:c" becomes "A:b:c"). The trailing
    // line break is dropped, so a block made only of blank lines becomes empty.
    for (const auto& c : cases) EXPECT_EQ(normalizeHeaderBlock(c.in), c.out) << c.in;
}

TEST(HeaderText, FindHeaderValueLooksOnlyAtTheFirstLineStartingWithTheName) {
    EXPECT_EQ(findHeaderValue("A: 1\r\nConnection: keep-alive\r\n", "Connection"), "keep-alive");
    // The first line starts with the name but has no colon, and the result is empty even though a
    // later line matches, so the search ends at the first line that begins with the name.
    EXPECT_EQ(findHeaderValue("ConnectionX\r\nConnection: close", "Connection"), "");
    EXPECT_EQ(findHeaderValue("Other: 1", "Connection"), "");
}

TEST(HeaderText, MarksSplitForwardAndBackward) {
    // By default the text after the last mark is returned and -1 picks the first mark. A mark that
    // is absent gives empty text.
    EXPECT_EQ(textAfterMark("a,b,c", ","), "c");
    EXPECT_EQ(textAfterMark("a,b,c", ",", -1), "b,c");
    EXPECT_EQ(textAfterMark("a,b,c", ";"), "");
    EXPECT_EQ(textAfterMark("aXbxc", "x", 0, true), "c");
    // The defaults are mirrored here: by default the text left of the first mark is returned and
    // -1 picks the last one, so "a: b: c" gives "a: b".
    EXPECT_EQ(textLeftOfMark("Set-Cookie: a=1; b: 2", ": "), "Set-Cookie");
    EXPECT_EQ(textLeftOfMark("a: b: c", ": ", -1), "a: b");
    EXPECT_EQ(textLeftOfMark("abc", ": "), "");
    // Spaces and tabs around the value are trimmed.
    EXPECT_EQ(valueAfterColon("Name:  value \t"), "value");
    EXPECT_EQ(valueAfterColon("no colon"), "");
}

TEST(UrlText, HostPortAndPathFollowTheModuleRules) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://Example.COM:8080/A/b?Q=1", "example.com", 8080, "/A/b?Q=1"},
        {"HTTPS://Example.com", "example.com", 443, "/"},
        {"example.com/x", "example.com", 80, "/x"},
        {"http://t/path", "t", 80, "/path"},
        {"http://h.example/?next=http://evil.example/", "h.example", 80, "/?next=http://evil.example/"},
        {"http://h.example?q=1", "h.example", 80, "/?q=1"},
        {"http://[::1]:3000/p", "[::1]", 3000, "/p"},
    };
    // Scheme and host are matched in any case and the host is lower-cased, while the path keeps
    // its case. A missing scheme means port 80 and https means 443. An empty path becomes "/", a
    // query right after the host gets a "/" in front, a URL inside the query is not taken as the
    // host, and a bracketed IPv6 host keeps its brackets.
    for (const auto& c : cases) {
        EXPECT_EQ(hostOfUrl(c.url), c.host) << c.url;
        EXPECT_EQ(portOfUrl(c.url), c.port) << c.url;
        EXPECT_EQ(pathOfUrl(c.url), c.path) << c.url;
    }
    // With the second argument true, the port stays on the host.
    EXPECT_EQ(hostOfUrl("http://a.b:81/", true), "a.b:81");
}

TEST(CookieText, MergeLetsReceivedValuesWinAndDropsDeleted) {
    struct Case {
        const char* sent;
        const char* received;
        const char* merged;
    } cases[] = {
        {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
        {"a=1; b=2", "a=deleted", "b=2"},
        {"a=0; c=3", "a=1; b=2", "a=1; b=2; c=3"},
        {"a=1;", "", "a=1"},
        {" x=1; x=1 ", "", "x=1"},
        {"", "", ""},
    };
    // Received entries come first in their own order, followed by the sent entries whose names
    // were not received. A received value of "deleted" removes that name. Blanks, trailing
    // semicolons and repeated entries are dropped, and two empty inputs give empty text.
    for (const auto& c : cases) EXPECT_EQ(mergeCookies(c.sent, c.received), c.merged) << c.sent << " + " << c.received;
}

TEST(CookieText, EntryHelpers) {
    // The name is trimmed of blanks on both sides, and an entry without "=" is all name.
    EXPECT_EQ(cookieName(" MUSIC_U = abc "), "MUSIC_U");
    EXPECT_EQ(cookieName("flag"), "flag");
    EXPECT_TRUE(cookieListHasName({"a=1", "b=2"}, "b"));
    // Name matching is case-sensitive.
    EXPECT_FALSE(cookieListHasName({"a=1", "B=2"}, "b"));
    EXPECT_EQ(removeDuplicateEntries("a; b; a; c; b", "; "), "a; b; c");
    // Positions count from 1, and -1 means the entry is absent.
    EXPECT_EQ(indexOfEntry({"x", "y"}, "y"), 2);
    EXPECT_EQ(indexOfEntry({"x", "y"}, "z"), -1);
}
