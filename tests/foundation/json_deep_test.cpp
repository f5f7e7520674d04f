#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"

namespace {

// Nesting as deep as a hostile reply may send: nothing here may recurse.
constexpr int kDepth = 100000;

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(JsonDeepNesting, ArraysParseSerializeCopyAndFree) {
    std::string text = nestedArrays(kDepth);
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.toJson(), text);
    JsonNode copy = doc.deepCopy();
    EXPECT_EQ(copy.toJson().size(), text.size());
    EXPECT_EQ(doc.toJson("", true).size(), text.size());
    doc.clearValue();
    EXPECT_EQ(doc.toJson(), "[]");
}

TEST(JsonDeepNesting, ObjectsParseMergeAndRelease) {
    std::string text = nestedObjects(kDepth);
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.toJson(), text);
    EXPECT_TRUE(doc.mergeText("", text, 1, true));
    JsonDocument other;
    ASSERT_TRUE(other.create());
    EXPECT_TRUE(other.setMemberCopy("", "x", doc));
    EXPECT_TRUE(doc.setString("a", "flat"));
    EXPECT_EQ(doc.toJson(), R"({"a":"flat"})");
}

TEST(JsonDeepNesting, UnclosedAndFailedInputsAreReleased) {
    JsonDocument doc;
    int code = 0;
    EXPECT_FALSE(doc.parse(std::string(kDepth, '['), 1, &code));
    EXPECT_EQ(code, -5);
    EXPECT_FALSE(doc.parse(std::string(kDepth, '[') + "x}", 1, &code));
    EXPECT_EQ(code, -6);
    std::string sorted = nestedObjects(kDepth);
    ASSERT_TRUE(doc.parse(sorted));
    EXPECT_TRUE(doc.sortByKey());
}

}  // namespace
