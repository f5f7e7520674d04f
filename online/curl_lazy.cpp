// libcurl is loaded when the first request is made, not at program start:
// it brings some thirty libraries (TLS, Kerberos, LDAP, SSH) that the first
// window does not need. The program is not linked with libcurl; these
// definitions carry the names of the libcurl functions the program calls,
// open the library on first use and forward to it. Their prototypes come from
// curl.h, so a mismatch does not compile.
//
// When libcurl cannot be loaded, every call fails the way libcurl reports
// failure (no handle, an error code), and requests fail as unreachable.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>

#include "online/curl_lazy_varargs.h"

namespace {

struct CurlFunctions {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    KelvoCurlSetopt easySetopt = nullptr;
    KelvoCurlGetinfo easyGetinfo = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    bool loaded = false;
};

template <typename F>
bool bind(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(library, name));
    return to != nullptr;
}

CurlFunctions load() {
    CurlFunctions f;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "kelvo: libcurl could not be loaded: %s\n", dlerror());
        return f;
    }
    f.loaded = bind(library, "curl_global_init", f.globalInit) && bind(library, "curl_easy_init", f.easyInit) &&
               bind(library, "curl_easy_cleanup", f.easyCleanup) && bind(library, "curl_easy_perform", f.easyPerform) &&
               bind(library, "curl_easy_setopt", f.easySetopt) && bind(library, "curl_easy_getinfo", f.easyGetinfo) &&
               bind(library, "curl_free", f.free) && bind(library, "curl_slist_append", f.slistAppend) &&
               bind(library, "curl_slist_free_all", f.slistFreeAll) && bind(library, "curl_url", f.url) &&
               bind(library, "curl_url_cleanup", f.urlCleanup) && bind(library, "curl_url_set", f.urlSet) &&
               bind(library, "curl_url_get", f.urlGet);
    if (!f.loaded) {
        std::fprintf(stderr, "kelvo: libcurl lacks a function this program needs\n");
        return CurlFunctions{};
    }
    return f;  // the library stays loaded for the life of the process
}

const CurlFunctions& curlFunctions() {
    static const CurlFunctions f = load();
    return f;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const auto& f = curlFunctions();
    return f.loaded ? f.globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const auto& f = curlFunctions();
    return f.loaded ? f.easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    // A handle only exists when the library was loaded.
    if (handle) curlFunctions().easyCleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto& f = curlFunctions();
    return f.loaded ? f.easyPerform(handle) : CURLE_FAILED_INIT;
}

// The two variadic functions read their arguments in curl_lazy_varargs.c:
// C++ leaves va_start after an enum parameter undefined, C does not.
KelvoCurlSetopt kelvoCurlSetopt(void) {
    const auto& f = curlFunctions();
    return f.loaded ? f.easySetopt : nullptr;
}

KelvoCurlGetinfo kelvoCurlGetinfo(void) {
    const auto& f = curlFunctions();
    return f.loaded ? f.easyGetinfo : nullptr;
}

void curl_free(void* p) {
    if (p) curlFunctions().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const auto& f = curlFunctions();
    return f.loaded ? f.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list) curlFunctions().slistFreeAll(list);
}

CURLU* curl_url() {
    const auto& f = curlFunctions();
    return f.loaded ? f.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (handle) curlFunctions().urlCleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    const auto& f = curlFunctions();
    return f.loaded ? f.urlSet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    const auto& f = curlFunctions();
    return f.loaded ? f.urlGet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
