/*
 * Runs one HTTP exchange from a TransferSpec and fills a TransferResult. runTransfer checks the
 * url and sets the handle's options in order, returning a numbered setupError at the first one
 * that fails. It then hands one TransferState to four callbacks: onHeader keeps the last final
 * header block, onBody appends up to the cap, onProgress handles stop, abandonment and the idle
 * time-out, and onPrereq marks the connection. perform either blocks in curl_easy_perform or, on
 * the window thread, runs it on a helper thread under a nested event loop counted by nestedDepth.
 */
#include "online/curl_transfer.h"

#include <QEventLoop>
#include <QMetaObject>

#include <chrono>
#include <thread>

#include "foundation/workers.h"
#include "online/curl_support.h"
#include "online/http_text.h"

namespace {

// Number of perform calls now waiting in a nested loop; atomic because nestedRequestDepth may read
// it while a worker runs.
std::atomic<int> nestedDepth{0};

// Reached by every callback through the *DATA options. spec and result point at runTransfer's
// locals, which stay valid because perform returns only after the transfer has ended.
struct TransferState {
    const TransferSpec* spec = nullptr;
    TransferResult* result = nullptr;
    // inBlock and block hold the header block being collected, from an "HTTP/" status line up to
    // its blank line.
    bool inBlock = false;
    std::string block;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    // Starts at -1 so the first progress call, with 0 bytes moved, still differs and counts as
    // activity.
    curl_off_t lastBytes = -1;
    // Set when the window thread stopped waiting before the exchange ended.
    std::atomic<bool> abandoned{false};
};

// The handle is pinned to HTTP/1.1 below, so status lines always have this layout.
bool isInformational(const std::string& block) {
    // "HTTP/1.1 1xx": the status code starts at the tenth character.
    return block.size() > 9 && block[9] == '1';
}

// Called once per header line of every response, including 1xx replies and redirect hops.
// Returning a count other than n makes libcurl fail the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* p) {
    auto* st = static_cast<TransferState*>(p);
    std::size_t n = size * count;
    st->lastActivity = std::chrono::steady_clock::now();
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        st->block.clear();
        st->inBlock = true;
    }
    if (!st->inBlock) return n;
    st->block += line;
    st->block += "\r\n";
    if (line.empty()) {
        st->inBlock = false;
        // A 1xx block is dropped so the final response replaces it. After redirects each hop's
        // block overwrites the previous one, so the last hop's block remains.
        if (!isInformational(st->block)) {
            st->result->headerBlock = st->block;
            st->result->headersDone = true;
        }
    }
    // 256u << 10 is 262144 bytes.
    if (st->block.size() > (256u << 10)) return 0;  // a header block that never ends
    return n;
}

// Appends body bytes up to spec->bodyCap. At the cap it keeps exactly what fits and returns 0,
// which makes libcurl end with a write error; bodyCapped tells that error apart. Example: cap 100,
// 90 held, 20 arriving: 10 are kept.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* p) {
    auto* st = static_cast<TransferState*>(p);
    std::size_t n = size * count;
    st->lastActivity = std::chrono::steady_clock::now();
    Bytes& body = st->result->body;
    if (body.size() + n > st->spec->bodyCap) {
        std::size_t room = st->spec->bodyCap - body.size();
        body.insert(body.end(), data, data + room);
        st->result->bodyCapped = true;
        return 0;
    }
    body.insert(body.end(), data, data + n);
    return n;
}

// Any nonzero return makes libcurl abort the transfer. libcurl also calls this while nothing
// moves, which is what lets the idle check run.
int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* st = static_cast<TransferState*>(p);
    if (st->spec->stop && st->spec->stop->load()) return 1;
    if (st->abandoned.load()) return 1;
    auto now = std::chrono::steady_clock::now();
    // Any change in the combined download and upload count is activity.
    if (dlnow + ulnow != st->lastBytes) {
        st->lastBytes = dlnow + ulnow;
        st->lastActivity = now;
        return 0;
    }
    // Resolving and connecting have their own limit; from the moment the
    // connection stands, silence longer than the time-out ends the exchange.
    if (st->result->connected &&
        now - st->lastActivity > std::chrono::milliseconds(st->spec->idleTimeoutMs)) {
        st->result->idleTimedOut = true;
        return 1;
    }
    return 0;
}

