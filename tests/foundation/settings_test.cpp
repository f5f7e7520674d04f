/*
 * Tests the setting and registry helpers against a registry-like store. The checks cover defaults,
 * how a setting name splits into subkey and value name, values of other types, case-insensitive
 * lookup, and the rules for true texts. Further tests cover a busy or unreachable store and two
 * processes writing and reading at once. One test points the store-path environment variable at a
 * temporary file and restores it at the end.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/settings.h"
#include "platform/registry.h"
#include "tests/support/store_lock.h"
#include "tests/support/test_env.h"

namespace {

// Key under which writeSetting puts plain names and readSetting looks for them.
const std::string kSet = "Software\\Kel_Soft\\Kel_Music\\Set";

TEST(Settings, MissingGivesDefaultAndEmptyGivesEmpty) {
    EXPECT_EQ(readSetting("neverWritten", "dflt"), "dflt");
    EXPECT_EQ(readSetting("neverWritten"), "");
    // An empty stored value is not a missing one: it reads back empty rather than as the default.
    writeSetting("emptyOne", "");
    EXPECT_EQ(readSetting("emptyOne", "dflt"), "");
    writeSetting("emptyOne", "真");
    EXPECT_EQ(readSetting("emptyOne", "dflt"), "真");
}

// Only the last backslash splits the name: the part before it becomes a subkey of kSet. A forward
// slash stays in the value name, so no "play" subkey appears. A subkey never written reads as the
// default.
TEST(Settings, NameSplitsAtTheLastBackslashOnly) {
    writeSetting("Lyrics\\lockLyrics", "真");
    writeSetting("play/fadeInOut", "假");
    writeSetting("rePlay", "真");
    EXPECT_TRUE(registryKeyExists(kSet + "\\Lyrics"));
    auto lock = registryRead(kSet + "\\Lyrics", "lockLyrics");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->data, "真");
    auto fade = registryRead(kSet, "play/fadeInOut");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->data, "假");
    EXPECT_FALSE(registryKeyExists(kSet + "\\play"));
    EXPECT_EQ(readSetting("Lyrics\\lockLyrics", "x"), "真");
    EXPECT_EQ(readSetting("play/fadeInOut", "x"), "假");
    EXPECT_EQ(readSetting("Moudle\\showLyrics", "真"), "真");
}

// Only text values are read. A number or binary value gives the default. An expandable text has
// its defined %VAR% replaced, while an unset variable and a lone % stay as written.
TEST(Settings, ValuesOfOtherTypes) {
    ASSERT_TRUE(registryWrite(kSet, "dwordValue", RegistryValue::number(7)));
    EXPECT_EQ(readSetting("dwordValue", "dflt"), "dflt");
    ASSERT_TRUE(registryWrite(kSet, "binValue", RegistryValue::binary("\x01\x02")));
    EXPECT_EQ(readSetting("binValue", "dflt"), "dflt");
    setenv("KELVO_TEST_VAR", "/home/x", 1);
    ASSERT_TRUE(registryWrite(kSet, "expand", RegistryValue::expandText("%KELVO_TEST_VAR%/Music %UNSET_VAR_X% 5%")));
    EXPECT_EQ(readSetting("expand", "dflt"), "/home/x/Music %UNSET_VAR_X% 5%");
}

// Text written under the upper-case key path reads back through kProgramKey, and the name
// "playinfo" finds "PlayInfo".
TEST(Settings, ValuesOutsideSetAndKeyCase) {
    writeRegistryText("SOFTWARE\\Kel_Soft\\Kel_Music", "PlayInfo", "[KelPlayInfo][TITLE/a/TITLE]");
    EXPECT_EQ(readRegistryText(kProgramKey, "PlayInfo", ""), "[KelPlayInfo][TITLE/a/TITLE]");
    EXPECT_EQ(readRegistryText(kProgramKey, "playinfo", "none"), "[KelPlayInfo][TITLE/a/TITLE]");
}

// isTrueText matches only the exact text "真", with no trimming and no other spelling.
TEST(Settings, IsTrueTextIsExact) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"真", true}, {"假", false}, {"", false}, {"1", false}, {"true", false}, {"真 ", false}};
    for (const auto& c : cases) EXPECT_EQ(isTrueText(c.text), c.expected) << c.text;
}

// An integer is true when nonzero. Text is false when empty or when it is "假" after trimming ASCII
// and full-width spaces, so "false", "0" and three spaces are true. Bytes are false when empty,
// all spaces, "假" after trimming ASCII spaces, or the two-byte sequence in their row. Full-width
// spaces are not trimmed from bytes.
TEST(Settings, ValueToBoolTable) {
    auto bytes = [](std::string_view s) { return SettingValue(Bytes(s.begin(), s.end())); };
    const struct {
        const char* name;
        SettingValue value;
        bool expected;
    } cases[] = {
        {"int 0", SettingValue(std::int64_t{0}), false},
        {"int 1", SettingValue(std::int64_t{1}), true},
        {"int -5", SettingValue(std::int64_t{-5}), true},
        {"text 假", SettingValue(std::string("假")), false},
        {"text spaced 假", SettingValue(std::string(" 假 ")), false},
        {"text full-width spaced 假", SettingValue(std::string("\u3000假\u3000")), false},
        {"empty text", SettingValue(std::string()), false},
        {"text 真", SettingValue(std::string("真")), true},
        {"text false", SettingValue(std::string("false")), true},
        {"text 0", SettingValue(std::string("0")), true},
        {"three spaces", SettingValue(std::string("   ")), true},
        {"bytes spaced 假", bytes(" 假 "), false},
        {"bytes gbk 假", bytes("\xBC\xD9"), false},
        {"empty bytes", bytes(""), false},
        {"bytes of spaces", bytes("  "), false},
        {"bytes 真", bytes("真"), true},
        {"bytes full-width spaced 假 is not stripped", bytes("\u3000假"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(valueToBool(c.value), c.expected) << c.name;
}

// Another program keeps readers out of the store. readSetting answers with the
// default, as for every failure; the checked read says the store is busy
// instead, for the setting stored and for one never written alike, and reads
// the stored text once the store is free.
TEST(Settings, ACheckedReadTellsABusyStoreFromASettingNotSet) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    // Keeps the current store path so it can be restored at the end.
    const std::string saved = std::getenv("KELVO_REGISTRY") ? std::getenv("KELVO_REGISTRY") : "";
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    std::thread([] { writeSetting("eula", "1.3"); }).join();  // its connection ends with the thread
    {
        // While the lock is held, readSetting falls back to the default. Each checked read gives
        // up after 50 ms with StoreBusy, empty text and a non-empty detail.
        testenv::StoreLock lock(store, testenv::StoreLock::RollbackJournal);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(readSetting("eula", "0"), "0");
        for (const char* name : {"eula", "neverWritten"}) {
            const SettingRead read = readSettingChecked(name, "0", std::chrono::milliseconds(50));
            EXPECT_EQ(read.status, SettingRead::StoreBusy) << name;
            EXPECT_EQ(read.text, "") << name;
            EXPECT_FALSE(read.detail.empty()) << name;
        }
    }
    const struct {
        const char* name;
        const char* text;
    } cases[] = {{"eula", "1.3"}, {"neverWritten", "0"}};
    // Once the lock is gone, the stored setting reads its text and the unwritten one reads the
    // default, both with status Read.
    for (const auto& c : cases) {
        const SettingRead read = readSettingChecked(c.name, "0", std::chrono::milliseconds(50));
        EXPECT_EQ(read.status, SettingRead::Read) << c.name;
        EXPECT_EQ(read.text, c.text) << c.name;
    }
    // A path where no store can be made gives StoreFailed rather than StoreBusy.
    setenv("KELVO_REGISTRY", "/proc/kelvo-no-such/registry.sqlite3", 1);
    EXPECT_EQ(readSettingChecked("eula", "0", std::chrono::milliseconds(50)).status, SettingRead::StoreFailed);
    setenv("KELVO_REGISTRY", saved.c_str(), 1);
}

// One process toggles a setting while another reads it: the reader only ever
// sees one of the two texts, and neither side fails on a busy store.
TEST(SettingsConcurrency, TwoProcessesToggleAndRead) {
    // Seeded first so the reader never meets a missing value before the child's first write.
    writeSetting("toggle", "真");
    constexpr int kWrites = 3000;
    // The child alternates the two texts 3000 times and exits with 2 on any failed write, so the
    // parent's status check catches writer failures.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < kWrites; ++i) {
            const char* v = (i % 2) ? "假" : "真";
            if (!registryWrite(kSet, "toggle", RegistryValue::text(v))) _exit(2);
        }
        _exit(0);
    }
    int reads = 0, odd = 0, failures = 0;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the writer runs, so the parent keeps reading. When the
    // writer ends, status holds its exit code.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        auto v = registryRead(kSet, "toggle");
        if (!v) {
            ++failures;
        } else if (v->data != "真" && v->data != "假") {
            ++odd;
        }
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer failed a write";
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(readSetting("toggle"), "假");  // the last write (i = kWrites - 1 is odd)
}

}  // namespace
