#pragma once
// The program's HTTP request functions.
//
// requestViaWinHttp: one blocking request returning the body as program text;
// a failure before the response headers gives "" and a numbered status text.
// requestViaWinHttpLite: its variant for the update manifest (other header
// defaults, no normalisation). requestViaWinInet: the raw body bytes.
//
// Options are plain structs so a caller names only what it passes:
//   requestViaWinHttp(url, {.cookies = cookie});
// Out members are pointers; a path that does not write one keeps the caller's
// value, so a caller can set a default before the call.
//
// TLS certificates are always verified. Bodies are capped (kMaxReplyBytes).
// On the window thread, every request function lets the window's events run
// while it waits (a nested event loop), so no request freezes the window;
// handlers that must not run inside a request check nestedRequestDepth() or a
// guard of their own.

#include <atomic>
#include <optional>
#include <string>

#include "foundation/text.h"
#include "online/curl_transfer.h"

inline constexpr std::size_t kMaxReplyBytes = 32u << 20;

struct WinHttpOptions {
    int method = 0;  // 0 GET 1 POST 2 HEAD 3 PUT 4 OPTIONS 5 DELETE 6 TRACE 7 CONNECT; other: GET
    std::string postText{};
    std::string cookies{};  // "a=1; b=2" or a whole "Cookie: ..." line
    std::string* outCookies = nullptr;
    std::string headers{};  // extra lines separated by CR LF
    std::string* outHeaders = nullptr;
    bool noRedirect = false;
    std::string user{};
    std::string password{};
    std::string proxy{};  // host:port
    std::string proxyUser{};
    std::string proxyPassword{};
    int timeoutSeconds = 0;  // per phase; 0 or less: 30 s
    std::string* outLocation = nullptr;
    std::string* outStatus = nullptr;
    Bytes* outBody = nullptr;
    bool mergeCookies = true;
    bool defaultHeaders = true;
    Bytes postBytes{};
    bool normalizeHeaders = true;
    // The calling worker's stop flag (WorkerContext::stopFlag); a stop ends
    // the request early like a failure.
    const std::atomic<bool>* stop = nullptr;
};

struct WinHttpLiteOptions {
    int method = 0;  // 0 GET 1 POST 2 HEAD 3 PUT; other: GET
    std::string postText{};
    std::optional<std::string> cookies{};  // left out vs. supplied (even empty) matters
    std::string* outCookies = nullptr;
    std::string headers{};
    std::string* outHeaders = nullptr;
    bool noRedirect = false;
    std::string user{};
    std::string password{};
    std::string proxy{};
    std::string proxyUser{};
    std::string proxyPassword{};
    int timeoutSeconds = 0;
    std::string* outLocation = nullptr;
    std::string* outStatus = nullptr;
    Bytes* outBody = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

struct WinInetOptions {
    int method = 0;
    std::string postText{};
    std::optional<std::string> cookies{};  // supplied (even empty): no cookie engine
    std::string* outCookies = nullptr;
    std::string headers{};
    std::string* outHeaders = nullptr;
    bool noRedirect = false;
    Bytes postBytes{};
    std::string proxy{};
    bool mergeCookies = true;
    bool defaultHeaders = true;
    bool normalizeHeaders = true;
    bool socksProxy = false;
    const std::atomic<bool>* stop = nullptr;
    // The longest the whole request may take, in ms; 0 for no limit. A reply
    // cut by it gives an empty body: a part of a reply is not one.
    long deadlineMs = 0;
};

std::string requestViaWinHttp(const std::string& url, const WinHttpOptions& options = {});
std::string requestViaWinHttpLite(const std::string& url, const WinHttpLiteOptions& options = {});
Bytes requestViaWinInet(const std::string& url, const WinInetOptions& options = {});

// The failure text of a numbered step ("711 发送请求失败!"); "" for an unknown number.
std::string winHttpFailureText(int code);

// The charset a page declares in a <meta ... charset=...> element within its
// first 1024 bytes; "" when none.
std::string declaredCharset(std::string_view text);
// The text decoded from charset into program text (UTF-8); nullopt when the
// charset is unknown.
std::optional<std::string> decodeCharset(std::string_view bytes, const std::string& charset);
