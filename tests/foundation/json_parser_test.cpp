/*
 * Checks the text parser against a table of inputs, each with the code, position and compact
 * output it must give. Further tests cover how numbers and strings are typed, the UTF-16 entry
 * point, failure behaviour and the running time on one large scalar. A second group runs
 * parseJsonText and parseJsonTextFullScan on chosen and on random texts and requires the same
 * code, position and output from both. It also parses over pool memory left dirty by earlier
 * documents, and texts several MiB long. The last test checks that keys differing in one byte
 * never share a member.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/json_parser.h"

namespace {

// name becomes the test's name, options go straight to parse, and code and position are what parse
// must report.
struct ParseCase {
    const char* name;
    std::string input;
    int options;
    int code;
    int position;
    std::string compact;  // toJson of the document afterwards
};

class JsonParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTable, CodePositionAndOutput) {
    const ParseCase& c = GetParam();
    JsonDocument doc;
    // Both outputs start at 99, so the test shows parse writes them even on success, where both
    // become 0.
    int code = 99, position = 99;
    // parse returns true exactly when the reported code is 0.
    EXPECT_EQ(doc.parse(c.input, c.options, &code, &position), c.code == 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(doc.toJson(), c.compact);
}

INSTANTIATE_TEST_SUITE_P(
    Lenient, JsonParseTable,
    testing::Values(
        ParseCase{"UnquotedAndSingleQuoted", "{a:1,'b':'x'}", 1, 0, 0, R"({"a":1,"b":"x"})"},
        ParseCase{"NoCommaAfterNestedObject", R"({"a":{}"b":2})", 1, 0, 0, R"({"a":{},"b":2})"},
        ParseCase{"NoCommaAfterScalar", R"({"a":1 "b":2})", 1, -6, 5, "{}"},
        ParseCase{"EmptyElementsAndTrailingComma", "[1,,2,]", 1, 0, 0, "[1,2]"},
        ParseCase{"OnlyAComma", "[,]", 1, 0, 0, "[]"},
        ParseCase{"TrailingCommaInObject", R"({"a":1,})", 1, 0, 0, R"({"a":1})"},
        ParseCase{"EmptyMember", R"({"a":1,,"b":2})", 1, -6, 0, "{}"},
        ParseCase{"ObjectsInArray", "[{},{}]", 1, 0, 0, "[{},{}]"},
        ParseCase{"ObjectsInArrayWithoutComma", "[{}{}]", 1, -4, 3, "[]"},
        ParseCase{"BlankShortensToken", "[1 2]", 1, 0, 0, "[1 ]"},
        ParseCase{"EscapedQuote", R"(["a\"b"])", 1, 0, 0, R"(["a\"b"])"},
        ParseCase{"UnicodeEscape", R"(["a\u0041"])", 1, 0, 0, R"(["aA"])"},
        ParseCase{"NulEscapeDropped", R"(["x\u0000y"])", 1, 0, 0, R"(["xy"])"},
        ParseCase{"UnicodeEscapeKeptWhenOff", R"(["\u0041"])", 0, 0, 0, R"(["\\u0041"])"},
        ParseCase{"SurrogatePairEscape", R"(["\ud83c\udfb5"])", 1, 0, 0, "[\"\xF0\x9F\x8E\xB5\"]"},
        ParseCase{"NewlineBecomesCrLf", R"(["line\nnext"])", 1, 0, 0, R"(["line\r\nnext"])"},
        ParseCase{"CrThenNewlineStaysCrLf", R"(["\r\n"])", 1, 0, 0, R"(["\r\n"])"},
        ParseCase{"NumberKeepsText", R"({"n":1.50,"m":-0,"k":1E+2})", 1, 0, 0, R"({"n":1.50,"m":-0,"k":1E+2})"},
        ParseCase{"LastDuplicateWins", R"({"a":1,"b":0,"a":2})", 1, 0, 0, R"({"a":2,"b":0})"},
        ParseCase{"OtherQuoteInKey", R"({"it's":1})", 1, 0, 0, R"({"it's":1})"},
        ParseCase{"TextAfterQuotedKey", R"({"a"b:1})", 1, -4, 4, "{}"},
        ParseCase{"QuoteAfterKeyText", R"({a"b":1})", 1, -4, 3, "{}"},
        ParseCase{"OpenContainerAtEnd", R"({"a":1)", 1, -5, 7, "{}"},
        ParseCase{"OpenQuoteAtEnd", R"({"a":"x})", 1, -7, 2, "{}"},
        ParseCase{"OpenQuoteInArray", R"([1,"x])", 1, -7, 3, "[]"},
        ParseCase{"KeyWithoutValue", R"({"a":})", 1, -6, 5, "{}"},
        ParseCase{"MissingKey", "{:1}", 1, -4, 1, "{}"},
        ParseCase{"EmptyQuotedKey", R"({"":0,"":{"":[]}})", 1, 0, 0, R"({"":{"":[]}})"},
        ParseCase{"EmptyQuotedKeyWithoutValue", R"({"":})", 1, -6, 4, "{}"},
        ParseCase{"ContainerWhereKeyExpected", "{{", 1, -4, 1, "{}"},
        ParseCase{"BadToken", "[1,nul]", 1, -6, 3, "[]"},
        ParseCase{"BraceAfterTokenText", "[1{}]", 1, -6, 1, "[]"},
        ParseCase{"PositionCountsUtf16Units", "[\"\xE4\xB8\xAD\",x]", 1, -6, 5, "[]"},
        ParseCase{"PositionAfterSupplementary", "[\"\xF0\x9F\x8E\xB5\",x]", 1, -6, 6, "[]"},
        ParseCase{"TopLevelInt", "42", 1, 0, 0, "42"},
        ParseCase{"TopLevelIgnored", "42", 2, 0, 0, "{}"},
        ParseCase{"TopLevelString", R"("a{b")", 1, 0, 0, R"("a{b")"},
        ParseCase{"TopLevelAfterContainer", "[1]x", 1, -6, 0, "[]"},
        ParseCase{"SecondTopLevelObjectMerges", R"({"a":1}{"b":2})", 1, 0, 0, R"({"a":1,"b":2})"},
        ParseCase{"EmptyText", "", 1, 0, 0, "{}"},
        ParseCase{"StopsAtNul", std::string("[1]\0garbage", 11), 1, 0, 0, "[1]"},
        // A \u escape at the end of an unquoted token: the scan stops at the
        // end of the text instead of running past it.
        ParseCase{"EscapeAtEndOfArrayToken", "[a\\u", 1, -6, 1, "[]"},
        ParseCase{"EscapeAtEndOfObjectValue", "{a:1\\u0", 1, -6, 3, "{}"},
        ParseCase{"BackslashAtEnd", "[\\", 1, -6, 1, "[]"},
        ParseCase{"EscapeSwallowsClosingQuote", R"(["\u12"])", 1, -7, 1, "[]"},
        ParseCase{"NonHexEscapeKept", R"(["\uZZZZ"])", 1, 0, 0, R"(["\\uZZZZ"])"},
        ParseCase{"InvalidUtf8Substituted", "[\"a\xFF\"]", 1, 0, 0, "[\"a\xEF\xBF\xBD\"]"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(JsonParser, NumberAndStringTypes) {
    JsonDocument doc;
    // "1-2" is typed double and reads as 1, "+5" is int64 and reads as 5, and rawText keeps the
    // source spelling, such as 1.50.
    ASSERT_TRUE(doc.parse(R"({"d":1.50,"i":12,"s":"12","t":true,"n":null,"e":1e3,"x":1-2,"p":+5})"));
    EXPECT_EQ(doc.typeOf("d"), kJsonDouble);
    EXPECT_EQ(doc.rawText("d"), "1.50");
    EXPECT_EQ(doc.typeOf("i"), kJsonInt64);
    EXPECT_EQ(doc.rawText("i"), "12");
    EXPECT_EQ(doc.typeOf("s"), kJsonString);
    EXPECT_EQ(doc.typeOf("t"), kJsonBool);
    EXPECT_EQ(doc.typeOf("n"), kJsonNull);
    EXPECT_EQ(doc.typeOf("e"), kJsonDouble);
    EXPECT_DOUBLE_EQ(doc.getDouble("e"), 1000);
    EXPECT_EQ(doc.typeOf("x"), kJsonDouble);
    EXPECT_DOUBLE_EQ(doc.getDouble("x"), 1);
    EXPECT_EQ(doc.typeOf("p"), kJsonInt64);
    EXPECT_EQ(doc.getInt64("p"), 5);
    // Integers at the edge of the one-pass reading and beyond it.
    ASSERT_TRUE(doc.parse("[-123456789012345678,1234567890123456789,-9223372036854775808,-,-0,00012]"));
    EXPECT_EQ(doc.getInt64("[0]"), -123456789012345678LL);
    EXPECT_EQ(doc.getInt64("[1]"), 1234567890123456789LL);
    EXPECT_EQ(doc.getInt64("[2]"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(doc.typeOf("[3]"), kJsonInt64);
    EXPECT_EQ(doc.getInt64("[3]"), 0);
    EXPECT_EQ(doc.getText("[4]"), "-0");
    EXPECT_EQ(doc.getInt64("[5]"), 12);
    EXPECT_EQ(doc.toJson(), "[-123456789012345678,1234567890123456789,-9223372036854775808,-,-0,00012]");
}

TEST(JsonParser, InvalidNumbers) {
    // Each malformed number fails the whole parse with code -6.
    for (const char* text : {"[1.2.3]", "[e5]", "[1e2e3]", "[1+2-3]", "[0x10]"}) {
        JsonDocument doc;
        int code = 0;
        EXPECT_FALSE(doc.parse(text, 1, &code)) << text;
        EXPECT_EQ(code, -6) << text;
    }
}

TEST(JsonParser, WideFormAndEmptyByteSet) {
    JsonDocument doc;
    int code = 0;
    // An empty byte set fails with code -2, unlike empty text in the narrow form, which parses.
    EXPECT_FALSE(doc.parseW({}, 1, &code));
    EXPECT_EQ(code, -2);
    // The empty wide text (a lone terminator) parses.
    EXPECT_TRUE(doc.parseW({0, 0}, 1, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(doc.parseW(ansiToUtf16(R"({"k":"\u4e2d"})")));
    EXPECT_EQ(doc.getText("k"), "\xE4\xB8\xAD");
    // A lone surrogate survives the wide round trip and reads as U+FFFD in text form.
    ASSERT_TRUE(doc.parse(R"({"k":"\ud800x"})"));
    // The wide form comes back as little-endian UTF-16 bytes plus a two-byte terminator, so the
    // lone surrogate keeps its own unit.
    EXPECT_EQ(doc.getTextW(textToUtf16("k")), Bytes({0x00, 0xD8, 'x', 0, 0, 0}));
    EXPECT_EQ(doc.getText("k"), "\xEF\xBF\xBDx");
}

TEST(JsonParser, FailedParseEmptiesTarget) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":1})"));
    // The failed second parse also discards the member the first parse had made.
    EXPECT_FALSE(doc.parse(R"({"b":2)"));
    EXPECT_EQ(doc.toJson(), "{}");
    EXPECT_EQ(doc.count(), 0);
}

TEST(JsonParser, TopLevelScalarIsReadOnce) {
    // Read at every unit, a 4 MB scalar would take hours; read once, milliseconds.
    std::string text = "\"" + std::string(4 << 20, 'a') + "\"";
    auto start = std::chrono::steady_clock::now();
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.getText().size(), 4u << 20);
    // The limit only has to tell a single read apart from one repeated at every unit, so it leaves
    // a wide margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace

namespace {

// The parser takes shortcuts for the common shapes of members and elements;
// whatever the text, it must end exactly as the full scan does.
std::string parsedBy(const std::string& text, int options, bool fullScan) {
    JsonDocument doc;
    // create gives the parse functions a root record to fill.
    EXPECT_TRUE(doc.create());
    JsonParseResult r = fullScan ? parseJsonTextFullScan(doc.getHandle(), text, options)
                                 : parseJsonText(doc.getHandle(), text, options);
    // Code, position and output are joined into one string, so a single equality compares all
    // three.
    return std::to_string(r.code) + "@" + std::to_string(r.position) + " " + doc.toJson();
}

TEST(JsonParserShortcuts, AgreeWithTheFullScanOnTheEdgesOfTheirShapes) {
    for (const char* text : {
             R"({"a":"x" ,"b" : 1 , "c":{"d":[1, "2" ,3 ]}})", R"({"a":"x"y,"b":1})", R"({"a":1 2})",
             R"({"a":1]})", R"({"a":"\"","b":"\\"})", R"({"a\"b":1,"a\u0041":2})", R"({"a":'x',"b":"it's"})",
             R"({"a":"\u12"})", R"({"a":"x})", R"({"a":})", R"({"a":,"b":1})", R"({"":1,"":2})",
             R"({"a" "b":1})", R"({"a":1,"a":{"x":1},"a":[2]})", R"(["a" ,"b"x,"c"])", R"([1 ,2 ,3 ])",
             R"([1}])", R"(["x\"]", 1])", R"([,,"a",,])", R"({"a":[{"b":{}}"c":1]})", R"({"a":{}"b":2})",
             "{\"k\":\"\xE4\xB8\xAD\",\"\xE4\xB8\xAD\":x}", R"({"a":1)", R"({"a":"1)", R"(["a)", R"(["\)",
             R"({"a":"b","c")", R"({"a":true,"b":false,"c":null,"d":nul})", R"({"a":-1.5e3,"b":+5,"c":1-2})",
             R"({"n":"line\nnext","r":"\r\n"})", "{\"a\":1,\"b\":2}{\"a\":3}", "[1][2]", "{\"a\" :\t\"x\"\r\n}"}) {
        // Each text runs under options 0 and 1, since quoting, escapes and empty elements are
        // handled differently under each.
        for (int options : {0, 1})
            EXPECT_EQ(parsedBy(text, options, false), parsedBy(text, options, true)) << text << " options " << options;
    }
}

TEST(JsonParserShortcuts, AgreeWithTheFullScanOnRandomText) {
    const std::vector<std::string> pieces = {
        "{", "}", "[", "]", ",", ":", " ", "\n", "\"a\"", "\"b\"", "\"\"", "'c'", "\"d\\\"e\"", "\"\\u0041\"",
        "\"\\u12\"", "\"x\\ny\"", "\\", "\"", "'", "1", "-2", "3.5e1", "12345678901234567890", "true", "false",
        "null", "nul", "k", "\"\xE4\xB8\xAD\"", "\"a\":", "\"b\" : ", "\"c\":1,", "{\"a\":", "[\"", "\\u", "\t",
        "\"id\":7,", "\"s\":\"v\"}", "[1,2]", "{}", "[]"};
    // A fixed seed makes every failing text come back on the next run.
    std::mt19937 random(20261214);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Each text has 1 to 24 pieces, mixing whole tokens with stray quotes, backslashes and
        // partial escapes.
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(parsedBy(text, 1, false), parsedBy(text, 1, true)) << text;
    }
}

// Memory handed out for nodes is not zero-filled and comes back from earlier
// documents: a parse must write everything it later reads.
TEST(JsonParser, ParsesOverMemoryOfEndedDocuments) {
    // The reply covers nested arrays and objects, booleans, null, negative fractions, an empty
    // string, an empty array and an empty object.
    const std::string reply =
        R"({"code":200,"songs":[{"id":1,"name":"a","ar":[{"id":9,"name":"x"}],"st":true,"fee":null,"pop":1.5},)"
        R"({"id":2,"name":"","ar":[],"st":false,"fee":8,"pop":-0.25}],"more":false,"e":{}})";
    // Several rounds, so that memory from ended documents is reused more than once.
    for (int round = 0; round < 4; ++round) {
        {
            // Leave texts of 'Z' all over the chunks the next document gets.
            std::string junk = "[";
            for (int i = 0; i < 20000; ++i) junk += "\"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\",";
            junk += "{\"ZZZZZZZZZZZZZZZZ\":\"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\"}]";
            JsonDocument dirty;
            // The dirty document ends at the closing brace, so its memory goes back before doc
            // parses.
            ASSERT_TRUE(dirty.parse(junk));
        }
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(reply));
        EXPECT_EQ(doc.toJson(), reply);
        // Booleans and numbers must read their text from this parse, not from leftover Z bytes.
        EXPECT_EQ(doc.rawText("songs[0].st"), "true");
        EXPECT_EQ(doc.rawText("songs[1].st"), "false");
        EXPECT_EQ(doc.rawText("songs[1].pop"), "-0.25");
        EXPECT_EQ(doc.rawText("songs[0].name"), "");
        // An object member's keyName is its key, and an array element's keyName is empty.
        EXPECT_EQ(doc.keyName("songs[0].ar[0].name"), "name");
        EXPECT_EQ(doc.keyName("songs[0]"), "");
        // parentOf goes from the array under songs[1] to that element and from a top-level member
        // to the root; the root itself has no parent.
        EXPECT_EQ(doc.parentOf("songs[1].ar").getHandle(), doc.getChild("songs", 1).getHandle());
        EXPECT_EQ(doc.parentOf("songs").getHandle(), doc.getHandle());
        EXPECT_FALSE(doc.parentOf().hasNode());
        EXPECT_EQ(doc.typeOf("e"), kJsonObject);
        EXPECT_EQ(doc.count("e"), 0);
    }
}

TEST(JsonParser, TextsLargerThanAChunk) {
    // 3 << 20 bytes, 3 MiB, used below as a string value, as a key and as an array element.
    const std::string big(3 << 20, 'q');
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("{\"a\":1,\"big\":\"" + big + "\",\"" + big + "\":[\"" + big + "\"],\"z\":2}"));
    EXPECT_EQ(doc.getText("big"), big);
    // The path is the big key followed by [0].
    EXPECT_EQ(doc.getText(big + "[0]"), big);
    EXPECT_EQ(doc.getInt32("a") + doc.getInt32("z"), 3);
    std::vector<std::string> names;
    EXPECT_EQ(doc.memberNames("", names), 4);
    // Names come back in parse order, with the 3 MiB key in third place.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "big", big, "z"}));
}

}  // namespace

namespace {

// Keys are stored once per distinct text and compared a word at a time:
// keys that differ in any one byte, at any length, stay apart.
TEST(JsonParser, KeysDifferingInOneByteStayApart) {
    // Starts with the empty key; each length from 1 to 24 adds the all-'a' key and one key per
    // position holding a single 'b', for 1 + 24 + 300 = 325 keys that span several machine words.
    std::vector<std::string> keys{""};
    for (std::size_t length = 1; length <= 24; ++length) {
        keys.push_back(std::string(length, 'a'));
        for (std::size_t at = 0; at < length; ++at) {
            std::string k(length, 'a');
            k[at] = 'b';
            keys.push_back(k);
        }
    }
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    // Every key once more, so each must find its own earlier member.
    for (std::size_t i = 0; i < keys.size(); ++i) text += ",\"" + keys[i] + "\":" + std::to_string(i + 1000);
    text += "}";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    std::vector<std::string> names;
    // The repeats replace values without adding names, so the count stays 325 and the order is
    // that of first appearance.
    EXPECT_EQ(doc.memberNames("", names), static_cast<int>(keys.size()));
    EXPECT_EQ(names, keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(doc.getMember("", keys[i]).getInt64(), static_cast<std::int64_t>(i + 1000)) << keys[i];
}

}  // namespace
