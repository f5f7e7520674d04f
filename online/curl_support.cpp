/*
 * Shared libcurl helpers: once-per-process global set-up gating each new easy handle, an owning
 * header list, and per-handle protocol limits.
 */
#include "online/curl_support.h"

#include <mutex>

bool CurlHeaderList::append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (!next) return false;
    // libcurl hands back the same head for a non-empty list; releasing first keeps reset from
    // freeing the list it was just given.
    list_.release();
    list_.reset(next);
    return true;
}

bool ensureCurlGlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

CurlEasy makeCurlEasy() {
    if (!ensureCurlGlobalInit()) return {};
    return CurlEasy(curl_easy_init());
}

bool restrictCurlProtocols(CURL* h, bool startsSecure) {
    return curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, startsSecure ? "https" : "http,https") == CURLE_OK;
}
