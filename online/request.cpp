#include "online/request.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "foundation/regex_matcher.h"
#include "foundation/utilities.h"
#include "online/curl_support.h"
#include "online/http_text.h"

namespace {

const char* const kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

std::string verbOf(int method, int count) { return method >= 0 && method < count ? kVerbs[method] : "GET"; }

long phaseTimeoutMs(int timeoutSeconds) { return timeoutSeconds > 0 ? timeoutSeconds * 1000L : 30000L; }

// Cookies come from replies and settings; a line break in them would start a
// header line of its own.
std::string singleLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::vector<std::string> blockLines(std::string_view block) {
    std::vector<std::string> lines;
    for (std::string& line : splitText(block, "\r\n")) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The text of the body as the program reads it: up to the first NUL, then
// decoded from a charset the page declares when that is not program text's.
std::string bodyText(const Bytes& body) {
    std::string text;
    for (std::uint8_t b : body) {
        if (b == 0) break;
        text += static_cast<char>(b);
    }
    std::string charset = declaredCharset(text);
    std::string lower = lowerAscii(charset);
    if (charset.empty() || lower == "utf-8" || lower == "utf8") return text;
    if (std::optional<std::string> decoded = decodeCharset(text, charset)) return *decoded;
    return text;
}

// The status text of a raw header block: from its tenth character to the end
// of the status line ("200 OK").
std::string statusOfBlock(const std::string& block) {
    if (block.size() < 10) return {};
    std::size_t end = block.find("\r\n", 9);
    return block.substr(9, end == std::string::npos ? std::string::npos : end - 9);
}

void setOut(std::string* out, std::string value) {
    if (out) *out = std::move(value);
}

// The name=value part of each Set-Cookie line of a header block, in header
// order: the text between "Set-Cookie:" and the first ";" (attributes are
// dropped), or the whole line without its "Set-Cookie:" marks; trimmed.
// isCookieLine picks the lines; markIgnoresCase is how the mark before the
// value is found.
std::vector<std::string> setCookieEntries(const std::string& headers, bool (*isCookieLine)(const std::string&),
                                          bool markIgnoresCase) {
    std::vector<std::string> entries;
    for (const std::string& line : splitText(headers, "\r\n")) {
        if (!isCookieLine(line)) continue;
        entries.push_back(line.find(';') != std::string::npos
                              ? trimBlanks(textBetween(line, "Set-Cookie:", ";", 1, markIgnoresCase))
                              : trimBlanks(replaceAllText(line, "Set-Cookie:", "", true)));
    }
    return entries;
}

bool namesSetCookie(const std::string& line) { return textLeftOfMark(line, ": ") == "Set-Cookie"; }

// What requestViaWinHttp and its Lite variant hand back as outCookies before
// any merge: the caller's text with each received entry and "; " appended,
// less a final "; ".
std::string appendReceivedCookies(std::string received, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) received += entry + "; ";
    if (received.size() >= 2 && received.compare(received.size() - 2, 2, "; ") == 0) received.resize(received.size() - 2);
    return received;
}

// The last "Location: " line's value (the mark in any letter case), when there is one.
void takeLocation(const std::string& headers, std::string* outLocation) {
    for (const std::string& line : splitText(headers, "\r\n")) {
        if (line.size() >= 10 && lowerAscii(line.substr(0, 10)) == "location: ") setOut(outLocation, line.substr(10));
    }
}

}  // namespace

std::string winHttpFailureText(int code) {
    switch (code) {
        case 700: return "700 当前系统不支持WinHttp服务!";
        case 701: return "701 解析URL地址失败!";
        case 702: return "702 创建WinHttp会话失败!";
        case 703: return "703 创建WinHttp连接失败!";
        case 704: return "704 创建WinHttp请求失败!";
        case 705: return "705 设置超时时间失败!";
        case 707: return "707 设置代理凭证失败!";
        case 708: return "708 禁止自动设置Cookies失败!";
        case 709: return "709 重定向设置失败!";
        case 710: return "710 设置协议头失败!";
        case 711: return "711 发送请求失败!";
        case 712: return "712 服务器未响应!";
        case 713: return "713 读取数据失败!";
        default: return {};
    }
}

std::string declaredCharset(std::string_view text) {
    RegexMatcher matcher;
    if (!matcher.execute("<meta.+?charset=[^\\w]?([-\\w]+)", text.substr(0, 1024))) return {};
    return matcher.subMatch(1, 1);
}

