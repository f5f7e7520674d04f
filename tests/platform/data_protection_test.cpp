#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/data_protection.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Each case gets its own config folder, so each starts without a key.
class DataProtection : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }
    fs::path keyFile() const { return dir_ / "config" / "kelvo" / "protection.key"; }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    testenv::TempDir dir_;
};

TEST_F(DataProtection, SealedTextComesBackAndHidesTheClear) {
    const std::string clear = "MUSIC_U=0123456789abcdef; Path=/;__csrf=ffee; Path=/";
    auto sealed = protectText(clear);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("MUSIC_U"), std::string::npos);
    EXPECT_EQ(sealed->find("0123456789abcdef"), std::string::npos);
    auto again = protectText(clear);
    ASSERT_TRUE(again);
    EXPECT_NE(*sealed, *again) << "every sealing takes a fresh nonce";
    EXPECT_EQ(unprotectText(*sealed), clear);
    EXPECT_EQ(unprotectText(*again), clear);
    EXPECT_EQ(unprotectText(*protectText("")), "");
    EXPECT_EQ(keyFile().string(), dataProtectionKeyPath());
}

TEST_F(DataProtection, KeyFileIsPrivateAndFolderMadeForIt) {
    ASSERT_TRUE(protectText("x"));
    ASSERT_TRUE(fs::is_regular_file(keyFile()));
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(keyFile().parent_path()) & 077, 0u);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(keyFile().parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(DataProtection, TextsNotSealedByThisKeyAreRefused) {
    auto sealed = protectText("secret cookie");
    ASSERT_TRUE(sealed);
    std::string flipped = *sealed;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "",
        "MUSIC_U=abc; Path=/",       // stored in the clear by an older version
        "QUJDREVGR0g=",              // base64, too short to be sealed
        flipped,                     // changed on disk
        sealed->substr(0, sealed->size() - 4),  // cut
        *sealed + "\n",
    };
    for (const auto& text : cases) EXPECT_FALSE(unprotectText(text)) << text;

    // A new key (the old file deleted) opens nothing sealed by the old one.
    fs::remove(keyFile());
    EXPECT_FALSE(unprotectText(*sealed));
    EXPECT_FALSE(fs::exists(keyFile())) << "reading never makes a key";
    ASSERT_TRUE(protectText("y"));
    EXPECT_FALSE(unprotectText(*sealed));
}

TEST_F(DataProtection, KeyFilesThatAreNotOursAreRefused) {
    fs::create_directories(keyFile().parent_path());
    const fs::path elsewhere = dir_ / "elsewhere.key";
    testenv::writeFile(elsewhere, std::string(32, 'k'));

    // A link in the key's place is not followed, whether it points at a key
    // or at nothing yet; the place it names is never written.
    fs::create_symlink(elsewhere, keyFile());
    EXPECT_FALSE(protectText("x"));
    fs::remove(keyFile());
    fs::create_symlink(dir_ / "missing.key", keyFile());
    EXPECT_FALSE(protectText("x"));
    EXPECT_FALSE(fs::exists(dir_ / "missing.key"));
    fs::remove(keyFile());

    // Not a key: a folder, a file of another size.
    fs::create_directory(keyFile());
    EXPECT_FALSE(protectText("x"));
    fs::remove(keyFile());
    testenv::writeFile(keyFile(), std::string(31, 'k'));
    EXPECT_FALSE(protectText("x"));
    fs::remove(keyFile());

    if (geteuid() == 0) {
        testenv::writeFile(keyFile(), std::string(32, 'k'));
        ASSERT_EQ(chown(keyFile().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(protectText("x")) << "a key owned by another user is refused";
    }
    EXPECT_EQ(testenv::readFile(elsewhere), std::string(32, 'k'));
}

TEST_F(DataProtection, KeyMadeReadableByOthersIsClosedAgainAndStillUsed) {
    auto sealed = protectText("cookie");
    ASSERT_TRUE(sealed);
    ASSERT_EQ(chmod(keyFile().c_str(), 0644), 0);
    EXPECT_EQ(unprotectText(*sealed), "cookie");
    EXPECT_EQ(modeOf(keyFile()), 0600u);
}

TEST_F(DataProtection, ProgramsStartingAtOnceAgreeOnOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::optional<std::string>> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&sealed, i] { sealed[i] = protectText("value " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(sealed[i]) << i;
        EXPECT_EQ(unprotectText(*sealed[i]), "value " + std::to_string(i));
    }
}

}  // namespace
