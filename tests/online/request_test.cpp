/*
 * Drives the three request functions and the curl transfer against RawPeer. For each one it checks
 * the exact request line, header lines and body that are sent, what comes back in status, headers,
 * cookies and body, and how failures are reported. Table cases build a fresh peer each time, so
 * exchanges() holds only that case's requests. Other tests use a closed port for refused
 * connections, a certificate made by openssl for a TLS failure, and a QCoreApplication with timers
 * to look inside the event loop a request runs while it waits. A last group ends a wait with an
 * atomic stop flag or caps a transfer's body.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "online/request.h"
#include "tests/online/raw_peer.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
using testpeer::Exchange;
using testpeer::headerLinesOf;
using testpeer::RawPeer;
using testpeer::reply;
using testpeer::requestLineOf;

namespace {

// The default header lines of requestViaWinHttp, compared whole against what headerLinesOf
// returns.
const char* const kUa = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
const char* const kAccept = "Accept: text/html, application/xhtml+xml, */*";
const char* const kLang = "Accept-Language: zh-cn";
const char* const kCache = "Cache-Control: no-cache";
const char* const kForm = "Content-Type: application/x-www-form-urlencoded";

// Answers every request with 200 OK, the given body and the extra header lines. The serving thread
// captures this and RawPeer cannot be copied or moved, so returning by value depends on guaranteed
// copy elision building the peer in place at the caller.
RawPeer okPeer(const std::string& body = "ok", const std::string& headers = "") {
    return RawPeer([body, headers](const Exchange& ex) { ex.send(reply("200 OK", body, headers)); });
}

}  // namespace

TEST(WinHttpRequest, HeaderBlockFollowsDefaultsSkipsNormalisationAndCookieRules) {
    using V = std::vector<std::string>;
    // Each case gives options and the exact request line, header lines and body the peer must see.
    // Method numbers 1, 3 and 5 give POST, PUT and DELETE, and an unknown number falls back to
    // GET.
    struct Case {
        const char* name;
        WinHttpOptions options;
        std::string requestLine;
        V lines;
        std::string body;
    } cases[] = {
        {"defaults", {}, "GET /p?q=1 HTTP/1.1", V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache}, ""},
        {"bare cookie list", {.cookies = "a=1; b=2"}, "GET /p?q=1 HTTP/1.1",
         V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache, "Cookie: a=1; b=2"}, ""},
        {"whole cookie line", {.cookies = "Cookie: x=9"}, "GET /p?q=1 HTTP/1.1",
         V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache, "Cookie: x=9"}, ""},
        {"caller's own cookie line wins", {.cookies = "a=1", .headers = "cookie: z=1"}, "GET /p?q=1 HTTP/1.1",
         V{"Cookie: z=1", kUa, kAccept, "Accept-Encoding: identity", kLang, kCache}, ""},
        {"lower-case user agent suppresses the default", {.headers = "user-agent: Mine/1"}, "GET /p?q=1 HTTP/1.1",
         V{"User-Agent: Mine/1", kAccept, "Accept-Encoding: identity", kLang, kCache}, ""},
        {"keep-alive line removed", {.headers = "Connection: keep-alive\r\nX-A: 1"}, "GET /p?q=1 HTTP/1.1",
         V{"X-A: 1", kUa, kAccept, "Accept-Encoding: identity", kLang, kCache}, ""},
        {"keep-alive survives as the last normalised line", {.headers = "Connection: keep-alive", .defaultHeaders = false},
         "GET /p?q=1 HTTP/1.1", V{"Connection: keep-alive"}, ""},
        {"post gets the form type", {.method = 1, .postText = "k=v"}, "POST /p?q=1 HTTP/1.1",
         V{kUa, kAccept, "Accept-Encoding: identity", kLang, kForm, kCache, "Content-Length: 3"}, "k=v"},
        {"unknown method is GET and a GET carries its body", {.method = 9, .postText = "hi"}, "GET /p?q=1 HTTP/1.1",
         V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache, "Content-Length: 2"}, "hi"},
        {"delete", {.method = 5}, "DELETE /p?q=1 HTTP/1.1", V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache}, ""},
        {"bytes win over text", {.method = 3, .postText = "text", .postBytes = Bytes{'b', 0, 'c'}},
         "PUT /p?q=1 HTTP/1.1", V{kUa, kAccept, "Accept-Encoding: identity", kLang, kCache, "Content-Length: 3"},
         std::string("b\0c", 3)},
        {"empty value is sent empty", {.headers = "X-Empty:", .defaultHeaders = false}, "GET /p?q=1 HTTP/1.1",
         V{"X-Empty:"}, ""},
    };
    // Lines go out in this order: the caller's normalised headers, then each default the caller
    // did not already give, then the cookie line from the options. Content-Type comes after
    // Accept-Language and Content-Length comes last. A caller's own Cookie line suppresses the
    // cookies option. A keep-alive line is removed when another line follows it, but is kept when
    // it is the whole block and defaults are off.
    for (const auto& c : cases) {
        RawPeer peer = okPeer();
        std::string status;
        WinHttpOptions o = c.options;
        o.outStatus = &status;
        EXPECT_EQ(requestViaWinHttp(peer.url("/p?q=1"), o), "ok") << c.name;
        EXPECT_EQ(status, "200 OK") << c.name;
        auto ex = peer.exchanges();
        // Exactly one recorded exchange shows that the request reached the peer once.
        ASSERT_EQ(ex.size(), 1u) << c.name;
        EXPECT_EQ(requestLineOf(ex[0].head), c.requestLine) << c.name;
        EXPECT_EQ(headerLinesOf(ex[0].head), c.lines) << c.name;
        EXPECT_EQ(ex[0].body, c.body) << c.name;
    }
}

