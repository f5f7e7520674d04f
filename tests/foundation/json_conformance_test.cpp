// The parsing cases of a public JSON conformance suite (json_conformance/):
// y_ cases must be accepted, n_ cases rejected by a strict parser, i_ cases
// are free. The lenient parser must accept every y_ case with code 0 and read
// its own output back to the same value; ScriptJson, the strict reader, must
// accept every y_ case and reject every n_ case. No case may crash, hang or
// trip a sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/script_json.h"
#include "fuzz/json/json_same_value.h"

namespace {

namespace fs = std::filesystem;

fs::path suiteDir() { return fs::path(KELVO_JSON_CONFORMANCE_DIR); }

std::vector<fs::path> casesStartingWith(const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(suiteDir()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(JsonConformance, SuiteIsPresent) {
    EXPECT_GT(casesStartingWith("y_").size(), 90u);
    EXPECT_GT(casesStartingWith("n_").size(), 150u);
    EXPECT_GT(casesStartingWith("i_").size(), 20u);
}

TEST(JsonConformance, AcceptedCasesParseAndRoundTrip) {
    for (const fs::path& p : casesStartingWith("y_")) {
        SCOPED_TRACE(p.filename().string());
        std::string text = readAll(p);
        JsonDocument doc;
        int code = 99, position = 0;
        EXPECT_TRUE(doc.parse(text, 1, &code, &position));
        EXPECT_EQ(code, 0) << "at " << position;
        std::string written = doc.toJson();
        JsonDocument again;
        EXPECT_TRUE(again.parse(written, 1, &code)) << written;
        EXPECT_TRUE(jsonSameValue(doc, again)) << written;
        // The wide form reads the same text to the same value.
        JsonDocument wide;
        EXPECT_TRUE(wide.parseW(ansiToUtf16(text)));
        EXPECT_TRUE(jsonSameValue(doc, wide));

        ScriptJson strict;
        ScriptJsonError error;
        strict.load(text, false, &error);
        EXPECT_EQ(error.number, 0) << error.description;
    }
}

TEST(JsonConformance, RejectedCasesFailStrictlyAndNeverCrash) {
    for (const fs::path& p : casesStartingWith("n_")) {
        SCOPED_TRACE(p.filename().string());
        std::string text = readAll(p);
        JsonDocument doc;
        int code = 0, position = -1;
        doc.parse(text, 1, &code, &position);
        EXPECT_GE(position, 0);
        (void)doc.toJson();
        ScriptJson strict;
        ScriptJsonError error;
        EXPECT_FALSE(strict.load(text, false, &error));
        EXPECT_NE(error.number, 0);
    }
}

TEST(JsonConformance, UndecidedCasesNeverCrash) {
    for (const fs::path& p : casesStartingWith("i_")) {
        SCOPED_TRACE(p.filename().string());
        std::string text = readAll(p);
        JsonDocument doc;
        int code = 0;
        if (doc.parse(text, 1, &code)) {
            JsonDocument again;
            EXPECT_TRUE(again.parse(doc.toJson()));
        }
        ScriptJson strict;
        strict.load(text);
        (void)strict.toJson();
    }
}

}  // namespace
