/*
 * Checks the JSON value model: the key hash, each object's hash table and insertion-order list,
 * removing members and elements, deep copies, splitting paths, and resolving paths for reading and
 * for creating. JsonModelTest gives each test a fresh document whose root is an empty object. It
 * reaches into the root's map so that bucket counts, thresholds and member counts can be checked
 * directly. The second group builds the same containers two ways, by parsing and by adding members
 * one at a time, and requires equal table shapes. It then keeps growing and shrinking parsed
 * objects and arrays to show the parser's tables stay usable.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/json_path.h"
#include "foundation/json_text.h"

namespace {

TEST(JsonKeyHash, BytesTakenLastToFirst) {
    // The hash takes a byte count, so one UTF-16 unit is 2 bytes; for u"a" the only nonzero byte
    // is 97, and that is the hash that comes back.
    EXPECT_EQ(jsontext::hashKeyUtf16(u"a", 2), 97u);
    // The hash is masked to a non-negative value and reduced by the starting bucket count: 97 % 11
    // = 9, the bucket u"a" lands in.
    EXPECT_EQ((jsontext::hashKeyUtf16(u"a", 2) & 0x7FFFFFFF) % 11, 9u);
    // A null pointer and a zero length both hash to 0.
    EXPECT_EQ(jsontext::hashKeyUtf16(nullptr, 4), 0u);
    EXPECT_EQ(jsontext::hashKeyUtf16(u"a", 0), 0u);
    // The text form hashes the same bytes as the UTF-16 form.
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    for (const Case& c : {Case{u"a", "a"}, Case{u"name", "name"}, Case{u"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
                          Case{u"x\U0001F3B5", "x\xF0\x9F\x8E\xB5"}})
        EXPECT_EQ(jsontext::hashKeyText(c.utf8), jsontext::hashKeyUtf16(c.wide.data(), c.wide.size() * 2)) << c.utf8;
}

class JsonModelTest : public testing::Test {
protected:
    // Every fixture test starts from an empty root object; without create() rootMap would have no
    // map to return.
    void SetUp() override { ASSERT_TRUE(doc_.create()); }
    // Goes past the document API to the root record, so tests can read table fields such as
    // bucketCount and threshold.
    JsonMap* rootMap() { return doc_.getHandle()->value.object; }
    JsonDocument doc_;
};

TEST_F(JsonModelTest, RehashKeepsInsertionOrder) {
    const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
    for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(doc_.setInt32(keys[i], static_cast<int>(i)));
    // Eight members still fit the starting table of 11 buckets.
    EXPECT_EQ(rootMap()->bucketCount, 11);
    ASSERT_TRUE(doc_.setInt32(keys[8], 8));
    // The ninth member rehashes the table to 23 buckets with threshold 17; names must still come
    // back as k0..k8, because order comes from the order list, not from the buckets.
    EXPECT_EQ(rootMap()->bucketCount, 23);
    EXPECT_EQ(rootMap()->threshold, 17);
    std::vector<std::string> names;
    EXPECT_EQ(doc_.memberNames("", names), 9);
    EXPECT_EQ(names, keys);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(doc_.getInt32(keys[i]), static_cast<int>(i));
}

TEST_F(JsonModelTest, ReplacingAMemberKeepsItsPlace) {
    doc_.setString("x", "first");
    doc_.setString("y", "y");
    // Adding "x" again with a new type replaces the string member in its first slot instead of
    // appending, so the count stays at 2 and the new int64 serializes as 0.
    JsonNode added = doc_.addMember("", "x", kJsonInt64);
    ASSERT_TRUE(added.hasNode());
    EXPECT_EQ(doc_.toJson(), R"({"x":0,"y":"y"})");
    EXPECT_EQ(rootMap()->memberCount, 2);
}

TEST_F(JsonModelTest, RemovingKeepsOrderOfTheRest) {
    ASSERT_TRUE(doc_.parse(R"({"a":1,"b":2,"c":3,"l":[1,2,3]})"));
    EXPECT_TRUE(doc_.removeMember("", "b"));
    EXPECT_EQ(doc_.toJson(), R"({"a":1,"c":3,"l":[1,2,3]})");
    EXPECT_TRUE(doc_.removeElement("l", 1));
    EXPECT_EQ(doc_.toJson("l"), "[1,3]");
    // The array record shows that removing index 1 shifted the later element down and cleared the
    // vacated slot items[2].
    JsonVector* v = doc_.getMember("", "l").getHandle()->value.array;
    EXPECT_EQ(v->count, 2);
    EXPECT_EQ(v->items[2], nullptr);
    // After the removal only indexes 0 and 1 exist, so 2 is out of range, and a negative index is
    // refused as well.
    EXPECT_FALSE(doc_.removeElement("l", 2));
    EXPECT_FALSE(doc_.removeElement("l", -1));
}

TEST_F(JsonModelTest, ClearingKeepsTheGrownTable) {
    // Thirty members grow the table twice, from 11 to 23 to 47 buckets.
    for (int i = 0; i < 30; ++i) doc_.setInt32("k" + std::to_string(i), i);
    ASSERT_EQ(rootMap()->bucketCount, 47);
    // clearValue drops the members but keeps the grown bucket array, and the emptied table must
    // still take new keys afterwards.
    doc_.clearValue();
    EXPECT_EQ(doc_.toJson(), "{}");
    EXPECT_EQ(rootMap()->bucketCount, 47);
    EXPECT_EQ(rootMap()->memberCount, 0);
    doc_.setInt32("again", 1);
    EXPECT_EQ(doc_.toJson(), R"({"again":1})");
}

TEST_F(JsonModelTest, DeepCopyReformatsNumbers) {
    ASSERT_TRUE(doc_.parse(R"({"n":1.50,"z":007,"o":{"s":"t","a":[true,null]}})"));
    // The copy is built from values rather than from the raw number text, so 1.50 becomes 1.5 and
    // 007 becomes 7, while strings, booleans and null serialize unchanged.
    JsonNode copy = doc_.deepCopy();
    ASSERT_TRUE(copy.hasNode());
    EXPECT_EQ(copy.toJson(), R"({"n":1.5,"z":7,"o":{"s":"t","a":[true,null]}})");
    // The copy stands alone, with no parent node and an empty key name.
    EXPECT_FALSE(copy.parentOf().hasNode());
    EXPECT_EQ(copy.keyName(), "");
}

TEST_F(JsonModelTest, ReleasedValuesKeepTheirType) {
    ASSERT_TRUE(doc_.parse(R"({"s":"text","n":5})"));
    JsonNodeRecord* s = doc_.getMember("", "s").getHandle();
    // releaseNodeValue frees the value but leaves the node typed as a string, so the member still
    // serializes, as an empty string.
    releaseNodeValue(s);
    EXPECT_EQ(s->type, kJsonString);
    EXPECT_EQ(doc_.toJson(), R"({"s":"","n":5})");
}

// Each expected segment pairs its kind with either the key text or the index written as a decimal.
struct PathCase {
    std::string path;
    std::vector<std::pair<int, std::string>> segments;  // kind, key or index text
};

class JsonPathSplit : public testing::TestWithParam<PathCase> {};

TEST_P(JsonPathSplit, Segments) {
    std::vector<std::pair<int, std::string>> got;
    for (const JsonPathSegment& s : parseJsonPath(GetParam().path))
        got.emplace_back(s.kind, s.kind == JsonPathSegment::kKey ? s.key : std::to_string(s.index));
    EXPECT_EQ(got, GetParam().segments) << GetParam().path;
}

constexpr int K = JsonPathSegment::kKey;
constexpr int I = JsonPathSegment::kIndex;

// Empty and "." paths give no segments, and doubled or leading dots are skipped. An index may
// follow a key without a dot, and a key may follow "]" directly. A backslash before ".", "[" or
// "]" makes that character part of the key, a backslash before another character is kept, and a
// doubled backslash becomes one backslash after which the dot still splits. A non-numeric index
// reads as 0.
INSTANTIATE_TEST_SUITE_P(Cases, JsonPathSplit,
                         testing::Values(PathCase{"", {}}, PathCase{".", {}},
                                         PathCase{"a.b[2].c", {{K, "a"}, {K, "b"}, {I, "2"}, {K, "c"}}},
                                         PathCase{"result.songs[0].id", {{K, "result"}, {K, "songs"}, {I, "0"}, {K, "id"}}},
                                         PathCase{"a..b", {{K, "a"}, {K, "b"}}}, PathCase{".a.b", {{K, "a"}, {K, "b"}}},
                                         PathCase{"x[0]y", {{K, "x"}, {I, "0"}, {K, "y"}}},
                                         PathCase{"[1]", {{I, "1"}}}, PathCase{"x[-1]", {{K, "x"}, {I, "-1"}}},
                                         PathCase{"a\\.b", {{K, "a.b"}}}, PathCase{"a\\b", {{K, "a\\b"}}},
                                         PathCase{"a\\[0\\]", {{K, "a[0]"}}}, PathCase{"a\\\\.b", {{K, "a\\"}, {K, "b"}}},
                                         PathCase{"a[0]b]", {{K, "a"}, {I, "0"}, {I, "0"}}},
                                         PathCase{"a[x]", {{K, "a"}, {I, "0"}}}, PathCase{"a]b", {{K, "b"}}}));

// The json text is parsed into a fresh document and the path is resolved from its root, with
// create choosing between the two resolvers.
struct ResolveCase {
    std::string json;
    std::string path;
    bool create;
    std::string found;  // toJson of the node reached, "" for none
    std::string after;  // the document afterwards
};

class JsonPathResolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(JsonPathResolve, ReadAndCreate) {
    const ResolveCase& c = GetParam();
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(c.json));
    // resolvePathRead leaves the document as parsed, so read cases expect after to equal json;
    // resolvePathCreate builds missing steps as it walks.
    JsonNodeRecord* n = c.create ? resolvePathCreate(doc.getHandle(), c.path) : resolvePathRead(doc.getHandle(), c.path);
    EXPECT_EQ(JsonNode(n).toJson(), c.found);
    EXPECT_EQ(doc.toJson(), c.after);
}

// On an object, an index picks a member by position, so "[1]" reads 2; with create, the same path
// turns the root into an array of two nulls. Create replaces a scalar in the way, turning "a" from
// text into an object, and pads an array with nulls up to the index, so list[3] gives four
// elements. A negative index is never created, yet x has already become an empty array. A read
// past the end, or by key through an array, finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonPathResolve,
    testing::Values(
        ResolveCase{R"({"result":{"songs":[{"id":5}]}})", "result.songs[0].id", false, "5", R"({"result":{"songs":[{"id":5}]}})"},
        ResolveCase{R"({"a":1,"b":2})", "[1]", false, "2", R"({"a":1,"b":2})"},
        ResolveCase{R"({"a":1,"b":2})", "[1]", true, "null", "[null,null]"},
        ResolveCase{R"({"a":"text"})", "a.b", true, "null", R"({"a":{"b":null}})"},
        ResolveCase{"{}", "list[3]", true, "null", R"({"list":[null,null,null,null]})"},
        ResolveCase{R"({"x":1})", "x[-1]", false, "", R"({"x":1})"},
        ResolveCase{R"({"x":1})", "x[-1]", true, "", R"({"x":[]})"},
        ResolveCase{R"({"a.b":1,"a":{"b":2}})", "a\\.b", false, "1", R"({"a.b":1,"a":{"b":2}})"},
        ResolveCase{R"({"a\\b":3})", "a\\b", false, "3", R"({"a\\b":3})"},
        ResolveCase{R"({"a":[1]})", "a[1]", false, "", R"({"a":[1]})"},
        ResolveCase{R"({"a":[1]})", "a.b", false, "", R"({"a":[1]})"},
        ResolveCase{R"({"a":1})", "", false, R"({"a":1})", R"({"a":1})"},
        // Create resolution refuses to build an array of a billion elements.
        ResolveCase{"{}", "big[1000000000]", true, "", R"({"big":[]})"}));

TEST(JsonPathExists, EmptyPathIsFalse) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"a":{"b":null}})"));
    // The empty path and "." report false even though resolving "" reaches the root; a member
    // whose value is null still exists.
    EXPECT_FALSE(doc.exists(""));
    EXPECT_FALSE(doc.exists("."));
    EXPECT_TRUE(doc.exists("a.b"));
    EXPECT_FALSE(doc.exists("a.c"));
    // existsW takes the path as UTF-16 bytes.
    EXPECT_TRUE(doc.existsW(textToUtf16("a")));
}

}  // namespace

namespace {

// A parsed container gets its list and table at once; they must be what
// adding the same members one by one makes, and keep working as such.
struct Shape {
    // For an array, buckets and threshold are 0 and members and capacity come from the element
    // list; for an object, they come from the map and its order list.
    std::int32_t buckets, threshold, members, capacity;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const JsonNodeRecord* n) {
    if (n->type == kJsonArray) return {0, 0, n->value.array->count, n->value.array->capacity};
    const JsonMap* m = n->value.object;
    return {m->bucketCount, m->threshold, m->memberCount, m->order.capacity};
}

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    return os << s.buckets << "/" << s.threshold << "/" << s.members << "/" << s.capacity;
}

TEST(JsonParsedTables, SizedAsAddingOneByOne) {
    // The member counts sit on and around the rehash points seen above (8/9, 17/18), plus one
    // large case; duplicates repeat earlier keys after the distinct ones.
    for (int members : {0, 1, 8, 9, 17, 18, 30, 200}) {
        for (int duplicates : {0, 1, 5}) {
            std::string text = "{\"o\":{";
            JsonDocument byHand;
            ASSERT_TRUE(byHand.create());
            JsonNode o = byHand.addMember("", "o", kJsonObject);
            JsonNode a = byHand.addMember("", "a", kJsonArray);
            std::string array;
            for (int i = 0; i < members + duplicates; ++i) {
                // Past the first members keys, i % members reuses an earlier key, so the object
                // keeps members distinct keys, each with its last value. With members 0 every key
                // is k0: for example, members 0 with duplicates 5 gives one member but a
                // five-element array.
                const int k = i < members ? i : i % (members ? members : 1);
                text += (i ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(i);
                o.setInt32("k" + std::to_string(k), i);
                array += (i ? "," : "") + std::to_string(i);
                // The hand-built array only needs the same count and capacity, so its elements are
                // added without values and only the object's text is compared.
                a.appendElement("", kJsonInt64);
            }
            text += "},\"a\":[" + array + "]}";
            JsonDocument parsed;
            ASSERT_TRUE(parsed.parse(text));
            SCOPED_TRACE(text);
            EXPECT_EQ(shapeOf(parsed.getMember("", "o").getHandle()), shapeOf(o.getHandle()));
            EXPECT_EQ(shapeOf(parsed.getMember("", "a").getHandle()), shapeOf(a.getHandle()));
            EXPECT_EQ(parsed.toJson("o"), byHand.toJson("o"));
        }
    }
}

TEST(JsonParsedTables, GrowShrinkAndFindAfterTheParse) {
    std::string text = "{";
    for (int i = 0; i < 20; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    for (const std::string& wrapped : {text, "{\"inner\":" + text + "}", "[" + text + "]"}) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(wrapped));
        // The plain text starts {"k0 and the wrapped one {"inner, so the character at index 2
        // tells them apart; the array form is reached through [0].
        const std::string path = wrapped[0] == '[' ? "[0]" : wrapped[2] == 'i' ? "inner" : "";
        // getOrCreate on a path that already exists returns the parsed object found there.
        JsonNode o = path.empty() ? JsonNode(doc.getHandle()) : doc.getOrCreate(path);
        // Past the next two rehashes and order-list growths.
        for (int i = 20; i < 80; ++i) ASSERT_TRUE(o.setInt32("k" + std::to_string(i), i));
        // Removes every key whose number is a multiple of three, 27 keys from k0 to k78, parsed
        // and added ones alike.
        for (int i = 0; i < 80; i += 3) ASSERT_TRUE(o.removeMember("", "k" + std::to_string(i)));
        // Setting a removed key again appends it at the end instead of reusing its old place.
        ASSERT_TRUE(o.setString("k3", "again"));
        std::vector<std::string> names;
        o.memberNames("", names);
        std::vector<std::string> expected;
        for (int i = 0; i < 80; ++i)
            if (i % 3 != 0) expected.push_back("k" + std::to_string(i));
        // 80 - 27 = 53 surviving keys, plus k3 again, gives the 54 names and the member count
        // checked below.
        expected.push_back("k3");
        EXPECT_EQ(names, expected) << wrapped;
        for (int i = 1; i < 80; ++i) {
            if (i == 3) continue;
            // A removed key reads as 0 through getInt32 and no longer exists.
            EXPECT_EQ(o.getInt32("k" + std::to_string(i)), i % 3 ? i : 0) << i;
            EXPECT_EQ(o.exists("k" + std::to_string(i)), i % 3 != 0) << i;
        }
        EXPECT_EQ(o.getText("k3"), "again");
        EXPECT_EQ(shapeOf(o.getHandle()).members, static_cast<std::int32_t>(expected.size()));
    }
}

TEST(JsonParsedTables, ParsedArraysGrowAndShrink) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"l":[0,1,2,3,4,5,6,7,8]})"));
    // Each index equals the current count, so every set appends one element and grows the parsed
    // list past its first capacity.
    for (int i = 9; i < 40; ++i) doc.setInt32("l[" + std::to_string(i) + "]", i);
    EXPECT_TRUE(doc.removeElement("l", 0));
    // Removing index 0 and inserting a string there keeps the count at 40, with the elements 1..39
    // back at their own indexes.
    JsonNode first = doc.insertElement("l", 0, kJsonString);
    ASSERT_TRUE(first.hasNode());
    EXPECT_EQ(doc.count("l"), 40);
    EXPECT_EQ(doc.getInt32("l[39]"), 39);
    EXPECT_EQ(doc.getInt32("l[1]"), 1);
    EXPECT_EQ(doc.typeOf("l[0]"), kJsonString);
    // Clearing keeps "l" as an empty array instead of removing the member.
    doc.clearValue("l");
    EXPECT_EQ(doc.toJson(), R"({"l":[]})");
}

}  // namespace
