/*
 * Wraps requestViaWinHttp so that a caller gets either the complete reply text or nothing. The
 * request's status, header block and body are captured. The reply is dropped on a request failure,
 * a stop, an oversized body, or a body whose size differs from the final Content-Length.
 * isWebAddress is a separate, purely syntactic check on addresses taken from replies.
 */
#include "online/service_reply.h"

#include "foundation/text.h"
#include "foundation/utilities.h"
#include "online/request.h"

namespace {

// The Content-Length of the final response's header block; -1 when it has none.
long long contentLengthOf(const std::string& headers) {
    // The header text may hold several responses, such as a redirect or an interim reply before
    // the final one. The last "HTTP/" starts the block that describes this body.
    std::size_t blockStart = headers.rfind("HTTP/");
    std::string_view block = std::string_view(headers).substr(blockStart == std::string::npos ? 0 : blockStart);
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find("\r\n", at);
        std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? block.size() : end + 2;
        static constexpr std::string_view kName = "content-length:";
        // A line must have at least one character after the name, and the name is matched
        // case-insensitively.
        if (line.size() <= kName.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < kName.size() && match; ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kName[i];
        }
        if (!match) continue;
        long long length = 0;
        bool digits = false;
        for (char c : line.substr(kName.size())) {
            if (c == ' ' || c == '\t') continue;
            // The cap stops the running value before it could overflow. Any other character, as in
            // "12, 12", makes the length unknown, so no size check is done.
            if (c < '0' || c > '9' || length > (1LL << 40)) return -1;
            length = length * 10 + (c - '0');
            digits = true;
        }
        return digits ? length : -1;
    }
    return -1;
}

}  // namespace

std::optional<std::string> getServiceReply(const std::string& url, const ServiceGet& get) {
    std::string status;
    std::string headers;
    Bytes body;
    WinHttpOptions options;
    options.cookies = get.cookies;
    options.mergeCookies = get.mergeCookies;
    options.outStatus = &status;
    options.outHeaders = &headers;
    options.outBody = &body;
    options.stop = get.stop;
    std::string text = requestViaWinHttp(url, options);
    // The numbered failures (700..713) are the request function's own status
    // texts; a server's status line never starts with 7.
    if (status.empty() || status[0] == '7') return std::nullopt;
    if (get.stop && get.stop->load()) return std::nullopt;
    if (body.size() > get.maxBytes) return std::nullopt;
    // A reply cut off before its announced length is not a reply.
    long long announced = contentLengthOf(headers);
    if (announced >= 0 && static_cast<long long>(body.size()) != announced) return std::nullopt;
    return text;
}

bool isWebAddress(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        // The strict "<=" keeps at least one character after the scheme, so url[hostAt] below is
        // always in range.
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    std::size_t hostAt = startsWithNoCase("http://") ? 7 : startsWithNoCase("https://") ? 8 : 0;
    if (hostAt == 0) return false;
    // No blanks or control characters anywhere, and a host before the path.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    char first = url[hostAt];
    return first != '/' && first != '?' && first != '#' && first != '@';
}
