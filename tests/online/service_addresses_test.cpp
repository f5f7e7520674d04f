/*
 * Checks how the service address getters choose their values: built-in local defaults when nothing
 * is set, then a common base variable that every service follows, then a per-service variable that
 * outranks the common one, with trailing slashes trimmed from bases. The home page address is
 * tested apart because it ignores the common base. An empty home page value falls back to the
 * built-in page. Both tests change the process environment with setenv and unsetenv, and each
 * getter call reflects the current values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "online/service_addresses.h"

TEST(ServiceAddresses, BuiltInCommonAndOwnVariablesInThatOrder) {
    for (const char* name : {"KELVO_SERVICE_BASE", "KELVO_API_BASE", "KELVO_MUSIC_WEB_BASE", "KELVO_SONGINFO_BASE",
                             "KELVO_UPDATE_BASE", "KELVO_SHARE_BASE", "KELVO_WEB_LOGIN_URL"}) {
        // Clears every variable the getters read, so the defaults checked next do not depend on
        // the shell that runs the test.
        unsetenv(name);
    }
    EXPECT_EQ(apiServerBaseAddress(), "http://127.0.0.1:3000");
    EXPECT_EQ(updateManifestAddress(), "http://127.0.0.1:3000/ver/vers.json");
    EXPECT_EQ(webLoginPageAddress(), "http://127.0.0.1:3000/#/login");

    setenv("KELVO_SERVICE_BASE", "https://self.example/", 1);
    setenv("KELVO_SONGINFO_BASE", "https://info.example//", 1);
    EXPECT_EQ(apiServerBaseAddress(), "https://self.example");
    EXPECT_EQ(musicWebApiBaseAddress(), "https://self.example");
    EXPECT_EQ(shareSiteBaseAddress(), "https://self.example");
    EXPECT_EQ(songInfoServiceBaseAddress(), "https://info.example");
    // The manifest path is appended after the common base loses its trailing slash, so no double
    // slash appears.
    EXPECT_EQ(updateManifestAddress(), "https://self.example/ver/vers.json");

    // The common base is still set here, so these checks show that a service's own variable
    // outranks it.
    setenv("KELVO_API_BASE", "http://127.0.0.1:4000", 1);
    setenv("KELVO_WEB_LOGIN_URL", "https://login.example/#/login", 1);
    EXPECT_EQ(apiServerBaseAddress(), "http://127.0.0.1:4000");
    EXPECT_EQ(webLoginPageAddress(), "https://login.example/#/login");
}

TEST(ServiceAddresses, TheHomePageIsTakenAsItIsAndFollowsNoCommonBase) {
    unsetenv("KELVO_HOME_PAGE");
    setenv("KELVO_SERVICE_BASE", "https://self.example", 1);
    // The common base set just above does not change the home page.
    EXPECT_EQ(homePageAddress(), "https://kelvo.example.org/");
    setenv("KELVO_HOME_PAGE", "https://home.example/kelvo/", 1);
    EXPECT_EQ(homePageAddress(), "https://home.example/kelvo/") << "its trailing slash stays";
    // An empty value counts as unset and gives the built-in page again.
    setenv("KELVO_HOME_PAGE", "", 1);
    EXPECT_EQ(homePageAddress(), "https://kelvo.example.org/");
    unsetenv("KELVO_HOME_PAGE");
    unsetenv("KELVO_SERVICE_BASE");
}
