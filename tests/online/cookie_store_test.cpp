/*
 * Checks that the login cookie is kept sealed in the settings: saveLoginCookie stores a protected
 * form, loadLoginCookie returns it in the clear, an empty save clears it, a clear value from an
 * older version is still read, and without a usable key the cookie lives in memory only. TearDown
 * saves an empty cookie so no test leaves one behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/settings.h"
#include "online/cookie_store.h"
#include "platform/data_protection.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

const std::string kCookie = "MUSIC_U=7f3a9c0d11e2; Path=/;__csrf=55aa; Path=/";

// The "<missing>" default tells an absent setting from an empty one.
std::string stored() { return readSetting("NeteaseCookie", "<missing>"); }

class CookieStore : public testing::Test {
protected:
    void TearDown() override { saveLoginCookie(""); }
};

TEST_F(CookieStore, StoredSealedAndReadBackInTheClear) {
    saveLoginCookie(kCookie);
    EXPECT_EQ(loadLoginCookie(), kCookie);
    const std::string atRest = stored();
    EXPECT_FALSE(atRest.empty());
    EXPECT_EQ(atRest.find("MUSIC_U"), std::string::npos);
    EXPECT_EQ(atRest.find("7f3a9c0d11e2"), std::string::npos);
    // unprotectText reverses the sealing back to the exact cookie.
    EXPECT_EQ(unprotectText(atRest), kCookie);
}

TEST_F(CookieStore, LogoutEmptiesTheStoredValue) {
    saveLoginCookie(kCookie);
    saveLoginCookie("");
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(loadLoginCookie(), "");
}

TEST_F(CookieStore, ClearValueOfAnOlderVersionIsReadThenSealedAtTheNextSave) {
    // writeSetting skips the sealing, so this stores a clear value as an older version did.
    writeSetting("NeteaseCookie", "MUSIC_U=legacy; Path=/");
    EXPECT_EQ(loadLoginCookie(), "MUSIC_U=legacy; Path=/");
    EXPECT_EQ(stored(), "MUSIC_U=legacy; Path=/") << "reading changes nothing";
    saveLoginCookie(kCookie);
    EXPECT_EQ(stored().find("MUSIC_U"), std::string::npos);
    EXPECT_EQ(loadLoginCookie(), kCookie);
}

TEST_F(CookieStore, WithoutAUsableKeyTheCookieLivesForThisRunOnly) {
    const fs::path key = dataProtectionKeyPath();
    saveLoginCookie("MUSIC_U=before");
    // The key's place taken by something that is not our key file.
    fs::remove(key);
    fs::create_directory(key);
    saveLoginCookie(kCookie);
    EXPECT_EQ(stored(), "") << "never stored in the clear, and the old value is gone";
    // The cookie is still returned from memory for this run.
    EXPECT_EQ(loadLoginCookie(), kCookie);
    saveLoginCookie("");
    EXPECT_EQ(loadLoginCookie(), "");
    // With the directory gone, the next save can make a new key and seal again.
    fs::remove(key);
    saveLoginCookie(kCookie);
    EXPECT_NE(stored(), "") << "sealed again once a key can be made";
    EXPECT_EQ(loadLoginCookie(), kCookie);
}

}  // namespace
