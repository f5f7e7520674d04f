/*
 * Decides what the update dialog shows and fetches the manifest behind it. updateNoticeFor reads
 * the application's members of the manifest JSON and picks one notice. manifestAddressAllowed
 * admits https with any host, or http only to a loopback host. fetchManifest applies that rule to
 * the first address and to every redirect target, both as written and as resolved. The remaining
 * functions format the download speed and progress.
 */
#include "online/update_check.h"

#include <curl/curl.h>

#include <cmath>
#include <cstdlib>

#include "foundation/script_json.h"
#include "online/http_text.h"
#include "online/request.h"
#include "online/service_addresses.h"

namespace {

bool isLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    host = lowerAscii(host);
    if (host == "localhost" || host == "::1") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// The host part of an address: after "scheme://", before the port, path,
// query or fragment; user information is dropped.
std::string hostPart(const std::string& url, std::size_t from) {
    std::size_t end = url.find_first_of("/?#", from);
    std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // rfind keeps only the part after the last "@", so "user@a@host" yields "host".
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        // A bracketed IPv6 host keeps its brackets, which isLoopbackHost strips; an unclosed
        // bracket gives an empty host.
        return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// A Location value (absolute or relative) resolved against the address it
// came from; "" when it cannot be.
std::string resolveAddress(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string resolved;
    char* full = nullptr;
    // Setting the location on a handle that already holds the base makes libcurl resolve a
    // relative location against that base.
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
        resolved = full;
    }
    curl_free(full);
    curl_url_cleanup(u);
    return resolved;
}

double roundToTenths(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

std::optional<UpdateNotice> updateNoticeFor(std::string_view body, const std::string& applicationKey,
                                            const std::string& version, bool silent) {
    ScriptJson json;
    if (!json.load(body)) {
        return UpdateNotice{"服务器连接失败", "404 Not Found", "请检查Internet是否正确连接,若正常请反馈", kNoticeOnly, false};
    }
    const std::string support = json.getText(applicationKey + ".Support");
    const std::string newest = json.getText(applicationKey + ".version");
    const std::string log = json.getText(applicationKey + ".update");
    const std::string package = json.getText(applicationKey + ".download");
    const bool forced = json.getText(applicationKey + ".uF") == "true";
    // The support switch is read before the version, so a switched-off application gets this
    // notice whatever its version.
    if (support == "false") {
        return UpdateNotice{"软件停止支持", "下方更新日志查看详情", "当前软件已从云端停用，原因：\r\n" + log, kSwitchedOff,
                            false};
    }
    // Versions are compared as exact text; any other text falls through to the new version notice.
    if (newest == version) {
        if (silent) return std::nullopt;
        return UpdateNotice{"当前已是最新", "当前版本:" + newest, log, kNoticeOnly, false};
    }
    return UpdateNotice{"新版本 V" + newest, "安装包大小:正在预测", log, package, forced};
}

std::string defaultManifestAddress() { return updateManifestAddress(); }

bool manifestAddressAllowed(const std::string& url) {
    const std::string lower = lowerAscii(url);
    if (lower.rfind("https://", 0) == 0) return !hostPart(url, 8).empty();
    if (lower.rfind("http://", 0) == 0) return isLoopbackHost(hostPart(url, 7));
    return false;
}

std::string fetchManifest(const std::string& url) {
    // Redirects are followed here, one hop at a time, so that every address
    // the manifest comes from passes the same rule as the first one.
    std::string address = url;
    // hop runs from 0 to kMaxManifestRedirects, so at most kMaxManifestRedirects + 1 requests are
    // made. If the last one is still a redirect, the result is empty.
    for (int hop = 0; hop <= kMaxManifestRedirects; ++hop) {
        if (!manifestAddressAllowed(address)) return {};
        std::string status, location;
        WinHttpLiteOptions options;
        options.noRedirect = true;
        options.outStatus = &status;
        options.outLocation = &location;
        std::string body = requestViaWinHttpLite(address, options);
        const int code = std::atoi(status.c_str());
        // Any status outside 300..399, including 0 from an unreadable status, or a redirect
        // without a Location, ends the walk and returns that body.
        if (code < 300 || code > 399 || trimBlanks(location).empty()) return body;
        const std::string target = trimBlanks(location);
        const std::string next = resolveAddress(address, target);
        // The rule reads the address as the server wrote it too: resolving
        // rewrites some hosts (127.1 becomes 127.0.0.1).
        const std::size_t scheme = target.find("://");
        // A target is absolute when "://" appears before any "/", "?" or "#". A "//host" target
        // borrows the current scheme. A relative path is checked in its resolved form, since it
        // keeps the current host.
        const bool absolute = scheme != std::string::npos && target.find_first_of("/?#") > scheme;
        const std::string written = absolute                 ? target
                                    : target.rfind("//", 0) == 0 ? address.substr(0, address.find(':') + 1) + target
                                                                 : next;
        if (next.empty() || !manifestAddressAllowed(written)) return {};
        address = next;
    }
    return {};
}

std::string updateSpeedText(float speed) {
    const double s = speed;
    // Values below 512 are shown in KB, so 300 gives 300KB/S. From 512 up the value is divided by
    // 1024 and rounded to tenths, so 1536 gives 1.5MB/S and 512 gives 0.5MB/S.
    if (std::round(s / 1024.0) == 0) return ScriptJson::numberToString(roundToTenths(s)) + "KB/S";
    return ScriptJson::numberToString(roundToTenths(s / 1024.0)) + "MB/S";
}

// The cast truncates toward zero, so 0.999 gives 99.
int updatePercent(float fraction) { return static_cast<int>(fraction * 100.0f); }
