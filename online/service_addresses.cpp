#include "online/service_addresses.h"

#include <cstdlib>

namespace {

// The variable's value; "" when it is unset.
std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string baseAddress(const char* name) {
    std::string own = withoutTrailingSlashes(fromEnvironment(name));
    if (!own.empty()) return own;
    std::string common = withoutTrailingSlashes(fromEnvironment("KELVO_SERVICE_BASE"));
    return common.empty() ? kBuiltInServiceBase : common;
}

}  // namespace

std::string apiServerBaseAddress() { return baseAddress("KELVO_API_BASE"); }
std::string musicWebApiBaseAddress() { return baseAddress("KELVO_MUSIC_WEB_BASE"); }
std::string songInfoServiceBaseAddress() { return baseAddress("KELVO_SONGINFO_BASE"); }
std::string updateServerBaseAddress() { return baseAddress("KELVO_UPDATE_BASE"); }
std::string updateManifestAddress() { return updateServerBaseAddress() + "/ver/vers.json"; }
std::string shareSiteBaseAddress() { return baseAddress("KELVO_SHARE_BASE"); }

std::string webLoginPageAddress() {
    std::string own = fromEnvironment("KELVO_WEB_LOGIN_URL");
    // The login page variable is used verbatim, with no slash trimming and no fallback to the
    // common base.
    return own.empty() ? baseAddress("KELVO_MUSIC_WEB_BASE") + "/#/login" : own;
}

std::string homePageAddress() {
    std::string own = fromEnvironment("KELVO_HOME_PAGE");
    return own.empty() ? "https://kelvo.example.org/" : own;
}
