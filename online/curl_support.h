#pragma once
// Small owners for libcurl handles, shared by the request functions and the
// downloader.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A header list that owns its nodes; append reports failure instead of
// losing the list.
class CurlHeaderList {
public:
    bool append(const std::string& line);
    curl_slist* get() const { return list_.get(); }

private:
    std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

// libcurl's global set-up, done once for the process; false when it failed.
bool ensureCurlGlobalInit();

// A new easy handle, or null when libcurl cannot make one.
CurlEasy makeCurlEasy();

// Restricts a handle to http and https, for the first request and for every
// redirect; an https start may only be redirected to https.
bool restrictCurlProtocols(CURL* h, bool startsSecure);