TEST(WinHttpRequest, CookiesOutAreAppendedTrimmedAndMerged) {
    const std::string setCookies = "Set-Cookie: a=1; Path=/; HttpOnly\r\nSet-Cookie: b=2\r\n";
    struct Case {
        const char* name;
        std::string sent;
        bool merge;
        std::string before;
        std::string expected;
    } cases[] = {
        {"merged over the sent ones", "a=0; c=3", true, "", "a=1; b=2; c=3"},
        {"merge off", "a=0; c=3", false, "", "a=1; b=2"},
        {"nothing sent", "", true, "", "a=1; b=2"},
        {"appended to the caller's value", "", false, "z=0; ", "z=0; a=1; b=2"},
    };
    // outCookies receives the name=value part of each Set-Cookie line, with attributes after the
    // first ";" dropped. When merging, these are merged over the sent cookies, and the result is
    // appended to whatever the string already held.
    for (const auto& c : cases) {
        RawPeer peer = okPeer("x", setCookies);
        std::string cookies = c.before, headers;
        requestViaWinHttp(peer.url(), {.cookies = c.sent, .outCookies = &cookies, .outHeaders = &headers,
                                       .mergeCookies = c.merge});
        EXPECT_EQ(cookies, c.expected) << c.name;
        // outHeaders holds the raw reply head starting with the status line, whatever the merge
        // setting.
        EXPECT_NE(headers.find("\r\nSet-Cookie: b=2\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name;
    }
    // No Set-Cookie in the reply: the sent cookies come back through the merge.
    RawPeer plain = okPeer();
    std::string cookies = "old; ";
    requestViaWinHttp(plain.url(), {.cookies = "a=1;", .outCookies = &cookies});
    EXPECT_EQ(cookies, "old; a=1");
    // With merging off and no Set-Cookie, nothing is added, and the trailing "; " of the old value
    // is trimmed, leaving "old".
    cookies = "old; ";
    requestViaWinHttp(plain.url(), {.cookies = "a=1", .outCookies = &cookies, .mergeCookies = false});
    EXPECT_EQ(cookies, "old");
}

TEST(WinHttpRequest, StatusBodyLocationAndCharset) {
    RawPeer notFound([](const Exchange& ex) { ex.send(reply("404 Not Found", "<h1>nope</h1>")); });
    std::string status;
    // A 404 still returns its body; only the status tells the error.
    EXPECT_EQ(requestViaWinHttp(notFound.url(), {.outStatus = &status}), "<h1>nope</h1>");
    EXPECT_EQ(status, "404 Not Found");

    RawPeer moved([](const Exchange& ex) {
        if (ex.head.rfind("GET /old", 0) == 0) {
            ex.send(reply("302 Found", "", "Location: /new\r\n"));
        } else {
            ex.send(reply("200 OK", "arrived"));
        }
    });
    std::string location;
    // Redirects are followed by default and location then stays empty. With noRedirect, the 302's
    // empty body is returned and its Location value is given back.
    EXPECT_EQ(requestViaWinHttp(moved.url("/old"), {.outLocation = &location, .outStatus = &status}), "arrived");
    EXPECT_EQ(location, "");
    EXPECT_EQ(requestViaWinHttp(moved.url("/old"), {.noRedirect = true, .outLocation = &location, .outStatus = &status}),
              "");
    EXPECT_EQ(location, "/new");
    EXPECT_EQ(status, "302 Found");

    struct Case {
        const char* name;
        std::string body;
        std::string text;
    } cases[] = {
        {"json stays raw utf-8", "{\"name\":\"晴天\"}", "{\"name\":\"晴天\"}"},
        {"declared utf-8", "<html><meta charset=\"utf-8\"><p>晴天</p>", "<html><meta charset=\"utf-8\"><p>晴天</p>"},
        {"declared gbk is made program text", "<meta http-equiv=x content=\"text/html; charset=gbk\">\xC7\xE7\xCC\xEC",
         "<meta http-equiv=x content=\"text/html; charset=gbk\">晴天"},
        {"latin-1", "<META CHARSET=iso-8859-1>caf\xE9", "<META CHARSET=iso-8859-1>café"},
        {"unknown charset leaves the text", "<meta charset=no-such-set>abc", "<meta charset=no-such-set>abc"},
        {"cut at a NUL", std::string("ab\0cd", 5), "ab"},
    };
    // Text with a charset declared in a meta tag, matched in any case, is converted. JSON,
    // undeclared charsets and unknown charsets stay as received. The returned text ends at the
    // first NUL, while in every case outBody keeps the raw bytes.
    for (const auto& c : cases) {
        RawPeer peer = okPeer(c.body);
        Bytes raw;
        EXPECT_EQ(requestViaWinHttp(peer.url(), {.outBody = &raw}), c.text) << c.name;
        EXPECT_EQ(std::string(raw.begin(), raw.end()), c.body) << c.name;
    }
}

TEST(WinHttpRequest, FailuresGiveTheirTextsAndAnEmptyResult) {
    const testenv::ClosedPort closed;
    // Silent for longer than any wait here: a time-out that failed would hold
    // a request until the end of the test.
    RawPeer silent([](const Exchange& ex) { ex.pause(testenv::kHangLimit); });
    RawPeer noReply([](const Exchange&) {});
    // Status texts start with a code. 701 is for text that is not an http or https URL, 711 is for
    // a failed send, and 712 is for no reply, whether the time-out ran out or the peer closed
    // without answering.
    struct Case {
        const char* name;
        std::string url;
        int timeout;
        const char* status;
    } cases[] = {
        {"refused connection", closed.url("/"), 0, "711 发送请求失败!"},
        {"bad url", "not a url", 0, "701 解析URL地址失败!"},
        {"other scheme", "ftp://127.0.0.1/x", 0, "701 解析URL地址失败!"},
        {"no response within the time-out", silent.url(), 1, "712 服务器未响应!"},
        {"connection closed without a reply", noReply.url(), 0, "712 服务器未响应!"},
    };
    for (const auto& c : cases) {
        // The outputs are preset so that the checks prove a failure writes only the status and
        // leaves cookies, headers and body untouched.
        std::string status = "untouched", cookies = "keep", headers = "keep";
        Bytes body{'k'};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(requestViaWinHttp(c.url, {.outCookies = &cookies, .outHeaders = &headers, .timeoutSeconds = c.timeout,
                                            .outStatus = &status, .outBody = &body}),
                  "")
            << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(cookies, "keep") << c.name;
        EXPECT_EQ(headers, "keep") << c.name;
        EXPECT_EQ(body, Bytes{'k'}) << c.name;
        // Waiting out the silent peer would take kHangLimit, so each case must finish in under a
        // third of it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit / 3) << c.name;
    }
}

TEST(WinHttpRequest, ABodyCutMidwayKeepsTheBytesRead) {
    RawPeer cut([](const Exchange& ex) {
        // The peer promises 100 bytes, sends 40 and closes. The function still returns those 40
        // bytes with status 200 OK.
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'));
    });
    std::string status;
    Bytes body;
    EXPECT_EQ(requestViaWinHttp(cut.url(), {.outStatus = &status, .outBody = &body}), std::string(40, 'x'));
    EXPECT_EQ(status, "200 OK");
    EXPECT_EQ(body.size(), 40u);

    // A body that stalls after its first bytes ends at the time-out with what came.
    RawPeer stall([](const Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        ex.pause(testenv::kHangLimit);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(requestViaWinHttp(stall.url(), {.timeoutSeconds = 1}), "abc");
    EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit / 3);
}

TEST(WinHttpRequest, UntrustedCertificateIsASendFailure) {
    testenv::TempDir dir;
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
                              "-keyout", QString::fromStdString(key), "-out", QString::fromStdString(cert)});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0);
    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    const auto until = std::chrono::steady_clock::now() + testenv::kHangLimit;
    while (!server.is_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    std::string status;
    // The self-signed certificate is refused: requestViaWinHttp reports 711 and returns nothing,
    // and requestViaWinInet returns no bytes either.
    EXPECT_EQ(requestViaWinHttp("https://127.0.0.1:" + std::to_string(port) + "/", {.outStatus = &status}), "");
    EXPECT_EQ(status, "711 发送请求失败!");
    EXPECT_TRUE(requestViaWinInet("https://127.0.0.1:" + std::to_string(port) + "/").empty());
    // stop makes listen_after_bind return, so the thread can be joined.
    server.stop();
    t.join();
}

TEST(RequestFunctions, OnTheWindowThreadEventsRunWhileTheyWait) {
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    // A request made on the thread that owns QCoreApplication waits in a nested event loop, so
    // timers queued here can run during the wait.
    QCoreApplication app(argc, argv);
    // The reply waits until the window thread has looked during the wait.
    std::atomic<bool> looked{false};
    RawPeer slow([&looked](const Exchange& ex) {
        const auto until = std::chrono::steady_clock::now() + testenv::kHangLimit;
        // The reply is held until the timer has run, polling every 5 ms and giving up at
        // kHangLimit or shutdown. A "late" reply that arrives in time therefore shows the timer
        // fired inside the request.
        while (!looked && std::chrono::steady_clock::now() < until && ex.pause(5ms)) {
        }
        ex.send(reply("200 OK", "late"));
    });
    // Every request function waits in a nested event loop on the window thread.
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> request;
    } functions[] = {
        {"requestViaWinHttp", [](const std::string& url) { return requestViaWinHttp(url); }},
        {"requestViaWinHttpLite", [](const std::string& url) { return requestViaWinHttpLite(url); }},
        {"requestViaWinInet", [](const std::string& url) { return toString(requestViaWinInet(url)); }},
    };
    for (const auto& f : functions) {
        int depthSeen = -1;
        looked = false;
        // The 50 ms timer records nestedRequestDepth from inside the wait, where it must be 1, and
        // the depth must be back to 0 once the request returns.
        QTimer::singleShot(50, [&] {
            depthSeen = nestedRequestDepth();
            looked = true;
        });
        EXPECT_EQ(f.request(slow.url()), "late") << f.name;
        EXPECT_EQ(depthSeen, 1) << f.name;
        EXPECT_EQ(nestedRequestDepth(), 0) << f.name;
    }

    // A wait the application ends (quitting) stops its transfer instead of
    // holding the window thread until the peer answers.
    RawPeer silent([](const Exchange& ex) { ex.pause(testenv::kHangLimit); });
    QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(requestViaWinInet(silent.url()).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit / 3);
    // The depth counter is back to 0 after a wait ended by quitting as well.
    EXPECT_EQ(nestedRequestDepth(), 0);
}

