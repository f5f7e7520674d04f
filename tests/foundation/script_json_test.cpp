/*
 * Tests ScriptJson, which loads strict JSON and reads it through JavaScript-style paths. Numbers
 * print by JavaScript's number-to-text rules, and paths may start at the root name "da". Setters,
 * merges and array edits change the loaded value in place. A copy made by the copy constructor
 * shares the value with its source, while getObject copies a value out. The last test runs on a
 * small stack to show that deep values are built, printed, copied and freed without recursion that
 * grows with depth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/script_json.h"
#include "tests/support/small_stack.h"

namespace {

// Reply text -> what getText("v") gives. Frozen from a run of a JavaScript
// engine: String(JSON.parse(text)) in node.
struct NumberCase {
    std::string json;
    std::string text;
};

class ScriptJsonNumberForms : public testing::TestWithParam<NumberCase> {};

// Each number is wrapped as member v of an object, and the row's json text is printed on failure.
TEST_P(ScriptJsonNumberForms, PrintedAsJavaScriptDoes) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load("{\"v\":" + GetParam().json + "}"));
    EXPECT_EQ(sj.getText("v"), GetParam().text) << GetParam().json;
}

// -0 prints as 0 and trailing zeros are dropped. Integers print in full up to 1e20, and 1e21
// switches to exponent form. Values below 1e-6 use exponent form: 0.0000001 gives 1e-7, but 2e-6
// gives 0.000002. Only the shortest digits that read back to the same double are kept, with zeros
// filling to the point, so 123456789012345678901 gives 123456789012345680000. Overflow gives
// Infinity and underflow gives 0.
INSTANTIATE_TEST_SUITE_P(
    FromNode, ScriptJsonNumberForms,
    testing::Values(
        NumberCase{"0", "0"}, NumberCase{"-0", "0"}, NumberCase{"1", "1"}, NumberCase{"-1", "-1"},
        NumberCase{"1.5", "1.5"}, NumberCase{"1.50", "1.5"}, NumberCase{"0.1", "0.1"}, NumberCase{"0.2", "0.2"},
        NumberCase{"0.30000000000000004", "0.30000000000000004"}, NumberCase{"100", "100"},
        NumberCase{"123456789", "123456789"}, NumberCase{"1e21", "1e+21"}, NumberCase{"1e20", "100000000000000000000"},
        NumberCase{"123456789012345678901", "123456789012345680000"},
        NumberCase{"12345678901234567890", "12345678901234567000"},
        NumberCase{"1234567890123456789", "1234567890123456800"}, NumberCase{"9007199254740993", "9007199254740992"},
        NumberCase{"0.000001", "0.000001"}, NumberCase{"0.0000001", "1e-7"}, NumberCase{"1e-7", "1e-7"},
        NumberCase{"1.5e-7", "1.5e-7"}, NumberCase{"123e-20", "1.23e-18"}, NumberCase{"5e-324", "5e-324"},
        NumberCase{"1.7976931348623157e308", "1.7976931348623157e+308"},
        NumberCase{"2.2250738585072014e-308", "2.2250738585072014e-308"}, NumberCase{"-123.456", "-123.456"},
        NumberCase{"1e300", "1e+300"}, NumberCase{"0.1e1", "1"}, NumberCase{"3.14159", "3.14159"},
        NumberCase{"1e+21", "1e+21"}, NumberCase{"-1e-7", "-1e-7"}, NumberCase{"4.35", "4.35"},
        NumberCase{"0.000123", "0.000123"}, NumberCase{"1.0000000000000002", "1.0000000000000002"},
        NumberCase{"2e-6", "0.000002"}, NumberCase{"25e-7", "0.0000025"},
        NumberCase{"144115188075855877", "144115188075855870"}, NumberCase{"1e400", "Infinity"},
        NumberCase{"-1e400", "-Infinity"}, NumberCase{"1e-400", "0"}));

struct LoadCase {
    std::string text;
    bool loaded;
};

class ScriptJsonLoad : public testing::TestWithParam<LoadCase> {};

// For every failed load except "null", error gets a nonzero number. "null" parses but the load
// still returns false, and its error number stays 0.
TEST_P(ScriptJsonLoad, StrictJson) {
    ScriptJson sj;
    ScriptJsonError error;
    EXPECT_EQ(sj.load(GetParam().text, false, &error), GetParam().loaded) << GetParam().text;
    EXPECT_EQ(error.number != 0, !GetParam().loaded && GetParam().text != "null") << GetParam().text;
}

// Rejected forms include unquoted or single-quoted keys, trailing commas, a leading zero, a bare
// dot and a plus sign. Also rejected are NaN, a raw tab inside a string, an unknown or short
// escape, text after the value, script text, and unbalanced or unfinished input. Empty or blank
// text fails. A bare number, string, false, or an empty container loads as the whole value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptJsonLoad,
    testing::Values(LoadCase{"null", false}, LoadCase{"{}", true}, LoadCase{"", false}, LoadCase{"  ", false},
                    LoadCase{"[]", true}, LoadCase{"0", true}, LoadCase{"\"\"", true}, LoadCase{"false", true},
                    LoadCase{" {\"a\" : [1, 2.5e3, -0, true, null, \"x\"]} ", true},
                    LoadCase{"{a:1}", false}, LoadCase{"{'a':1}", false}, LoadCase{"[1,]", false},
                    LoadCase{"[1 2]", false}, LoadCase{"{\"a\":1,}", false}, LoadCase{"01", false},
                    LoadCase{"1.", false}, LoadCase{".5", false}, LoadCase{"+1", false}, LoadCase{"NaN", false},
                    LoadCase{"[\"a\tb\"]", false}, LoadCase{"[\"\\x\"]", false}, LoadCase{"[\"\\u12\"]", false},
                    LoadCase{"{} x", false}, LoadCase{"alert(1)", false}, LoadCase{"[1]]", false},
                    LoadCase{"{\"a\":}", false}, LoadCase{"[", false}, LoadCase{"\"abc", false}));

// Line and column are 1-based: in the line `  "b": x` the x is the eighth character. A later
// successful load resets the number, line and description.
TEST(ScriptJson, ErrorRecordGivesLineAndColumn) {
    ScriptJson sj;
    ScriptJsonError error;
    EXPECT_FALSE(sj.load("{\n  \"a\": 1,\n  \"b\": x\n}", false, &error));
    EXPECT_NE(error.number, 0);
    EXPECT_FALSE(error.description.empty());
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.column, 8);
    EXPECT_TRUE(sj.load("[1]", false, &error));
    EXPECT_EQ(error.number, 0);
    EXPECT_EQ(error.line, 0);
    EXPECT_TRUE(error.description.empty());
}

// getText converts the way JavaScript's String does. An object gives "[object Object]", and an
// array joins its elements with commas, a null element giving nothing. .length works on arrays and
// strings, and a missing step anywhere gives empty. The 11-digit id prints in full. "da" names the
// root, so "da.code" reads the same as "code", and "da" with the JSON flag gives the whole text.
// Element 3 is null, so typeOf reports kMissing for it.
TEST(ScriptJson, ReadsAReply) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"code":200,"data":{"cover":"http://p/1.jpg","account":{"id":12345678901}},"list":[1,"a",true,null,[2,3],{}],"flag":false})"));
    EXPECT_EQ(sj.getText("code"), "200");
    EXPECT_EQ(sj.getText("data.cover"), "http://p/1.jpg");
    EXPECT_EQ(sj.getText("data.account.id"), "12345678901");
    EXPECT_EQ(sj.getText("data.nothing.deeper"), "");
    EXPECT_EQ(sj.getText("nothing"), "");
    EXPECT_TRUE(sj.exists("data"));
    EXPECT_FALSE(sj.exists("nothing"));
    EXPECT_EQ(sj.typeOf("data"), ScriptJson::kObject);
    EXPECT_EQ(sj.typeOf("nothing"), ScriptJson::kMissing);
    EXPECT_EQ(sj.typeOf("list"), ScriptJson::kArray);
    EXPECT_EQ(sj.typeOf("code"), ScriptJson::kNumber);
    EXPECT_EQ(sj.typeOf("flag"), ScriptJson::kBoolean);
    EXPECT_EQ(sj.typeOf("data.cover"), ScriptJson::kString);
    EXPECT_EQ(sj.typeOf("list[3]"), ScriptJson::kMissing);
    EXPECT_EQ(sj.getText("data"), "[object Object]");
    EXPECT_EQ(sj.getText("list"), "1,a,true,,2,3,[object Object]");
    EXPECT_EQ(sj.getText("flag"), "false");
    EXPECT_EQ(sj.getText("list[1]"), "a");
    EXPECT_EQ(sj.getText("list.length"), "6");
    EXPECT_EQ(sj.getText("data.cover.length"), "14");
    EXPECT_EQ(sj.getText("data", true), R"({"cover":"http://p/1.jpg","account":{"id":12345678901}})");
    EXPECT_EQ(sj.getText("", true), sj.toJson());
    EXPECT_EQ(sj.getText("da.code"), "200");
    EXPECT_EQ(sj.getText("da", true), sj.toJson());
    EXPECT_EQ(sj.getText("['code']"), "200");
}

// resolvePath first reads the path with a leading "da" as the root; if that names a value, the
// path is kept. Otherwise "da" is put in front, with a dot before a name, and the result tells
// whether the new path names a value. "[0]" becomes "da[0]" but returns false because the root
// object has no element 0.
TEST(ScriptJson, PathsRelativeAndAbsolute) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"data":{"x":1},"da":{"x":2}})"));
    std::string p = "data.x";
    EXPECT_TRUE(sj.resolvePath(p));
    EXPECT_EQ(p, "da.data.x");
    p = "da.da.x";
    EXPECT_TRUE(sj.resolvePath(p));
    EXPECT_EQ(p, "da.da.x");
    p = "da.x";  // names nothing at the top, so it is taken as relative
    EXPECT_TRUE(sj.resolvePath(p));
    EXPECT_EQ(p, "da.da.x");
    p = "";
    EXPECT_TRUE(sj.resolvePath(p));
    EXPECT_EQ(p, "da");
    p = "[0]";
    EXPECT_FALSE(sj.resolvePath(p));
    EXPECT_EQ(p, "da[0]");
    ScriptJson array;
    ASSERT_TRUE(array.load(R"(["first",{"k":"v"}])"));
    EXPECT_EQ(array.getText("[0]"), "first");
    EXPECT_EQ(array.getText("[1].k"), "v");
    EXPECT_EQ(array.getText(""), "first,[object Object]");
    // Anything that is not a plain chain of names and indices reads as nothing.
    EXPECT_EQ(sj.getText("data.x; da = 1"), "");
    EXPECT_EQ(sj.getText("data['x'"), "");
    // Only members present in the loaded value are found, so a name such as constructor gives
    // empty.
    EXPECT_EQ(sj.getText("constructor"), "");
}

TEST(ScriptJson, WholeValueTexts) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load("\"just text\""));
    EXPECT_EQ(sj.getText(""), "just text");
    EXPECT_EQ(sj.toJson(), "\"just text\"");
    ASSERT_TRUE(sj.load("[\"\\u2028\\ud800\", \"\\u0001\"]"));
    EXPECT_EQ(sj.toJson(), "[\"\xE2\x80\xA8\\ud800\",\"\\u0001\"]");
    EXPECT_FALSE(sj.load("null"));
    EXPECT_EQ(sj.toJson(), "null");
    EXPECT_EQ(sj.getText(""), "");
}

// A duplicate key keeps the position of its first appearance and the last value, so "b" is listed
// first yet reads 5. memberNames clears the vector before filling it and returns the count; arrays
// and strings have no names. arrayLength is 0 for anything that is not an array.
TEST(ScriptJson, MemberNamesAndLengths) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"b":1,"a":{"z":0,"y":1},"l":[1,2,3],"s":"text","b":5})"));
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(sj.memberNames(names), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "l", "s"}));
    EXPECT_EQ(sj.getText("b"), "5");
    EXPECT_EQ(sj.memberNames(names, "a"), 2);
    EXPECT_EQ(sj.memberNames(names, "l"), 0);
    EXPECT_TRUE(names.empty());
    names = {"stale"};
    EXPECT_EQ(sj.memberNames(names, "s"), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(sj.arrayLength("l"), 3);
    EXPECT_EQ(sj.arrayLength("s"), 0);
    EXPECT_EQ(sj.arrayLength("a"), 0);
    // Values made on the way (a character, a length) are never arrays.
    EXPECT_EQ(sj.arrayLength("s[0]"), 0);
    EXPECT_EQ(sj.arrayLength("s.length"), 0);
    EXPECT_EQ(sj.leafValues(names, "s[1]", true), 0);
    EXPECT_EQ(sj.getText("s[1]"), "e");
}

// getText returns the stored text unchanged, backslashes, quotes and line ends included.
TEST(ScriptJson, BackslashesStoredBySetValue) {
    ScriptJson sj;
    EXPECT_TRUE(sj.setValue("path", "C:\\Music\\a'b\"c\r\n"));
    EXPECT_EQ(sj.getText("path"), "C:\\Music\\a'b\"c\r\n");
    EXPECT_EQ(sj.toJson(), "{\"path\":\"C:\\Music\\a'b\\\"c\\r\\n\"}");
    // A U+2400 that arrives in data also comes out as a backslash.
    ASSERT_TRUE(sj.load("[\"a\xE2\x90\x80" "b\"]"));
    EXPECT_EQ(sj.getText("[0]"), "a\\b");
}

// A setValue whose path runs through a missing member fails and leaves the value untouched. With
// the parse flag, parsed text merges into an existing object: members are set, nested objects
// merge, arrays append (l becomes [1,2]) and a null member is kept. A non-object such as the
// string s is replaced instead. Invalid text fails, and empty text gives {}. The failed
// setExpression leaves [true] in place, which reads as "true".
TEST(ScriptJson, SettersAndMerges) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"a":{"x":1,"o":{"p":1},"l":[1]},"s":"t"})"));
    EXPECT_FALSE(sj.setValue("missing.deeper", "v"));
    EXPECT_EQ(sj.toJson(), R"({"a":{"x":1,"o":{"p":1},"l":[1]},"s":"t"})");
    EXPECT_TRUE(sj.setValue("a", R"({"x":2,"o":{"q":2},"l":[2],"n":null})", true));
    EXPECT_EQ(sj.toJson(), R"({"a":{"x":2,"o":{"p":1,"q":2},"l":[1,2],"n":null},"s":"t"})");
    EXPECT_TRUE(sj.setValue("s", "[1,2]", true));
    EXPECT_EQ(sj.getText("s"), "1,2");
    EXPECT_FALSE(sj.setValue("s", "{bad", true));
    EXPECT_TRUE(sj.setValue("e", "", true));
    EXPECT_EQ(sj.getText("e", true), "{}");
    EXPECT_TRUE(sj.setExpression("x", "[true]"));
    EXPECT_FALSE(sj.setExpression("x", "true false"));
    EXPECT_EQ(sj.getText("x"), "true");
    EXPECT_TRUE(sj.setNumber("n", 0.5));
    EXPECT_EQ(sj.getText("n"), "0.5");
    EXPECT_TRUE(sj.setValue("s.t", "v") == false);  // a member of a string is not kept
}

// addElement appends; with both flags set it parses the text and puts it first. A target that is
// not an array is replaced by a one-element array. removeElement takes 0 for the first element and
// -1 for the last. setElement past the end fills the gap with nulls. getElementText gives text
// only for string elements, or JSON with its flag. remove on an element leaves null in its place,
// while remove on a member deletes it.
TEST(ScriptJson, ArrayOperations) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"l":[1,2,3],"o":{"k":1}})"));
    EXPECT_TRUE(sj.addElement("x", "l"));
    EXPECT_TRUE(sj.addElement("{\"z\":0}", "l", true, true));
    EXPECT_EQ(sj.toJsonAt("l"), R"([{"z":0},1,2,3,"x"])");
    EXPECT_TRUE(sj.addElement("y", "o"));  // not an array: replaced by one
    EXPECT_EQ(sj.toJsonAt("o"), R"(["y"])");
    EXPECT_TRUE(sj.removeElement(0, "l"));
    EXPECT_TRUE(sj.removeElement(-1, "l"));
    EXPECT_EQ(sj.toJsonAt("l"), "[1,2,3]");
    EXPECT_FALSE(sj.removeElement(0, "missing"));
    EXPECT_TRUE(sj.setElement(5, "l", "v"));
    EXPECT_EQ(sj.toJsonAt("l"), R"([1,2,3,null,null,"v"])");
    EXPECT_EQ(sj.getText("l"), "1,2,3,,,v");
    EXPECT_TRUE(sj.setElement(0, "l", "[9]", true));
    EXPECT_EQ(sj.getElementText(0, "l", true), "[9]");
    EXPECT_EQ(sj.getElementText(5, "l"), "v");
    EXPECT_EQ(sj.getElementText(1, "l"), "");  // not a string
    EXPECT_EQ(sj.getElementText(9, "l"), "");
    ScriptJson element = sj.getElementObject(0, "l");
    EXPECT_EQ(element.toJson(), "[9]");
    EXPECT_TRUE(sj.remove("l[1]"));
    EXPECT_EQ(sj.toJsonAt("l"), R"([[9],null,3,null,null,"v"])");
    EXPECT_TRUE(sj.remove("l"));
    EXPECT_FALSE(sj.exists("l"));
    EXPECT_FALSE(sj.remove("missing.deeper"));
}

// getNumber trims spaces and reads hex text, so " 0x1F " gives 31. Text with trailing letters
// gives 0. true gives 1, and a one-element array gives its element. An object, null or a missing
// path gives 0, and "-Infinity" gives an infinity.
TEST(ScriptJson, NumbersFromValues) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"n":2.5,"s":" 0x1F ","t":"12abc","b":true,"l":[7],"o":{},"z":null,"i":"-Infinity"})"));
    EXPECT_EQ(sj.getNumber("n"), 2.5);
    EXPECT_EQ(sj.getNumber("s"), 31);
    EXPECT_EQ(sj.getNumber("t"), 0);
    EXPECT_EQ(sj.getNumber("b"), 1);
    EXPECT_EQ(sj.getNumber("l"), 7);
    EXPECT_EQ(sj.getNumber("o"), 0);
    EXPECT_EQ(sj.getNumber("z"), 0);
    EXPECT_EQ(sj.getNumber("missing"), 0);
    EXPECT_TRUE(std::isinf(sj.getNumber("i")));
}

// leafValues clears the vector, then collects scalar values in document order. Numbers appear in
// printed form (2.50 as 2.5) and nulls are skipped. Without the recursion flag only direct
// children count; with it, nested arrays and objects are walked too. A path naming a string gives
// 0 and an empty vector.
TEST(ScriptJson, LeafValues) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"a":"x","b":[1,{"c":true}],"d":2.50,"e":null})"));
    std::vector<std::string> values{"stale"};
    EXPECT_EQ(sj.leafValues(values, "", false), 2);
    EXPECT_EQ(values, (std::vector<std::string>{"x", "2.5"}));
    EXPECT_EQ(sj.leafValues(values, "", true), 4);
    EXPECT_EQ(values, (std::vector<std::string>{"x", "1", "true", "2.5"}));
    EXPECT_EQ(sj.leafValues(values, "a", true), 0);
    EXPECT_TRUE(values.empty());
}

// The copy shares the value with sj, so the later load is seen through shared. The getObject
// result outlives the clear, which resets sj to {}. getObject of a missing path gives a null
// value.
TEST(ScriptJson, LoadDiscardsAndCopiesShare) {
    ScriptJson sj;
    ASSERT_TRUE(sj.load(R"({"a":1})"));
    ScriptJson shared(sj);
    ASSERT_TRUE(sj.load(R"({"b":2})"));
    EXPECT_EQ(sj.getText("a"), "");
    EXPECT_EQ(shared.getText("b"), "2");
    ScriptJson object = sj.getObject("b");
    EXPECT_TRUE(sj.clear());
    EXPECT_EQ(sj.toJson(), "{}");
    EXPECT_EQ(object.toJson(), "2");
    EXPECT_EQ(sj.getObject("missing").toJson(), "null");
}

TEST(ScriptJson, DeepNestingDoesNotRecurse) {
    // A load nests at most kJsonMaxDepth levels; values set into the deepest
    // member stack them far deeper. On a small stack a recursion over kDepth
    // levels would overflow it; each set walks its path from the top, so the
    // depth stays at what the stack proves.
    constexpr int kDepth = 17000, kStep = 1000;
    // Makes the final depth exceed what the small stack could hold with one frame per level.
    static_assert(std::size_t{kDepth} >= testenv::kLevelsPastSmallStack);
    // Builds depth nested objects around the number 1, e.g. depth 2 gives {"a":{"a":1}}.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    };
    ASSERT_TRUE(testenv::runOnSmallStack([&] {
        ScriptJson sj;
        // Loads 1000 levels, which the load can take, and path names the number 1 at the bottom.
        ASSERT_TRUE(sj.load(nested(kStep)));
        std::string path = "a";
        for (int i = 1; i < kStep; ++i) path += ".a";
        // Each of the 16 rounds replaces the deepest number with 1000 more levels and extends the
        // path by 1000 names. That gives 1000 + 16 × 1000 = 17000 levels.
        for (int depth = kStep; depth < kDepth; depth += kStep) {
            ASSERT_TRUE(sj.setValue(path, nested(kStep), true));
            for (int i = 0; i < kStep; ++i) path += ".a";
        }
        std::string text = nested(kDepth);
        EXPECT_EQ(sj.toJson(), text);
        std::vector<std::string> values;
        EXPECT_EQ(sj.leafValues(values, "", true), 1);
        // A copy is made through its text, so it too is bound in depth.
        path.resize(path.size() - 2 * kStep);
        EXPECT_EQ(sj.getObject(path).toJson(), nested(kStep));
        EXPECT_TRUE(sj.clear());  // the deep value goes here, on the small stack
        EXPECT_EQ(sj.toJson(), "{}");
    }));
}

}  // namespace
