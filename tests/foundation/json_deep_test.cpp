#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

#include "foundation/json.h"
#include "foundation/json_parser.h"
#include "foundation/script_json.h"
#include "tests/support/small_stack.h"

namespace {

// A reply nests at most kJsonMaxDepth containers, but parses into a member
// and merges can stack trees deeper: nothing here may recurse. Each test runs
// on a small stack, where a recursion over kDepth levels would overflow it.
constexpr int kDepth = 20000;
constexpr int kStep = 1000;  // levels added by one parse, under the bound
static_assert(std::size_t{kDepth} >= testenv::kLevelsPastSmallStack);

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// `levels` steps of `segment`, as a path.
std::string pathDown(int levels, std::string_view segment, std::string_view separator = {}) {
    std::string path;
    for (int i = 0; i < levels; ++i) {
        if (i > 0) path += separator;
        path += segment;
    }
    return path;
}

// A document kDepth objects deep, built by parses into its deepest member.
// Each parse starts from the member the one before filled, so that the
// build walks kDepth levels in all rather than kDepth^2 / (2 * kStep).
JsonDocument deepObjects() {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nestedObjects(kStep)));
    const std::string above = pathDown(kStep - 1, "a", ".");
    JsonNode deepest = doc.getMember(above, "a");  // the 1
    for (int depth = kStep; depth < kDepth; depth += kStep) {
        EXPECT_TRUE(deepest.parseInto("", nestedObjects(kStep)));
        deepest = deepest.getMember(above, "a");
    }
    EXPECT_EQ(deepest.getText(), "1");
    return doc;
}

// The same depth in arrays: each parse fills the innermost element.
JsonDocument deepArrays() {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nestedArrays(kStep)));
    const std::string above = pathDown(kStep - 1, "[0]");
    JsonNode innermost = doc.getChild(pathDown(kStep - 2, "[0]"), 0);  // the empty array
    for (int depth = kStep; depth < kDepth; depth += kStep) {
        EXPECT_TRUE(innermost.parseInto("", nestedArrays(kStep + 1)));
        innermost = innermost.getChild(above, 0);
    }
    EXPECT_EQ(innermost.count(), 0);
    return doc;
}

TEST(JsonDeepNesting, ArraysParseSerializeCopyAndFree) {
    ASSERT_TRUE(testenv::runOnSmallStack([] {
        std::string text = nestedArrays(kDepth);
        JsonDocument doc = deepArrays();
        EXPECT_EQ(doc.toJson(), text);
        JsonNode copy = doc.deepCopy();
        EXPECT_EQ(copy.toJson().size(), text.size());
        EXPECT_EQ(doc.toJson("", true).size(), text.size());
        doc.clearValue();
        EXPECT_EQ(doc.toJson(), "[]");
    }));
}

TEST(JsonDeepNesting, ObjectsParseMergeAndRelease) {
    ASSERT_TRUE(testenv::runOnSmallStack([] {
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
    }));
}

TEST(JsonDeepNesting, UnclosedAndFailedInputsAreReleased) {
    ASSERT_TRUE(testenv::runOnSmallStack([] {
        JsonDocument doc;
        int code = 0;
        EXPECT_FALSE(doc.parse(std::string(kStep, '['), 1, &code));
        EXPECT_EQ(code, -5);
        EXPECT_FALSE(doc.parse(std::string(kStep, '[') + "x}", 1, &code));
        EXPECT_EQ(code, -6);
        JsonDocument sorted = deepObjects();
        EXPECT_TRUE(sorted.sortByKey());
    }));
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
        return repeated(c.open, depth) + c.inner + repeated(c.close, depth);
    }
    // By doubling: millions of levels cost a few copies, not millions of appends.
    static std::string repeated(const std::string& unit, std::size_t count) {
        const std::size_t size = unit.size() * count;
        std::string text;
        text.reserve(size);
        if (count > 0) text = unit;
        while (!text.empty() && text.size() * 2 <= size) text.append(text);
        text.append(text, 0, size - text.size());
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