TEST(WinHttpRequest, AWorkerStopEndsTheWait) {
    RawPeer silent([](const Exchange& ex) { ex.pause(testenv::kHangLimit); });
    // The flag is set from another thread after 200 ms, and the request against the silent peer
    // must then end with an empty result, long before kHangLimit.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(requestViaWinHttp(silent.url(), {.stop = &stop}), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit / 3);
    stopper.join();
}

TEST(WinHttpLiteRequest, OwnHeaderDefaultsNoNormalisationAndCookieRules) {
    using V = std::vector<std::string>;
    // The Lite function has its own defaults: a GB Accept-Encoding and the form content type, even
    // on GET.
    const V manifestLines{kUa, kAccept, "Accept-Encoding: gbk, GB2312", kLang, kForm, kCache};
    struct Case {
        const char* name;
        WinHttpLiteOptions options;
        std::string requestLine;
        V lines;
    } cases[] = {
        {"manifest get", {}, "GET / HTTP/1.1", manifestLines},
        {"method 5 is GET here", {.method = 5}, "GET / HTTP/1.1", manifestLines},
        {"keep-alive stays, lines as written",
         {.headers = "connection: keep-alive"},
         "GET / HTTP/1.1",
         V{"connection: keep-alive", kUa, kAccept, "Accept-Encoding: gbk, GB2312", kLang, kForm, kCache}},
        {"lower-case content-type does not count", {.headers = "content-type: text/plain"}, "GET / HTTP/1.1",
         V{"Content-Type: application/x-www-form-urlencoded", kUa, kAccept, "Accept-Encoding: gbk, GB2312", kLang,
           kCache}},
        {"cookie line", {.cookies = std::string("a=1")}, "GET / HTTP/1.1",
         V{kUa, kAccept, "Accept-Encoding: gbk, GB2312", kLang, kForm, kCache, "Cookie: a=1"}},
    };
    // Unlike requestViaWinHttp, method 5 gives GET here, and caller lines go out as written, with
    // a keep-alive line kept. A caller's lower-case content-type line is not sent; the form type
    // goes out first in its place.
    for (const auto& c : cases) {
        RawPeer peer = okPeer();
        EXPECT_EQ(requestViaWinHttpLite(peer.url(), c.options), "ok") << c.name;
        auto ex = peer.exchanges();
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(requestLineOf(ex[0].head), c.requestLine) << c.name;
        EXPECT_EQ(headerLinesOf(ex[0].head), c.lines) << c.name;
    }
    // A lower-case set-cookie is still picked up and shows in outHeaders with its name
    // capitalised. Received cookies come before the sent t=1.
    RawPeer lower = okPeer("{}", "set-cookie: s=5; Path=/\r\n");
    std::string headers, cookies;
    requestViaWinHttpLite(lower.url(), {.cookies = std::string("t=1"), .outCookies = &cookies, .outHeaders = &headers});
    EXPECT_NE(headers.find("\r\nSet-Cookie: s=5; Path=/\r\n"), std::string::npos);
    EXPECT_EQ(cookies, "s=5; t=1");
}