std::optional<std::string> decodeCharset(std::string_view bytes, const std::string& charset) {
    std::string from = lowerAscii(charset);
    // GB18030 holds all of GBK and GB2312 and never loses a character.
    if (from == "gbk" || from == "gb2312" || from == "gb18030") from = "GB18030";
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or cut sequence becomes U+FFFD and decoding goes on.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

namespace {

// The transfer requestViaWinHttp and its Lite variant make, with the failure
// texts of the steps it stops at: 711 before the request went out, 712
// without the final response headers, 713 (kept with the bytes read) after
// them.
template <class Options>
std::optional<TransferResult> runWinHttpTransfer(const std::string& url, const std::string& verb, Bytes body,
                                                 std::vector<std::string> headerLines, bool cookieEngine,
                                                 const Options& o) {
    TransferSpec spec;
    spec.url = url;
    spec.verb = verb;
    spec.body = std::move(body);
    spec.sendBody = !spec.body.empty();
    spec.headerLines = std::move(headerLines);
    spec.cookieEngine = cookieEngine;
    spec.followRedirects = !o.noRedirect;
    spec.proxy = o.proxy;
    spec.user = o.user;
    spec.password = o.password;
    spec.proxyUser = o.proxyUser;
    spec.proxyPassword = o.proxyPassword;
    spec.connectTimeoutMs = spec.idleTimeoutMs = phaseTimeoutMs(o.timeoutSeconds);
    spec.bodyCap = kMaxReplyBytes;
    spec.stop = o.stop;
    spec.allowWindowEvents = true;

    TransferResult r = runTransfer(spec);
    if (r.setupError) {
        setOut(o.outStatus, winHttpFailureText(r.setupError));
        return std::nullopt;
    }
    if (!r.headersDone) {
        setOut(o.outStatus, winHttpFailureText(r.connected ? 712 : 711));
        return std::nullopt;
    }
    if (r.curlCode != CURLE_OK || r.bodyCapped) setOut(o.outStatus, winHttpFailureText(713));
    return r;
}

}  // namespace

std::string requestViaWinHttp(const std::string& url, const WinHttpOptions& o) {
    if (!ensureCurlGlobalInit()) {
        setOut(o.outStatus, winHttpFailureText(700));
        return {};
    }
    std::string verb = verbOf(o.method, 8);
    std::string cookies = singleLine(o.cookies);

    std::string block = o.headers.empty() ? std::string() : o.headers + "\r\n";
    if (o.defaultHeaders) {
        const std::pair<const char*, const char*> defaults[] = {
            {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n", "User-Agent: "},
            {"Accept: text/html, application/xhtml+xml, */*\r\n", "Accept: "},
            {"Accept-Encoding: identity\r\n", "Accept-Encoding: "},
            {"Accept-Language: zh-cn\r\n", "Accept-Language: "},
            {"Content-Type: application/x-www-form-urlencoded\r\n", "Content-Type:"},
            {"Cache-Control: no-cache\r\n", "Cache-Control: "},
        };
        for (const auto& [line, lookFor] : defaults) {
            if (std::string_view(lookFor) == "Content-Type:" && o.method != 1) continue;
            if (!containsText(block, lookFor, true)) block += line;
        }
    }
    if (o.normalizeHeaders) block = normalizeHeaderBlock(block);
    if (containsText(block, "Connection", false) && findHeaderValue(block, "Connection") == "keep-alive") {
        block = replaceAllText(block, "Connection: keep-alive\r\n", "", false);
    }
    if (!containsText(block, "Cookie:", true) && !cookies.empty()) {
        block += containsText(cookies, "Cookie:", true) ? "\r\n" + cookies + "\r\n" : "\r\nCookie: " + cookies + "\r\n";
    }

    std::optional<TransferResult> result =
        runWinHttpTransfer(url, verb, o.postBytes.empty() ? bytesOf(o.postText) : o.postBytes, blockLines(block),
                           !cookies.empty(), o);
    if (!result) return {};
    TransferResult& r = *result;
    const std::string& headers = r.headerBlock;
    setOut(o.outHeaders, headers);
    setOut(o.outStatus, statusOfBlock(headers));
    std::string received = appendReceivedCookies(o.outCookies ? *o.outCookies : std::string(),
                                                  setCookieEntries(headers, namesSetCookie, false));
    takeLocation(headers, o.outLocation);
    if (o.mergeCookies && !cookies.empty()) received = mergeCookies(cookies, received);
    setOut(o.outCookies, received);
    if (o.outBody) *o.outBody = r.body;
    return bodyText(r.body);
}

std::string requestViaWinHttpLite(const std::string& url, const WinHttpLiteOptions& o) {
    if (!ensureCurlGlobalInit()) {
        setOut(o.outStatus, winHttpFailureText(700));
        return {};
    }
    std::string verb = verbOf(o.method, 4);
    std::optional<std::string> cookies;
    if (o.cookies) cookies = singleLine(*o.cookies);

    std::string block = o.headers.empty() ? std::string() : o.headers + "\r\n";
    const std::tuple<const char*, const char*, bool> defaults[] = {
        {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n", "User-Agent: ", true},
        {"Accept: text/html, application/xhtml+xml, */*\r\n", "Accept: ", true},
        {"Accept-Encoding: gbk, GB2312\r\n", "Accept-Encoding: ", true},
        {"Accept-Language: zh-cn\r\n", "Accept-Language: ", true},
        {"Content-Type: application/x-www-form-urlencoded\r\n", "Content-Type:", false},
        {"Cache-Control: no-cache\r\n", "Cache-Control: ", true},
    };
    for (const auto& [line, lookFor, ignoreCase] : defaults) {
        if (!containsText(block, lookFor, ignoreCase)) block += line;
    }
    if (!containsText(block, "Cookie: ", true) && cookies && !cookies->empty()) block += "Cookie: " + *cookies + "\r\n";

    // Lines are added with replace: a later line of a name takes the place
    // of an earlier one.
    std::vector<std::string> lines;
    for (std::string& line : blockLines(block)) {
        std::string name = lowerAscii(trimBlanks(line.substr(0, line.find(':'))));
        bool replaced = false;
        for (std::string& kept : lines) {
            if (lowerAscii(trimBlanks(kept.substr(0, kept.find(':')))) == name) {
                kept = line;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.push_back(std::move(line));
    }

    std::optional<TransferResult> result =
        runWinHttpTransfer(url, verb, bytesOf(o.postText), std::move(lines), cookies.has_value(), o);
    if (!result) return {};
    TransferResult& r = *result;
    std::string headers = replaceAllText(r.headerBlock, "Set-Cookie", "Set-Cookie", true);
    setOut(o.outHeaders, headers);
    setOut(o.outStatus, statusOfBlock(headers));
    // This variant takes every line that mentions Set-Cookie.
    auto mentionsSetCookie = [](const std::string& line) { return containsText(line, "Set-Cookie", false); };
    std::string received = appendReceivedCookies(o.outCookies ? *o.outCookies : std::string(),
                                                  setCookieEntries(headers, mentionsSetCookie, true));
    takeLocation(headers, o.outLocation);
    if (cookies) received = mergeCookies(*cookies, received);
    setOut(o.outCookies, received);
    if (o.outBody) *o.outBody = r.body;
    return bodyText(r.body);
}

Bytes requestViaWinInet(const std::string& url, const WinInetOptions& o) {
    std::string block = o.normalizeHeaders ? normalizeHeaderBlock(o.headers) : o.headers;
    int method = o.method >= 0 && o.method <= 7 ? o.method : 0;
    bool secure = lowerAscii(url.substr(0, 8)) == "https://";
    std::optional<std::string> cookies;
    if (o.cookies) cookies = singleLine(*o.cookies);

    // The request goes to the host, port and path this module reads from the
    // url, so a url without a scheme is an http one.
    std::string host = hostOfUrl(url, false);
    int port = portOfUrl(url);
    std::string target = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + pathOfUrl(url);

    std::string userAgent;
    if (!containsText(block, "User-Agent:", true)) userAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
    if (o.defaultHeaders) {
        if (block.empty()) block = "Accept: */*";
        if (!containsText(block, "Accept:", true)) block += "\r\nAccept: */*";
        if (!containsText(block, "Referer:", true)) block += "\r\nReferer: " + singleLine(url);
        if (!containsText(block, "Accept-Language:", true)) block += "\r\nAccept-Language: zh-cn";
        if (method == 1 && !containsText(block, "Content-Type:", true)) {
            block += "\r\nContent-Type: application/x-www-form-urlencoded";
        }
    }
    if (cookies && !cookies->empty()) {
        block += containsText(*cookies, "Cookie:", false) ? "\r\n" + *cookies : "\r\nCookie: " + *cookies;
    }

    TransferSpec spec;
    spec.url = target;
    spec.verb = kVerbs[method];
    if (method != 0) spec.body = o.postBytes.empty() ? bytesOf(o.postText) : o.postBytes;
    spec.sendBody = !spec.body.empty();
    spec.headerLines = blockLines(block);
    spec.userAgent = userAgent;
    // Without supplied cookies the exchange keeps the cookies a redirect sets,
    // for its own hops only; nothing is stored across calls.
    spec.cookieEngine = !cookies.has_value();
    spec.followRedirects = !o.noRedirect;
    spec.proxy = o.proxy;
    spec.socksProxy = o.socksProxy;
    spec.connectTimeoutMs = 30000;
    spec.idleTimeoutMs = 60000;
    spec.deadlineMs = o.deadlineMs;
    spec.bodyCap = kMaxReplyBytes;
    spec.stop = o.stop;
    spec.allowWindowEvents = true;

    TransferResult r = runTransfer(spec);
    if (r.setupError) return {};
    if (r.deadlinePassed) r.body.clear();

    std::string headers = r.headersDone && r.headerBlock.size() < 5000 ? r.headerBlock : std::string(5000, ' ');
    setOut(o.outHeaders, headers);
    std::string received;
    for (const std::string& entry : setCookieEntries(headers, namesSetCookie, false)) {
        if (!received.empty()) received += "; ";
        received += entry;
    }
    if (o.mergeCookies && cookies) received = mergeCookies(*cookies, received);
    setOut(o.outCookies, received);
    return r.body;
}
