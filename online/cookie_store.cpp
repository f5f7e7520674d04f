/*
 * Stores the login cookie sealed by protectText in one setting, with an in-memory copy as fallback
 * when sealing fails; loadLoginCookie prefers that copy.
 */
#include "online/cookie_store.h"

#include <mutex>
#include <optional>

#include "foundation/settings.h"
#include "platform/data_protection.h"

namespace {

constexpr std::string_view kCookieSetting = "NeteaseCookie";

std::mutex unsavedMutex;
// A cookie that could not be sealed: in memory only, for this run.
std::optional<std::string> unsavedCookie;

}  // namespace

void saveLoginCookie(std::string_view cookie) {
    std::optional<std::string> sealed;
    if (!cookie.empty()) sealed = protectText(cookie);
    std::lock_guard lock(unsavedMutex);
    // An empty cookie, or one that could not be sealed, empties the stored value.
    writeSetting(kCookieSetting, sealed ? *sealed : std::string());
    if (!cookie.empty() && !sealed)
        unsavedCookie = std::string(cookie);
    else
        unsavedCookie.reset();
}

std::string loadLoginCookie() {
    {
        std::lock_guard lock(unsavedMutex);
        if (unsavedCookie) return *unsavedCookie;
    }
    std::string stored = readSetting(kCookieSetting, "");
    if (stored.empty()) return {};
    std::optional<std::string> clear = unprotectText(stored);
    // A value that does not unseal is returned as stored.
    return clear ? *clear : stored;
}