TEST(WinInetRequest, HeadersBodiesAndCookies) {
    using V = std::vector<std::string>;
    // Every request carries the WinInet user agent, even with defaultHeaders off. Accept, Referer
    // and Accept-Language are added by default. A GET never sends a body, and caller lines without
    // a colon are dropped.
    struct Case {
        const char* name;
        WinInetOptions options;
        std::string requestLine;
        V lines;
        std::string body;
    } cases[] = {
        {"defaults", {}, "GET /Path?x=1 HTTP/1.1",
         V{"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "Accept: */*", "Referer: URL", kLang}, ""},
        {"supplied empty cookies add nothing", {.cookies = std::string()}, "GET /Path?x=1 HTTP/1.1",
         V{"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "Accept: */*", "Referer: URL", kLang}, ""},
        {"only the cookie line", {.cookies = std::string("MUSIC_U=abc"), .defaultHeaders = false},
         "GET /Path?x=1 HTTP/1.1", V{"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "Cookie: MUSIC_U=abc"},
         ""},
        {"a GET never sends its text", {.postText = "ignored"}, "GET /Path?x=1 HTTP/1.1",
         V{"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "Accept: */*", "Referer: URL", kLang}, ""},
        {"post with a lower-case content type", {.method = 1, .postText = "a=b", .headers = "content-type: text/x\r\nbroken line"},
         "POST /Path?x=1 HTTP/1.1",
         V{"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", "Content-Type: text/x", "Accept: */*",
           "Referer: URL", kLang, "Content-Length: 3"},
         "a=b"},
        {"own user agent", {.headers = "User-Agent: Player/2"}, "GET /Path?x=1 HTTP/1.1",
         V{"User-Agent: Player/2", "Accept: */*", "Referer: URL", kLang}, ""},
    };
    for (const auto& c : cases) {
        RawPeer peer = okPeer("body");
        std::string url = peer.url("/Path?x=1");
        Bytes got = requestViaWinInet(url, c.options);
        EXPECT_EQ(std::string(got.begin(), got.end()), "body") << c.name;
        auto ex = peer.exchanges();
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(requestLineOf(ex[0].head), c.requestLine) << c.name;
        V expected = c.lines;
        // The default Referer is the request URL itself, so the expected line is built from url.
        for (auto& line : expected) {
            if (line == "Referer: URL") line = "Referer: " + url;
        }
        EXPECT_EQ(headerLinesOf(ex[0].head), expected) << c.name;
        EXPECT_EQ(ex[0].body, c.body) << c.name;
    }

    RawPeer cookiePeer = okPeer("x", "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n");
    std::string cookies = "stale", headers;
    // A URL without a scheme is requested as http, and outCookies is replaced rather than appended
    // to: "stale" is gone.
    std::string noScheme = "127.0.0.1:" + std::to_string(cookiePeer.port()) + "/c";
    requestViaWinInet(noScheme, {.outCookies = &cookies, .outHeaders = &headers});
    EXPECT_EQ(cookies, "a=1; b=2");
    EXPECT_EQ(requestLineOf(cookiePeer.lastRequest()), "GET /c HTTP/1.1");

    RawPeer notFound([](const Exchange& ex) { ex.send(reply("404 Not Found", "missing")); });
    // A 404 page still comes back as the result bytes.
    Bytes page = requestViaWinInet(notFound.url());
    EXPECT_EQ(std::string(page.begin(), page.end()), "missing");

    std::string refusedHeaders;
    cookies = "keep";
    const testenv::ClosedPort closed;
    EXPECT_TRUE(requestViaWinInet(closed.url("/"),
                                  {.cookies = std::string("a=1"), .outCookies = &cookies, .outHeaders = &refusedHeaders})
                    .empty());
    // On a refused connection, the headers output is set to 5000 spaces and the cookies output to
    // the sent cookie text.
    EXPECT_EQ(refusedHeaders, std::string(5000, ' '));
    EXPECT_EQ(cookies, "a=1");
}

TEST(WinHttpRequest, ProxyAndBasicCredentialsGoWhereTheyBelong) {
    RawPeer proxy = okPeer("via proxy");
    std::string body = requestViaWinHttp("http://music.example.invalid/p?x=1",
                                         {.user = "u", .password = "p:w", .proxy = "127.0.0.1:" + std::to_string(proxy.port()),
                                          .proxyUser = "pu", .proxyPassword = "pp"});
    EXPECT_EQ(body, "via proxy");
    std::string head = proxy.exchanges().at(0).head;
    EXPECT_EQ(requestLineOf(head), "GET http://music.example.invalid/p?x=1 HTTP/1.1");
    EXPECT_NE(head.find("\r\nAuthorization: Basic dTpwOnc=\r\n"), std::string::npos);        // u:p:w
    EXPECT_NE(head.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);  // pu:pp
    // A user without a password sends no credentials.
    RawPeer direct = okPeer();
    requestViaWinHttp(direct.url(), {.user = "u"});
    EXPECT_EQ(direct.lastRequest().find("Authorization"), std::string::npos);
}

// After a 302 to localhost, a different host name for the same machine, the cookie line built from
// the options reaches only the first host.
TEST(WinHttpRequest, CookieLineIsNotCarriedToAnotherHostOnRedirect) {
    RawPeer target = okPeer("landed");
    std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/there";
    RawPeer start([elsewhere](const Exchange& ex) { ex.send(reply("302 Found", "", "Location: " + elsewhere + "\r\n")); });
    EXPECT_EQ(requestViaWinHttp(start.url(), {.cookies = "MUSIC_U=secret"}), "landed");
    EXPECT_NE(start.lastRequest().find("Cookie: MUSIC_U=secret"), std::string::npos);
    EXPECT_EQ(target.lastRequest().find("secret"), std::string::npos);
}

// With bodyCap 1000 and a 5000-byte body, the result holds exactly 1000 bytes with bodyCapped set,
// and headersDone shows the head was read.
TEST(CurlTransfer, BodyIsCappedAndReportedCut) {
    RawPeer big = okPeer(std::string(5000, 'b'));
    TransferSpec spec;
    spec.url = big.url();
    spec.bodyCap = 1000;
    TransferResult r = runTransfer(spec);
    EXPECT_TRUE(r.headersDone);
    EXPECT_TRUE(r.bodyCapped);
    EXPECT_EQ(r.body.size(), 1000u);
}
