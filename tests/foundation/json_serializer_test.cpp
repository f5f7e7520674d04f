/*
 * Tests the JsonDocument serializer. Each test builds or parses its own document and checks the
 * text toJson gives. The checks cover compact and pretty forms, string escaping under a flag,
 * number formatting, paths that name nothing, and cleared values.
 */
#include <gtest/gtest.h>

#include "foundation/json.h"

namespace {

// Builds {"a":[1,"x",true,null],"b":{"c":2}}. An appendElement with no arguments leaves a null
// element, and the dotted path "b.c" creates the object b on the way.
JsonDocument sample() {
    JsonDocument doc;
    doc.create();
    JsonNode a = doc.addMember("", "a", kJsonArray);
    a.appendElement("", kJsonInt64).setInt32("", 1);
    a.appendElement().setString("", "x");
    a.appendElement().setBool("", true);
    a.appendElement();
    doc.setInt32("b.c", 2);
    return doc;
}

TEST(JsonSerializer, CompactAndPretty) {
    JsonDocument doc = sample();
    EXPECT_EQ(doc.toJson(), R"({"a":[1,"x",true,null],"b":{"c":2}})");
    // Pretty output uses CRLF line ends and one tab per level. Arrays stay on one line; only
    // objects are broken across lines.
    EXPECT_EQ(doc.toJson("", true), "{\r\n\t\"a\":[1,\"x\",true,null],\r\n\t\"b\":{\r\n\t\t\"c\":2\r\n\t}\r\n}");
    EXPECT_EQ(doc.toJsonW(), ansiToUtf16(doc.toJson()));
}

TEST(JsonSerializer, EmptyContainers) {
    JsonDocument doc;
    doc.create();
    EXPECT_EQ(doc.toJson(), "{}");
    EXPECT_EQ(doc.toJson("", true), "{\r\n}");
    doc.makeArray();
    EXPECT_EQ(doc.toJson(), "[]");
    // An empty array prints "[]" in both forms. An empty object in pretty form still gets a line
    // break before its closing brace.
    EXPECT_EQ(doc.toJson("", true), "[]");
    ASSERT_TRUE(doc.parse(R"([{"a":{}}])"));
    // The enclosing array counts as a level even though it is not broken. So the object's key gets
    // two tabs, the inner empty object closes at two tabs, and the outer object closes at one.
    EXPECT_EQ(doc.toJson("", true), "[{\r\n\t\t\"a\":{\r\n\t\t}\r\n\t}]");
}

struct EscapeCase {
    std::string value;
    bool escape;
    std::string written;
};

class JsonEscapeTable : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTable, StringValue) {
    JsonDocument doc;
    doc.create();
    doc.setString("s", GetParam().value);
    EXPECT_EQ(doc.toJson("s", false, GetParam().escape), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscapeTable,
                         testing::Values(EscapeCase{"a/b\t\"", true, R"("a\/b\t\"")"},
                                         EscapeCase{"\\\b\f\r\n", true, R"("\\\b\f\r\n")"},
                                         // A line feed without its CR reads back as itself.
                                         EscapeCase{"a\nb\n\r", true, R"("a\u000ab\u000a\r")"},
                                         EscapeCase{"\x01 \xE4\xB8\xAD", true, "\"\x01 \xE4\xB8\xAD\""},
                                         EscapeCase{"say \"hi\"", false, "\"say \"hi\"\""},
                                         EscapeCase{"", true, "\"\""}));

TEST(JsonSerializer, NumbersAndMissingPaths) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"n":1.50,"k":{"x\"y":1}})"));
    // A parsed number keeps its source text, so 1.50 is written back with its trailing zero. A key
    // holding an escaped quote is escaped again on output.
    EXPECT_EQ(doc.toJson("n"), "1.50");
    EXPECT_EQ(doc.toJson("k"), R"({"x\"y":1})");
    doc.setDouble("d", 2.5);
    doc.setDouble("big", 1e20);
    doc.setDouble("third", 1.0 / 3);
    doc.setInt64("i", -9223372036854775807LL - 1);
    EXPECT_EQ(doc.toJson("d"), "2.5");
    // A set double is written with at most 13 significant digits: 1/3 gives thirteen threes after
    // "0.", and 1e20 switches to exponent form. The most negative int64 prints in full.
    EXPECT_EQ(doc.toJson("big"), "1e+20");
    EXPECT_EQ(doc.toJson("third"), "0.3333333333333");
    EXPECT_EQ(doc.toJson("i"), "-9223372036854775808");
    EXPECT_EQ(doc.toJson("missing"), "");
    // A path that names nothing gives an empty string, and the wide form gives empty bytes.
    EXPECT_EQ(doc.toJsonW(textToUtf16("missing")), Bytes{});
}

TEST(JsonSerializer, ClearedNumberWritesValidJson) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":12,"b":1.5,"c":true})"));
    doc.clearValue("a");
    doc.clearValue("b");
    doc.clearValue("c");
    // Clearing writes a zero value of the same kind (0 for numbers, false for a bool), so the
    // output parses again. getText reports "0" while rawText is empty, so the cleared node keeps
    // no source text.
    EXPECT_EQ(doc.toJson(), R"({"a":0,"b":0,"c":false})");
    JsonDocument again;
    EXPECT_TRUE(again.parse(doc.toJson()));
    EXPECT_EQ(doc.getText("a"), "0");
    EXPECT_EQ(doc.rawText("a"), "");
}

}  // namespace
