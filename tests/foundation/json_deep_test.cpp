#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

#include "foundation/json.h"
#include "foundation/json_parser.h"
#include "foundation/script_json.h"

namespace {

// A reply nests at most kJsonMaxDepth containers, but parses into a member
// and merges can stack trees deeper: nothing here may recurse.
constexpr int kDepth = 100000;
constexpr int kStep = 1000;  // levels added by one parse, under the bound

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// A document kDepth objects deep, built by parses into its deepest member.
JsonDocument deepObjects() {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nestedObjects(kStep)));
    std::string path;
    for (int depth = kStep; depth < kDepth; depth += kStep) {
        for (int i = 0; i < kStep; ++i) path += path.empty() ? "a" : ".a";
        EXPECT_TRUE(doc.parseInto(path, nestedObjects(kStep)));
    }
    return doc;
}

// The same depth in arrays: each parse fills the innermost element.
JsonDocument deepArrays() {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nestedArrays(kStep)));
    std::string path;
    for (int depth = kStep; depth < kDepth; depth += kStep) {
        for (int i = 0; i < kStep - 1; ++i) path += "[0]";
        EXPECT_TRUE(doc.parseInto(path, nestedArrays(kStep + 1)));
        path += "[0]";
    }
    return doc;
}

TEST(JsonDeepNesting, ArraysParseSerializeCopyAndFree) {
    std::string text = nestedArrays(kDepth);
    JsonDocument doc = deepArrays();
    EXPECT_EQ(doc.toJson(), text);
    JsonNode copy = doc.deepCopy();
    EXPECT_EQ(copy.toJson().size(), text.size());
    EXPECT_EQ(doc.toJson("", true).size(), text.size());
    doc.clearValue();
    EXPECT_EQ(doc.toJson(), "[]");
}

TEST(JsonDeepNesting, ObjectsParseMergeAndRelease) {
    std::string text = nestedObjects(kDepth);
    JsonDocument doc = deepObjects();
    EXPECT_EQ(doc.toJson(), text);
    JsonDocument twin = deepObjects();
    EXPECT_TRUE(doc.mergeObject("", twin));
    EXPECT_TRUE(doc.mergeText("", nestedObjects(kStep), 1, true));
    JsonDocument other;
    ASSERT_TRUE(other.create());
    EXPECT_TRUE(other.setMemberCopy("", "x", doc));
    EXPECT_TRUE(doc.setString("a", "flat"));
    EXPECT_EQ(doc.toJson(), R"({"a":"flat"})");
}

TEST(JsonDeepNesting, UnclosedAndFailedInputsAreReleased) {
    JsonDocument doc;
    int code = 0;
    EXPECT_FALSE(doc.parse(std::string(kStep, '['), 1, &code));
    EXPECT_EQ(code, -5);
    EXPECT_FALSE(doc.parse(std::string(kStep, '[') + "x}", 1, &code));
    EXPECT_EQ(code, -6);
    JsonDocument sorted = deepObjects();
    EXPECT_TRUE(sorted.sortByKey());
}

// The peak resident size since the last reset, in KiB; the reset makes the
// peak of one step measurable whatever ran before it in this process.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

struct TooDeepCase {
    const char* name;
    std::string open, close;  // one level of nesting
    std::string inner;        // what the innermost container holds
    friend void PrintTo(const TooDeepCase& c, std::ostream* os) { *os << c.name; }
};

class JsonDepthBound : public ::testing::TestWithParam<TooDeepCase> {
protected:
    std::string nested(std::size_t depth) const {
        const TooDeepCase& c = GetParam();
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += c.open;
        text += c.inner;
        for (std::size_t i = 0; i < depth; ++i) text += c.close;
        return text;
    }
    // Levels that nest exactly kJsonMaxDepth containers.
    std::size_t levelsAtBound() const {
        const std::string& open = GetParam().open;
        return kJsonMaxDepth / static_cast<std::size_t>(std::count_if(open.begin(), open.end(), [](char c) {
                   return c == '[' || c == '{';
               }));
    }
    // Where the first container past the bound opens, a level more.
    std::size_t firstTooDeep() const { return levelsAtBound() * GetParam().open.size() + GetParam().open.find_first_of("[{"); }
};

TEST_P(JsonDepthBound, AtTheBoundParsesOneLevelMoreIsRefusedAtItsBracket) {
    JsonDocument doc;
    std::string deepest = nested(levelsAtBound());
    ASSERT_TRUE(doc.parse(deepest));
    EXPECT_EQ(doc.toJson(), deepest);
    ScriptJson sj;
    EXPECT_TRUE(sj.load(deepest));

    int code = 0, position = 0;
    EXPECT_FALSE(doc.parse(nested(levelsAtBound() + 1), 1, &code, &position));
    EXPECT_EQ(code, -3);
    EXPECT_EQ(static_cast<std::size_t>(position), firstTooDeep());
    EXPECT_EQ(doc.count(), 0);
    ScriptJsonError error;
    EXPECT_FALSE(sj.load(nested(levelsAtBound() + 1), false, &error));
    EXPECT_EQ(error.number, 1002);
    EXPECT_EQ(static_cast<std::size_t>(error.column), firstTooDeep() + 1);
}

TEST_P(JsonDepthBound, AHugeNestingIsRefusedInLittleMemory) {
    // 16 M levels of brackets: a whole reply's worth of nesting.
    constexpr std::size_t kLevels = std::size_t{16} << 20;
    std::string text = nested(kLevels / GetParam().open.size());
    const long kAllowedKiB = 64 * 1024;  // the text is 32 MB or more; the parse adds next to nothing
    resetPeak();
    long before = peakKiB();
    ASSERT_GT(before, 0);
    JsonDocument doc;
    int code = 0;
    EXPECT_FALSE(doc.parse(text, 1, &code));
    EXPECT_EQ(code, -3);
    EXPECT_LT(peakKiB() - before, kAllowedKiB);
    resetPeak();
    before = peakKiB();
    ScriptJson sj;
    EXPECT_FALSE(sj.load(text));
    EXPECT_LT(peakKiB() - before, kAllowedKiB + static_cast<long>(text.size() / 1024));  // it validates a copy first
}

INSTANTIATE_TEST_SUITE_P(Shapes, JsonDepthBound,
                         ::testing::Values(TooDeepCase{"Arrays", "[", "]", ""},
                                           TooDeepCase{"Objects", "{\"k\":", "}", "1"},
                                           TooDeepCase{"ArraysOfObjects", "[{\"k\":", "}]", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
