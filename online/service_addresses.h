#pragma once
// The base addresses of every outside service Kelvo calls, in one place.
//
// They are deployment values: each can be set by its environment variable,
// and KELVO_SERVICE_BASE sets every one that has no variable of its own. The
// built-in value of all of them is the local kelvo-api-server, which serves
// every one of these services on one port. Addresses carry no trailing "/".

#include <string>

inline constexpr const char* kBuiltInServiceBase = "http://127.0.0.1:3000";

// The online music API server (the default of apiBaseUrl).       KELVO_API_BASE
std::string apiServerBaseAddress();
// The music service's own web API (stream URLs).                 KELVO_MUSIC_WEB_BASE
std::string musicWebApiBaseAddress();
// The song-information service (cover lookup, /v2/songinfo).     KELVO_SONGINFO_BASE
std::string songInfoServiceBaseAddress();
// The update server; the manifest is this + "/ver/vers.json".    KELVO_UPDATE_BASE
std::string updateServerBaseAddress();
std::string updateManifestAddress();
// The maker's site that serves the share page "/app/?id=...".    KELVO_SHARE_BASE
std::string shareSiteBaseAddress();
// The service's web login page, opened in the browser.           KELVO_WEB_LOGIN_URL
std::string webLoginPageAddress();
// The maker's home page, kept in the program's identity; a page   KELVO_HOME_PAGE
// address of its own, taken as it is (no common base).
std::string homePageAddress();