// libcurl calls this once the connection stands, just before the request is sent. From this point
// the idle time-out applies.
int onPrereq(void* p, char*, char*, int, int) {
    auto* st = static_cast<TransferState*>(p);
    st->result->connected = true;
    st->lastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// Compares only the first 8 characters case-insensitively; a shorter url just fails the
// comparison.
bool isSecureUrl(const std::string& url) { return lowerAscii(url.substr(0, 8)) == "https://"; }

// A url libcurl can take and whose scheme is http or https.
bool urlIsUsable(const std::string& url) {
    std::string lower = lowerAscii(url);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
    // Parsing with libcurl's own url parser turns away what the handle would refuse later. A url
    // that parses but yields no host, or an empty one, is refused too.
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* host = nullptr;
    ok = ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}

// The text before the first colon, or the whole line when there is none, passed through trimBlanks
// and lowerAscii so it can be compared to lowercase names.
std::string headerName(const std::string& line) {
    std::size_t colon = line.find(':');
    return lowerAscii(trimBlanks(line.substr(0, colon)));
}

// Without nesting, the calling thread blocks in curl_easy_perform. With nesting, the worker posts
// loop.exit as a queued call, so it runs on the loop's own thread. loop, finished and result are
// captured by reference; this holds because worker.join() runs before they go out of scope.
void perform(CURL* h, TransferState& state, bool nested) {
    TransferResult& result = *state.result;
    if (!nested) {
        result.curlCode = curl_easy_perform(h);
        return;
    }
    QEventLoop loop;
    std::atomic<bool> finished{false};
    // Raised before the loop starts, so handlers that run inside it already see the new depth.
    nestedDepth.fetch_add(1);
    std::thread worker([&] {
        result.curlCode = curl_easy_perform(h);
        finished = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits; the exchange then stops
    // at its next progress call instead of holding the window thread.
    if (!finished.load()) state.abandoned = true;
    // After abandonment this waits until onProgress returns 1 and curl_easy_perform comes back.
    worker.join();
    nestedDepth.fetch_sub(1);
}

}  // namespace

int nestedRequestDepth() { return nestedDepth.load(); }

// A set-up failure returns at once with setupError set and curlCode 0. CurlEasy and CurlHeaderList
// free the handle and the list on every return. Codes: 701 url, 702 handle, protocols or proxy,
// 703 url option, 704 verb or callbacks, 705 time-outs, 707 credentials, 708 cookies, 709
// redirects, 710 headers.
TransferResult runTransfer(const TransferSpec& spec) {
    TransferResult result;
    if (!urlIsUsable(spec.url)) {
        result.setupError = 701;
        return result;
    }
    CurlEasy easy = makeCurlEasy();
    if (!easy) {
        result.setupError = 702;
        return result;
    }
    CURL* h = easy.get();
    TransferState state;
    state.spec = &spec;
    state.result = &result;
    // Each value goes through curl_easy_setopt's variadic list with its own type. Long options
    // need long arguments such as 1L, and off_t options need curl_off_t, hence the casts below.
    auto set = [&](CURLoption opt, auto value) { return curl_easy_setopt(h, opt, value) == CURLE_OK; };

    bool secure = isSecureUrl(spec.url);
    // NOSIGNAL keeps libcurl from using signals for its timers, which a multithreaded process
    // needs.
    if (!set(CURLOPT_NOSIGNAL, 1L) || !restrictCurlProtocols(h, secure) ||
        !set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))) {
        result.setupError = 702;
        return result;
    }
    std::string proxy = spec.proxy.empty() ? std::string() : (spec.socksProxy ? "socks4://" : "http://") + spec.proxy;
    // Keeps the proxy's CONNECT reply headers away from onHeader.
    if (!set(CURLOPT_PROXY, proxy.c_str()) || !set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) {
        result.setupError = 702;
        return result;
    }
    // A TIMEOUT_MS of 0, the default deadlineMs, means no overall limit.
    if (!set(CURLOPT_CONNECTTIMEOUT_MS, spec.connectTimeoutMs) || !set(CURLOPT_TIMEOUT_MS, spec.deadlineMs)) {
        result.setupError = 705;
        return result;
    }
    if (!set(CURLOPT_URL, spec.url.c_str())) {
        result.setupError = 703;
        return result;
    }
    bool verbOk = true;
    // HEAD sends no body. With a body, an explicit size lets binary data and NUL bytes through
    // whole, and a verb other than POST (PUT, for instance) then replaces the method. GET resets
    // to a plain GET, and any other verb goes out without a body.
    if (spec.verb == "HEAD") {
        verbOk = set(CURLOPT_NOBODY, 1L);
    } else if (spec.sendBody || spec.verb == "POST") {
        verbOk = set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size())) &&
                 set(CURLOPT_COPYPOSTFIELDS, spec.body.empty() ? "" : reinterpret_cast<const char*>(spec.body.data()));
        if (verbOk && spec.verb != "POST") verbOk = set(CURLOPT_CUSTOMREQUEST, spec.verb.c_str());
    } else if (spec.verb == "GET") {
        verbOk = set(CURLOPT_HTTPGET, 1L);
    } else {
        verbOk = set(CURLOPT_CUSTOMREQUEST, spec.verb.c_str());
    }
    if (!verbOk) {
        result.setupError = 704;
        return result;
    }
    // Credentials are sent only when both parts are non-empty; a user without a password sends
    // none.
    if (!spec.user.empty() && !spec.password.empty()) {
        if (!set(CURLOPT_USERNAME, spec.user.c_str()) || !set(CURLOPT_PASSWORD, spec.password.c_str()) ||
            !set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))) {
            result.setupError = 707;
            return result;
        }
    }
    if (!spec.proxyUser.empty() && !spec.proxyPassword.empty()) {
        if (!set(CURLOPT_PROXYUSERNAME, spec.proxyUser.c_str()) ||
            !set(CURLOPT_PROXYPASSWORD, spec.proxyPassword.c_str()) ||
            !set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC))) {
            result.setupError = 707;
            return result;
        }
    }
    // An empty cookie file turns the engine on for this handle only: cookies
    // set by a redirect reach the next hop, nothing is kept afterwards.
    if (spec.cookieEngine && !set(CURLOPT_COOKIEFILE, "")) {
        result.setupError = 708;
        return result;
    }
    // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
    if (!set(CURLOPT_FOLLOWLOCATION, spec.followRedirects ? 1L : 0L) || !set(CURLOPT_MAXREDIRS, 10L)) {
        result.setupError = 709;
        return result;
    }

    CurlHeaderList headers;
    // These record which headers the caller supplied, so the removals below apply only to the ones
    // left out.
    bool hasAccept = false, hasExpect = false, hasContentType = false;
    bool headersOk = true;
    for (const std::string& line : spec.headerLines) {
        if (line.empty()) continue;
        std::size_t colon = line.find(':');
        // A line with no name or no colon rejects the whole list with 710.
        if (colon == std::string::npos || colon == 0) {
            headersOk = false;
            break;
        }
        std::string name = headerName(line);
        hasAccept |= name == "accept";
        hasExpect |= name == "expect";
        hasContentType |= name == "content-type";
        // libcurl reads "Name:" as "remove this header"; "Name;" sends it empty.
        if (trimBlanks(line.substr(colon + 1)).empty()) {
            headersOk = headers.append(trimBlanks(line.substr(0, colon)) + ";");
        } else {
            headersOk = headers.append(line);
        }
        if (!headersOk) break;
    }
    // Only the caller's lines go out: none of libcurl's own defaults.
    if (headersOk && !hasAccept) headersOk = headers.append("Accept:");
    // Without this, libcurl may add "Expect: 100-continue" to larger bodies.
    if (headersOk && !hasExpect) headersOk = headers.append("Expect:");
    if (headersOk && spec.sendBody && !hasContentType) headersOk = headers.append("Content-Type:");
    // libcurl does not copy the list, so headers must live until perform returns; as a local of
    // this function it does.
    if (!headersOk || !set(CURLOPT_HTTPHEADER, headers.get()) ||
        (!spec.userAgent.empty() && !set(CURLOPT_USERAGENT, spec.userAgent.c_str()))) {
        result.setupError = 710;
        return result;
    }

    // All four callbacks share &state. XFERINFOFUNCTION is called only when NOPROGRESS is 0.
    if (!set(CURLOPT_HEADERFUNCTION, &onHeader) || !set(CURLOPT_HEADERDATA, &state) ||
        !set(CURLOPT_WRITEFUNCTION, &onBody) || !set(CURLOPT_WRITEDATA, &state) ||
        !set(CURLOPT_XFERINFOFUNCTION, &onProgress) || !set(CURLOPT_XFERINFODATA, &state) ||
        !set(CURLOPT_NOPROGRESS, 0L) || !set(CURLOPT_PREREQFUNCTION, &onPrereq) ||
        !set(CURLOPT_PREREQDATA, &state)) {
        result.setupError = 704;
        return result;
    }
    // Nesting happens only when spec.allowWindowEvents and onWindowThread() both hold.
    perform(h, state, spec.allowWindowEvents && onWindowThread());
    // With deadlineMs 0 the connect limit is libcurl's only timer, so a time-out is then not
    // reported as a passed deadline. Idle time-outs end with an abort code, not this one.
    result.deadlinePassed = spec.deadlineMs > 0 && result.curlCode == CURLE_OPERATION_TIMEDOUT;
    return result;
}
