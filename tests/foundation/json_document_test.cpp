/*
 * Tests of JsonDocument and JsonNode: building, reading by path, converting values, inserting,
 * copying, listing, sorting and merging. Paths join member names with dots and indexes in
 * brackets, as in "result.songs[0].id", and every call takes its path relative to the node it is
 * made on. A JsonNode is a view into a document: calls on an empty view read as empty and their
 * writes fail. Each W variant takes UTF-16 text and must agree with its narrow form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json.h"

namespace {

// Turns a narrow literal into the UTF-16 Bytes that the W variants take and return, so that both
// forms can be checked against the same text.
Bytes W(const std::string& s) { return textToUtf16(s); }

// Setting an existing key replaces its value and keeps its first position, so "name" stays before
// "artist"; a slash is written escaped as "\/".
TEST(JsonDocument, BuildsRecordsInOrder) {
    JsonDocument doc;
    ASSERT_TRUE(doc.create());
    EXPECT_EQ(doc.toJson(), "{}");
    doc.setString("name", "\xE6\xAD\x8C");
    doc.setString("artist", "A/B");
    doc.setString("name", "again");
    EXPECT_EQ(doc.toJson(), R"({"name":"again","artist":"A\/B"})");
}

TEST(JsonDocument, ReadsAReply) {
    JsonDocument doc;
    // The id is past what a double holds exactly, yet getText gives back its digits unchanged;
    // getText of an object or of a missing index gives "".
    ASSERT_TRUE(doc.parse(R"({"result":{"songs":[{"id":1234567890123456789,"name":"s"}],"songCount":1}})"));
    EXPECT_EQ(doc.getText("result.songs[0].id"), "1234567890123456789");
    EXPECT_EQ(doc.getText("result.songs[0].name"), "s");
    EXPECT_EQ(doc.getText("result.songs[1].name"), "");
    EXPECT_EQ(doc.getText("result"), "");
    EXPECT_EQ(doc.count("result.songs"), 1);
    // count of an object is its number of members, here "songs" and "songCount".
    EXPECT_EQ(doc.count("result"), 2);
    EXPECT_EQ(doc.count("nothing"), 0);
    EXPECT_EQ(doc.typeOf("nothing"), -1);
    EXPECT_EQ(doc.typeOf("result.songs"), kJsonArray);
    EXPECT_EQ(doc.getTextW(W("result.songs[0].name")), W("s"));
    EXPECT_EQ(doc.getTextW(W("nothing")), Bytes{});
    EXPECT_FALSE(doc.parentOf("nothing").hasNode());
    // The parent of an array element is the array itself; keyName is empty for an element and for
    // the root.
    EXPECT_EQ(doc.parentOf("result.songs[0]").getHandle(), doc.getMember("result", "songs").getHandle());
    EXPECT_EQ(doc.keyName("result.songCount"), "songCount");
    EXPECT_EQ(doc.keyName("result.songs[0]"), "");
    EXPECT_EQ(doc.keyName(), "");
}

// The expected result of each getter for one value of member v.
struct GetterCase {
    std::string value;  // JSON text of member v
    bool b;
    double d;
    std::int64_t i64;
    std::int32_t i32;
};

class JsonGetterTable : public testing::TestWithParam<GetterCase> {};

TEST_P(JsonGetterTable, Conversions) {
    const GetterCase& c = GetParam();
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("{\"v\":" + c.value + "}")) << c.value;
    EXPECT_EQ(doc.getBool("v"), c.b) << c.value;
    // Infinity is compared exactly, and finite values through the ULP-based comparison.
    if (std::isinf(c.d))
        EXPECT_EQ(doc.getDouble("v"), c.d) << c.value;
    else
        EXPECT_DOUBLE_EQ(doc.getDouble("v"), c.d) << c.value;
    EXPECT_EQ(doc.getInt64("v"), c.i64) << c.value;
    EXPECT_EQ(doc.getInt32("v"), c.i32) << c.value;
    EXPECT_EQ(doc.getInt32W(W("v")), c.i32) << c.value;
}

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
const double kInf = std::numeric_limits<double>::infinity();

// Numbers truncate toward zero and saturate at the integer limits, and 1e999 reads as infinity.
// getBool of a number does not follow its sign alone: 0.00000001 and 4294967296 give false, while
// -4294967297 gives true. Strings are read from their numeric start ("12abc" gives 12) and always
// give false; int32 gives 0 for " -3.5" and "+8", where int64 gives -3 and 8. Null, arrays and
// objects give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonGetterTable,
    testing::Values(GetterCase{"2.9", true, 2.9, 2, 2}, GetterCase{"-2.9", true, -2.9, -2, -2},
                    GetterCase{"0.00000001", false, 1e-8, 0, 0}, GetterCase{"7", true, 7, 7, 7},
                    GetterCase{"4294967296", false, 4294967296.0, 4294967296LL, kMax32},
                    GetterCase{"-4294967297", true, -4294967297.0, -4294967297LL, kMin32},
                    GetterCase{"99999999999999999999", true, 9223372036854775807.0, kMax64, kMax32},
                    GetterCase{"1e300", true, 1e300, kMax64, kMax32}, GetterCase{"-1e300", true, -1e300, kMin64, kMin32},
                    GetterCase{"1e999", true, kInf, kMax64, kMax32}, GetterCase{"true", true, 1, 1, 1},
                    GetterCase{"false", false, 0, 0, 0}, GetterCase{R"("12abc")", false, 12, 12, 12},
                    GetterCase{R"("true")", false, 0, 0, 0}, GetterCase{R"(" -3.5")", false, -3.5, -3, 0},
                    GetterCase{R"("+8")", false, 8, 8, 0}, GetterCase{R"("-8")", false, -8, -8, -8},
                    GetterCase{R"("99999999999")", false, 99999999999.0, 99999999999LL, kMax32},
                    GetterCase{"null", false, 0, 0, 0}, GetterCase{"[1]", false, 0, 0, 0},
                    GetterCase{"{\"a\":1}", false, 0, 0, 0}));

// An empty view and a document without a root answer reads with "", 0 or -1 and refuse every
// write.
TEST(JsonDocument, MissingAndEmptyViews) {
    JsonNode none;
    EXPECT_FALSE(none.hasNode());
    EXPECT_EQ(none.getText("a"), "");
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.typeOf(), -1);
    EXPECT_FALSE(none.setString("a", "b"));
    EXPECT_FALSE(none.addMember("", "k").hasNode());
    EXPECT_EQ(none.toJson(), "");
    JsonDocument doc;  // no root yet
    EXPECT_EQ(doc.getInt32("a"), 0);
    EXPECT_FALSE(doc.exists("a"));
}

// Removing from a missing path fails but still creates that path, ending in a null, as the second
// check shows.
TEST(JsonDocument, RemovalCreatesItsPath) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":{"x":1}})"));
    EXPECT_FALSE(doc.removeMember("a", "nothing"));
    EXPECT_EQ(doc.toJson(), R"({"a":{"x":1}})");
    EXPECT_FALSE(doc.removeMember("b.c", "k"));
    EXPECT_EQ(doc.toJson(), R"({"a":{"x":1},"b":{"c":null}})");
    EXPECT_TRUE(doc.removeMemberW(W("a"), W("x")));
    EXPECT_EQ(doc.toJson("a"), "{}");
}

// Runs once with narrow and once with wide paths. Index 0 inserts in front; an index equal to the
// size (2) appends a null, and one past it (3) fails.
TEST(JsonDocument, InsertingElementsAndMembers) {
    for (bool wide : {false, true}) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse("{\"l\":[1]}"));
        JsonNode x = wide ? doc.insertElementW(W("l"), 0, kJsonString) : doc.insertElement("l", 0, kJsonString);
        ASSERT_TRUE(x.hasNode());
        x.setString("", "x");
        EXPECT_EQ(doc.toJson(), R"({"l":["x",1]})");
        EXPECT_FALSE((wide ? doc.insertElementW(W("l"), 3) : doc.insertElement("l", 3)).hasNode());
        EXPECT_TRUE((wide ? doc.insertElementW(W("l"), 2) : doc.insertElement("l", 2)).hasNode());
        EXPECT_EQ(doc.toJson(), R"({"l":["x",1,null]})");
    }
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":1,"b":2})"));
    // A new key goes in at the index given; an existing key keeps its place and takes the new
    // type; index 9 is out of range. A new bool reads as false.
    EXPECT_TRUE(doc.insertMember("", 1, "m", kJsonBool).hasNode());
    EXPECT_TRUE(doc.insertMember("", 0, "b", kJsonNull).hasNode());  // existing key: replaced in place
    EXPECT_FALSE(doc.insertMember("", 9, "z").hasNode());
    EXPECT_EQ(doc.toJson(), R"({"a":1,"m":false,"b":null})");
    // 7 is no known type, so no node is made.
    EXPECT_FALSE(doc.newNode(7).hasNode());
    EXPECT_EQ(doc.newNode(kJsonArray).toJson(), "[]");
}

// The copies are taken inside the block and still read correctly after `other` is gone. Index 4 in
// a two-element array fills indexes 2 and 3 with nulls.
TEST(JsonDocument, CopiesOutliveTheirSource) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("{\"l\":[1,2]}"));
    {
        JsonDocument other;
        ASSERT_TRUE(other.parse(R"({"song":{"id":7,"tags":["a"]}})"));
        EXPECT_TRUE(doc.setMemberCopy("", "copy", other.getMember("", "song")));
        EXPECT_TRUE(doc.setElementCopy("l", 0, other.getMember("song", "id")));
        EXPECT_TRUE(doc.setElementCopy("l", 4, other.getMember("song", "tags")));
        EXPECT_FALSE(doc.setElementCopy("l", -1, other.getMember("song", "id")));
        EXPECT_FALSE(doc.setMemberCopy("", "none", JsonNode()));
    }
    EXPECT_EQ(doc.toJson(), R"({"l":[7,2,null,null,["a"]],"copy":{"id":7,"tags":["a"]}})");
    EXPECT_EQ(doc.getInt32("copy.id"), 7);
}

// memberNames replaces the list and returns its size, but on an array it returns 0 and leaves the
// list as it was; children likewise leaves kids alone for an empty array.
TEST(JsonDocument, ListsOfNamesAndChildren) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"o":{"b":1,"a":2},"l":[3,4],"e":[]})"));
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(doc.memberNames("o", names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    names = {"stale"};
    EXPECT_EQ(doc.memberNames("l", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"stale"});
    std::vector<JsonNode> kids;
    EXPECT_EQ(doc.children("l", kids), 2);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[1].getInt32(), 4);
    EXPECT_EQ(doc.children("e", kids), 0);
    EXPECT_EQ(kids.size(), 2u);
    std::vector<Bytes> wideNames;
    EXPECT_EQ(doc.memberNamesW(W("o"), wideNames), 2);
    EXPECT_EQ(wideNames[0], W("b"));
}

// A setter replaces the whole value at its path, so the object under "a" becomes -5; missing
// members are added at the end, with any objects between. The failed "f[-1]" still leaves "f"
// behind as an empty array. rawText gives the literal text of a non-string value and "" for a
// string.
TEST(JsonDocument, SettersReplaceValues) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":{"deep":[1,2]}})"));
    EXPECT_TRUE(doc.setInt32("a", -5));
    EXPECT_TRUE(doc.setBoolW(W("b"), true));
    EXPECT_TRUE(doc.setNull("c"));
    EXPECT_TRUE(doc.setStringW(W("d"), W("\xE4\xB8\xAD")));
    EXPECT_TRUE(doc.makeArray("e"));
    EXPECT_TRUE(doc.makeObject("a2.x"));
    EXPECT_FALSE(doc.setString("f[-1]", "x"));
    EXPECT_EQ(doc.toJson(), R"({"a":-5,"b":true,"c":null,"d":"中","e":[],"a2":{"x":{}},"f":[]})");
    EXPECT_EQ(doc.rawText("b"), "true");
    EXPECT_EQ(doc.rawText("d"), "");
    EXPECT_TRUE(doc.parseInto("e", "[1,{\"z\":2}]"));
    EXPECT_FALSE(doc.parseInto("g", "[1"));
    EXPECT_EQ(doc.toJson("e"), R"([1,{"z":2}])");
    EXPECT_EQ(doc.typeOf("g"), kJsonArray);  // emptied, with the type it had when the error struck
    EXPECT_EQ(doc.toJson("g"), "[]");
}

// A failed create returns false with code -6 and leaves an empty object as the root. A moved-from
// document has no node, and after free it can be parsed again.
TEST(JsonDocument, CreateAndMove) {
    JsonDocument doc;
    int code = 1, position = 1;
    EXPECT_TRUE(doc.create(R"({"a":1})", 1, &code, &position));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(doc.create(R"({"a":)", 1, &code, &position));
    EXPECT_EQ(code, -6);
    EXPECT_EQ(doc.toJson(), "{}");
    EXPECT_TRUE(doc.createW(W("[1,2]")));
    JsonDocument moved(std::move(doc));
    EXPECT_FALSE(doc.hasNode());
    EXPECT_EQ(moved.toJson(), "[1,2]");
    JsonDocument other;
    other = std::move(moved);
    EXPECT_EQ(other.count(), 2);
    other.free();
    EXPECT_FALSE(other.hasNode());
    EXPECT_TRUE(other.parse("[3]"));
    EXPECT_EQ(other.getInt32("[0]"), 3);
}

// By default "a" and "A" sort next to each other with "a" first; passing true as the second
// argument gives the exact reverse. With the third argument only the places of "b" and "l" are
// checked. Sorting an array by key fails and leaves it as it was. The comparator returns a
// negative number when a goes first.
TEST(JsonSort, ByKeyAndWithComparator) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"b":1,"A":2,"a":3,"l":[3,1,2]})"));
    EXPECT_TRUE(doc.sortByKey());
    std::vector<std::string> names;
    doc.memberNames("", names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "b", "l"}));
    EXPECT_EQ(doc.getInt32("b"), 1);  // look-ups by key are unaffected
    EXPECT_TRUE(doc.sortByKey("", true));
    doc.memberNames("", names);
    EXPECT_EQ(names, (std::vector<std::string>{"l", "b", "A", "a"}));
    EXPECT_TRUE(doc.sortByKey("", false, true));
    doc.memberNames("", names);
    EXPECT_EQ(names.back(), "l");
    EXPECT_EQ(names[2], "b");
    EXPECT_FALSE(doc.sortByKey("l"));
    EXPECT_EQ(doc.toJson("l"), "[3,1,2]");
    doc.sortWith("l", [](const JsonNode& a, const JsonNode& b) { return a.getInt32() - b.getInt32(); });
    EXPECT_EQ(doc.toJson("l"), "[1,2,3]");
    doc.sortWith("l", [](const JsonNode& a, const JsonNode& b) { return b.getInt32() - a.getInt32(); });
    EXPECT_EQ(doc.toJson("l"), "[3,2,1]");
}

// 7919 shares no factor with 5000, so (i * 7919) % 5000 visits each of 0 to 4999 exactly once (i =
// 1 gives 2919), and after the sort each index must hold its own value.
TEST(JsonSort, ManyElementsSorted) {
    JsonDocument doc;
    doc.create();
    doc.makeArray();
    for (int i = 0; i < 5000; ++i) doc.appendElement().setInt32("", (i * 7919) % 5000);
    doc.sortWith("", [](const JsonNode& a, const JsonNode& b) { return a.getInt32() - b.getInt32(); });
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(doc.getInt32("[" + std::to_string(i) + "]"), i);
}

// One mergeText call at the root: the target text, the text merged into it, whether new keys may
// be added, the result expected and the text after.
struct MergeCase {
    std::string target;
    std::string source;
    bool addNewKeys;
    bool result;
    std::string after;
};

class JsonMergeTable : public testing::TestWithParam<MergeCase> {};

TEST_P(JsonMergeTable, MergeText) {
    const MergeCase& c = GetParam();
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(c.target));
    EXPECT_EQ(doc.mergeText("", c.source, 1, c.addNewKeys), c.result);
    EXPECT_EQ(doc.toJson(), c.after);
}

// Nested objects merge member by member, and new keys go at the end. When new keys are not
// allowed, a source holding one fails the whole merge and leaves the target unchanged. A value of
// another type replaces the target's value. Unreadable text, an empty object and an array target
// all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMergeTable,
    testing::Values(
        MergeCase{R"({"a":{"y":0},"c":3})", R"({"a":{"x":1},"b":2})", true, true, R"({"a":{"y":0,"x":1},"c":3,"b":2})"},
        MergeCase{R"({"a":{"y":0},"c":3})", R"({"a":{"x":1},"b":2})", false, false, R"({"a":{"y":0},"c":3})"},
        MergeCase{R"({"a":{"y":0}})", R"({"a":[1]})", false, true, R"({"a":[1]})"},
        MergeCase{R"({"a":1})", R"({"a":{"b":2}})", false, true, R"({"a":{"b":2}})"},
        MergeCase{R"({"a":1})", "{a:", true, false, R"({"a":1})"},
        MergeCase{R"({"a":1})", "{}", true, false, R"({"a":1})"},
        MergeCase{R"([1])", R"({"a":1})", true, false, "[1]"}));

// mergeObject replaces the object under "a" with 1 and adds "n". appendArray needs an array source
// and mergeObject an object; the elements appended from src stay after src is freed. Merging the
// document into itself succeeds and changes nothing.
TEST(JsonMerge, ObjectsAndArrays) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":{"deep":true},"z":0,"l":[1]})"));
    JsonDocument src;
    ASSERT_TRUE(src.parse(R"({"a":1,"n":[2,3]})"));
    EXPECT_TRUE(doc.mergeObject("", src));
    EXPECT_EQ(doc.toJson(), R"({"a":1,"z":0,"l":[1],"n":[2,3]})");
    EXPECT_TRUE(doc.appendArray("l", src.getMember("", "n")));
    EXPECT_FALSE(doc.appendArray("l", src));
    EXPECT_FALSE(doc.mergeObject("", src.getMember("", "n")));
    // Appending an array to itself doubles it once.
    EXPECT_TRUE(doc.appendArray("l", doc.getMember("", "l")));
    src.free();
    EXPECT_EQ(doc.toJson("l"), "[1,2,3,1,2,3]");
    EXPECT_TRUE(doc.mergeObject("", doc));
    EXPECT_EQ(doc.toJson(), R"({"a":1,"z":0,"l":[1,2,3,1,2,3],"n":[2,3]})");
}

}  // namespace
