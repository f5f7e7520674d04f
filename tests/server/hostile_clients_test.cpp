// kelvo-api-server against clients that do not behave: bodies without end,
// slow heads, many ranges, many connections, piles of QR logins, password
// guessing; and the rules that keep VIP songs and private covers private.
// Raw sockets throughout, every wait bounded. (Whether piles of QR keys slow
// the server is bench/server/qr_keys_bench's to measure.)

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "tests/server/raw_client.h"
#include "tests/server/server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Same role as parsed in the API tests, but a failure message also shows the reply head.
JsonDocument json(const rawhttp::Reply& reply) {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(reply.body)) << reply.head << reply.body;
    return doc;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value and sorts the copy. For an even count it picks the upper middle:
// {4,1,3,2} sorts to {1,2,3,4} and gives v[2] = 3. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class HostileTest : public testing::Test {
protected:
    void SetUp() override { start(); }

    // Tests may call this again with other settings. It rewrites the catalogue with the given
    // qrPollsPerStep, starts a new server, and the old one is destroyed when server_ is assigned.
    // port_ is refreshed so that later get calls reach the new server.
    void start(int qrPollsPerStep = 2, ServerOptions options = {}) {
        writeTestCatalogue(dir_.path(), qrPollsPerStep);
        server_ = startServer(dir_.path(), options);
        ASSERT_TRUE(server_);
        port_ = server_->port();
    }

    rawhttp::Reply get(const std::string& target, const std::string& headers = "") {
        return rawhttp::get(port_, target, headers);
    }

    // Only the password is URL-encoded; the phone numbers used here are plain digits.
    std::string login(const std::string& phone, const std::string& password) {
        JsonDocument doc = json(get("/login/cellphone?phone=" + phone + "&password=" + urlEncode(password)));
        EXPECT_EQ(doc.getText("code"), "200");
        return doc.getText("cookie");
    }

    // The header line ends in CR LF, so callers can pass it as the whole headers argument or
    // concatenate it with others.
    static std::string cookieHeader(const std::string& cookie) { return "Cookie: " + cookie + "\r\n"; }

    testenv::TempDir dir_;
    std::unique_ptr<ApiServer> server_;
    int port_ = 0;
};

}  // namespace

TEST_F(HostileTest, VipSongsStreamOnlyThroughTheirAddressOrAVipSession) {
    std::string vipCookie = login("13900000001", "pw-phone&#1");
    JsonDocument mail = json(get("/login?email=e%40x.org&password=pw-mail"));
    std::string plainCookie = mail.getText("cookie");
    ASSERT_FALSE(plainCookie.empty());

    std::string raw = get("/api/song/enhance/player/url?id=102&ids=[102]&br=3200000", cookieHeader(vipCookie)).body;
    std::string address = textBetween(raw, "\"url\":\"", "\",\"");
    // The handed-out address must start with the plain stream path. Whatever follows that path is
    // kept in target, which is later requested without any cookie.
    ASSERT_EQ(address.rfind(server_->baseAddress() + "/stream/102.mp3", 0), 0u) << raw;
    std::string target = address.substr(server_->baseAddress().size());
    std::string tampered = target;
    // Changes the last character: '0' becomes '1' and any other character becomes '0'. For
    // example, "...a7" becomes "...a0". tampered therefore always differs from target in exactly
    // one byte.
    tampered.back() = tampered.back() == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string target;
        std::string headers;
        int status;
    } cases[] = {
        {"anonymous", "/stream/102.mp3", "", 403},
        {"not a VIP", "/stream/102.mp3", cookieHeader(plainCookie), 403},
        {"forged session", "/stream/102.mp3", "Cookie: MUSIC_U=0123456789abcdef\r\n", 403},
        {"VIP session", "/stream/102.mp3", cookieHeader(vipCookie), 200},
        {"the handed-out address, no cookie", target, "", 200},
        {"the address altered", tampered, "", 403},
        {"a free song, anonymous", "/stream/101.mp3", "", 200},
    };
    for (const auto& c : cases) {
        rawhttp::Reply reply = get(c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // A reply counts as audio when its body starts with "ID3". Audio must appear exactly when
        // the status is 200, so refusals carry none of the file.
        EXPECT_EQ(reply.body.rfind("ID3", 0) == 0, c.status == 200) << c.name;
    }
    // The address the free song gets is the plain one, as before.
    std::string free = get("/api/song/enhance/player/url?id=101&ids=[101]&br=3200000").body;
    EXPECT_EQ(textBetween(free, "\"url\":\"", "\",\""), server_->baseAddress() + "/stream/101.mp3");
}

TEST_F(HostileTest, ChunkedBodiesStopAtTheCap) {
    // The chunk size line "10000" is hexadecimal for 0x10000 = 65,536, matching the data that
    // follows. Each block is therefore one well-formed chunk of 65,545 bytes on the wire.
    const std::string block = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    // 64 MiB is only a stop for the loop; the expectation below wants the server to refuse long
    // before 16 MiB.
    const std::size_t kMaxSent = 64u << 20;
    for (const char* path : {"/search?keywords=a", "/login/qr/key"}) {
        rawhttp::Connection c(port_);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
        std::size_t sent = 0;
        // Until the server answers or stops taking bytes.
        while (sent < kMaxSent) {
            pollfd p{c.fd(), POLLIN, 0};
            // A timeout of 0 only checks whether a reply is already waiting, without blocking the
            // sending loop.
            if (::poll(&p, 1, 0) > 0) break;
            // sendAll gives up at its 3 s limit once the server stops taking bytes, which ends the
            // loop.
            if (!rawhttp::sendAll(c.fd(), block, 3s)) break;
            sent += block.size();
        }
        EXPECT_LT(sent, 16u << 20) << path << ": the server kept reading";
        rawhttp::Reply reply = c.read(testenv::kHangLimit);
        // The server must answer 413 and then close the connection, rather than just stop reading.
        EXPECT_EQ(reply.status, 413) << path;
        EXPECT_TRUE(c.closedByServer(testenv::kHangLimit)) << path;
    }
}

TEST_F(HostileTest, SlowClientsDoNotHoldTheServer) {
    // Sixty-four clients send their heads a line every 300 ms, until the
    // ordinary requests below are done; the server would cut them off only
    // long after any of them, so a server they held never answers these.
    ServerOptions options;
    // Ten minutes keeps the head timeout from freeing the slow connections during the test, so
    // only concurrent handling can let other requests through.
    options.connections.headTimeoutMs = 10 * 60 * 1000;
    start(2, options);
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<rawhttp::Connection>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<rawhttp::Connection>(port_));
        ASSERT_TRUE(slow.back()->send("GET /login/qr/key HTTP/1.1\r\nHost: x\r\n"));
    }
    // Each round sends one more header line on every slow connection, then waits about 300 ms in
    // 10 ms steps so it stops soon after done is set. The round count caps the thread at 1000
    // rounds.
    std::thread trickle([&] {
        for (int n = 0; !done && n < 1000; ++n) {
            for (auto& c : slow) c->send("X-Slow: " + std::to_string(n) + "\r\n");
            for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(10ms);
        }
    });
    // Lets the trickle start before the ordinary requests are made.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 20; ++i) {
        rawhttp::Reply reply = rawhttp::get(port_, "/login/status", "", testenv::kHangLimit);
        EXPECT_EQ(reply.status, 200);
        // Stops at the first failure, so a held server costs one hang limit rather than twenty.
        if (reply.status != 200) break;
    }
    done = true;
    trickle.join();
}

TEST_F(HostileTest, SlowHeadsAndBodiesAreCutOff) {
    ServerOptions options;
    // Both limits are one second, so each case should be cut off after about 1000 ms.
    options.connections.headTimeoutMs = 1000;
    options.connections.bodyTimeoutMs = 1000;
    start(2, options);
    struct Case {
        const char* name;
        std::string start;
        std::string more;  // sent every 200 ms
    } cases[] = {
        {"a head, a line at a time", "GET /login/qr/key HTTP/1.1\r\nHost: x\r\n", "X-Slow: 1\r\n"},
        {"a body, a byte at a time", "POST /login/qr/key HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n", "x"},
        {"nothing after the connection", "", ""},
    };
    for (const auto& c : cases) {
        rawhttp::Connection conn(port_);
        // For the third case this sends an empty string, so the server sees a connection with
        // nothing on it.
        ASSERT_TRUE(conn.send(c.start)) << c.name;
        auto begin = Clock::now();
        bool cut = false;
        // A third of the hang limit each: three cases in one test.
        while (!cut && Clock::now() - begin < testenv::kHangLimit / 3) {
            // A case counts as cut when sending fails or the server closes within a 200 ms wait.
            // That wait also paces the sends to one every 200 ms.
            cut = (!c.more.empty() && !conn.send(c.more)) || conn.closedByServer(200ms);
        }
        EXPECT_TRUE(cut) << c.name << " was never cut off";
        // The 800 ms lower bound leaves slack below the 1000 ms limit but rejects a connection
        // dropped at once.
        EXPECT_GT(msSince(begin), 800.0) << c.name << " was cut off before its time";
    }
}

TEST_F(HostileTest, RangesAreFewAndApart) {
    std::string many = "bytes=0-";
    // Together with the leading "0-", this makes 2,701 ranges, all starting at 0.
    for (int i = 0; i < 2700; ++i) many += ",0-";
    std::string five = "bytes=0-1,10-11,20-21,30-31,40-41";
    struct Case {
        const char* name;
        std::string range;
        int status;
        std::size_t maxBody;
    } cases[] = {
        {"2,700 ranges", many, 416, 1000},
        {"overlapping", "bytes=0-99,50-149", 416, 1000},
        {"the same twice", "bytes=10-19,10-19", 416, 1000},
        {"five apart", five, 416, 1000},
        {"one", "bytes=0-9", 206, 10},
        {"from the end", "bytes=-10", 206, 10},
        {"two apart", "bytes=0-9,20-29", 206, 1000},
    };
    for (const auto& c : cases) {
        rawhttp::Connection conn(port_);
        rawhttp::Reply reply = conn.get("/stream/101.mp3", "Range: " + c.range + "\r\n", testenv::kHangLimit);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // maxBody bounds both the 416 error bodies and the body of the two-range reply, so no
        // range list can make the reply grow.
        EXPECT_LE(reply.body.size(), c.maxBody) << c.name;
    }
    // Both parts must be present: bytes 0 to 3 start with the ID3 tag, and bytes 20 to 29 are the
    // file's filler bytes.
    rawhttp::Reply two = rawhttp::get(port_, "/stream/101.mp3", "Range: bytes=0-3,20-29\r\n");
    EXPECT_NE(two.body.find("ID3\x03"), std::string::npos);
    EXPECT_NE(two.body.find("mmmmmmmmmm"), std::string::npos);
    // A reply that is not a file ignores ranges it cannot serve rather than multiplying itself.
    rawhttp::Reply search = rawhttp::get(port_, "/search?keywords=x", "Range: " + many + "\r\n");
    // The search reply stays small even with 2,701 ranges in the request.
    EXPECT_LT(search.body.size(), 1000u);
}

TEST_F(HostileTest, KeptAliveRequestsAreAnsweredAtOnce) {
    // Each request on a kept-alive connection used to wait for the delayed
    // acknowledgement of the previous reply (some 40 ms), which a request on
    // a connection of its own, made in the same moments, never waits for.
    const std::string target = "/search?keywords=" + urlEncode("晴天");
    rawhttp::Connection c(port_);
    ASSERT_TRUE(c.connected());
    int answered = 0;
    std::vector<double> kept, fresh;
    // Makes 150 requests on the kept-alive connection. On every third one (i = 0, 3, ...), a
    // request on a new connection is timed as well, which gives 50 fresh samples to compare with.
    for (int i = 0; i < 150; ++i) {
        auto start = Clock::now();
        rawhttp::Reply reply = c.get(target, "", testenv::kHangLimit);
        kept.push_back(msSince(start));
        if (reply.status != 200) break;
        ++answered;
        // If the server closes the kept-alive connection, the loop stops; the check after it then
        // reports that fewer than 150 were answered.
        if (reply.closes) break;
        if (i % 3 == 0) {
            start = Clock::now();
            EXPECT_EQ(rawhttp::get(port_, target, "", testenv::kHangLimit).status, 200);
            fresh.push_back(msSince(start));
        }
    }
    EXPECT_EQ(answered, 150) << "the connection ended early";
    // Allows 30 ms of slack over the fresh-connection median, less than the delay being tested
    // for.
    EXPECT_LT(median(kept), median(fresh) + 30) << median(kept) << " ms against " << median(fresh);
}

TEST_F(HostileTest, FiveHundredClientsConnectAtOnce) {
    const int kClients = 500;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        // Each socket is then polled for POLLOUT, which is how a connect still in progress reports
        // that it has completed.
        int fd = rawhttp::startConnect(port_);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    // A SYN the listening socket had no room for is dropped and sent again
    // (after a second): the kernel counts it against the connection.
    std::vector<bool> connected(kClients, false);
    int resent = 0;
    int pending = kClients;
    auto deadline = Clock::now() + testenv::kHangLimit;
    while (pending > 0 && Clock::now() < deadline) {
        std::vector<pollfd> polls;
        std::vector<int> which;
        for (int i = 0; i < kClients; ++i) {
            if (!connected[static_cast<std::size_t>(i)]) {
                polls.push_back({fds[static_cast<std::size_t>(i)], POLLOUT, 0});
                which.push_back(i);
            }
        }
        // The 100 ms poll timeout lets the loop re-check the deadline when no socket is ready.
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < polls.size(); ++k) {
            // POLLERR and POLLHUP also end the wait for a socket; such a socket then fails at the
            // answer stage below.
            if (!(polls[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            auto i = static_cast<std::size_t>(which[k]);
            connected[i] = true;
            --pending;
            tcp_info info{};
            socklen_t size = sizeof info;
            // tcpi_total_retrans counts retransmitted segments; any count above zero on a fresh
            // connection means its SYN was sent again.
            if (::getsockopt(fds[i], IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_total_retrans > 0) ++resent;
        }
    }
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(resent, 0) << "connections waited for a second SYN";
    for (int fd : fds) rawhttp::sendAll(fd, "GET /login/qr/key HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    int answered = 0;
    deadline = Clock::now() + testenv::kHangLimit;
    for (int fd : fds) {
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        // One deadline is shared by all 500 reads. Once it has passed, poll is called with 0 and
        // only replies already waiting are counted.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left))) > 0 &&
            ::recv(fd, buffer, sizeof buffer, 0) > 12 && std::string(buffer, 12) == "HTTP/1.1 200") {
            ++answered;
        }
        ::close(fd);
    }
    EXPECT_EQ(answered, kClients);
}

TEST_F(HostileTest, AnonymousQrLoginsLeaveOtherSessionsAlone) {
    // With one poll per step, the third check of a key gives 803 and the session.
    start(1);
    std::string phoneCookie = login("13900000001", "pw-phone&#1");
    // More QR logins than the server keeps sessions at all (each of the
    // catalogue's three accounts keeps its bound), from four clients; each
    // ends one of the QR account's own sessions once it has its bound.
    const int kLogins = 3 * static_cast<int>(ApiServer::kSessionsPerUser) + 1;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::string firstQrCookie;  // of the login numbered 0
    auto client = [&] {
        auto c = std::make_unique<rawhttp::Connection>(port_);
        auto request = [&](const std::string& target) {
            rawhttp::Reply reply = c->get(target, "", testenv::kHangLimit);
            // A reply with status 0 or one that closes the connection makes the client reconnect,
            // so one dropped connection does not count as a failed login.
            if (reply.status == 0 || reply.closes) c = std::make_unique<rawhttp::Connection>(port_);
            return reply;
        };
        // next++ gives each of the four threads distinct login numbers. The first failure stops
        // every thread before it starts another login.
        for (int n = next++; n < kLogins && failures == 0; n = next++) {
            std::string key = json(request("/login/qr/key")).getText("data.unikey");
            JsonDocument check;
            for (int i = 0; i < 3; ++i) check = json(request("/login/qr/check?key=" + key));
            if (check.getText("code") != "803") {
                ++failures;
                break;
            }
            // Only the thread that drew number 0 writes this, and the main thread reads it only
            // after joining all threads.
            if (n == 0) firstQrCookie = check.getText("cookie");
            ++done;
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back(client);
    for (auto& t : clients) t.join();
    ASSERT_EQ(failures, 0);
    ASSERT_EQ(done, kLogins);
    ASSERT_FALSE(firstQrCookie.empty());
    JsonDocument first = json(get("/login/status", cookieHeader(firstQrCookie)));
    // The oldest QR session must have been ended once the account exceeded its bound.
    EXPECT_NE(first.getText("data.account.id"), "3") << "the QR account kept more than its bound";
    JsonDocument status = json(get("/login/status", cookieHeader(phoneCookie)));
    EXPECT_EQ(status.getText("data.account.id"), "1") << "the phone login was pushed out";
}

TEST_F(HostileTest, FailedLoginsLookTheSameForUnknownAndKnownAccounts) {
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"unknown phone", "/login/cellphone?phone=13900000009&password=pw-phone"},
        {"wrong phone password", "/login/cellphone?phone=13900000001&password=wrong"},
        {"unknown e-mail", "/login?email=nobody%40x.org&password=pw-mail"},
        {"wrong e-mail password", "/login?email=e%40x.org&password=wrong"},
    };
    std::string firstBody;
    for (const auto& c : cases) {
        rawhttp::Reply reply = get(c.target);
        JsonDocument doc = json(reply);
        // Every case must give the same JSON code and message, and HTTP 200, so the reply does not
        // reveal whether the account exists.
        EXPECT_EQ(doc.getText("code"), "502") << c.name;
        EXPECT_EQ(doc.getText("message"), "账号或密码错误") << c.name;
        EXPECT_EQ(reply.status, 200) << c.name;
        if (firstBody.empty()) firstBody = reply.body;
        // The bodies must match byte for byte; the first reply is the reference for the rest.
        EXPECT_EQ(reply.body, firstBody) << c.name;
    }
}

TEST_F(HostileTest, FailedLoginsTakeTheSameTimeForUnknownAndKnownAccounts) {
    std::vector<double> unknown, known;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        get("/login?email=nobody" + std::to_string(i) + "%40x.org&password=x");
        unknown.push_back(msSince(start));
        start = Clock::now();
        get("/login?email=e%40x.org&password=wrong" + std::to_string(i));
        known.push_back(msSince(start));
    }
    // Unknown and known accounts must take within a factor of 3 of each other in both directions,
    // measured by the median of three attempts each.
    EXPECT_GT(median(unknown), median(known) / 3) << median(unknown) << " ms against " << median(known);
    EXPECT_LT(median(unknown), median(known) * 3) << median(unknown) << " ms against " << median(known);
}

TEST_F(HostileTest, RepeatedFailuresLockTheAccountAndThenTheClient) {
    // Five failures lock the account, also for the right password; another
    // account still logs in.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(json(get("/login?email=e%40x.org&password=guess" + std::to_string(i))).getText("code"), "502");
    }
    JsonDocument locked = json(get("/login?email=e%40x.org&password=pw-mail"));
    EXPECT_NE(locked.getText("code"), "200");
    EXPECT_EQ(locked.getText("cookie"), "");
    // The lockout is per account: the phone account, which never failed, still logs in.
    EXPECT_EQ(json(get("/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1"))).getText("code"),
              "200");

    // Twenty failures from one client lock the client out of every account,
    // and answer without checking a password: in a fraction of the time a
    // check took in the same run.
    std::vector<double> checked;
    // Twenty failures on distinct unknown e-mail addresses, all from this one client.
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        get("/login?email=guess" + std::to_string(i) + "%40x.org&password=x");
        checked.push_back(msSince(start));
    }
    auto start = Clock::now();
    JsonDocument refused = json(get("/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1")));
    const double refusedMs = msSince(start);
    EXPECT_NE(refused.getText("code"), "200");
    EXPECT_EQ(refused.getText("cookie"), "");
    // A refusal that skips the password check must take under a third of the median checked
    // failure.
    EXPECT_LT(refusedMs, median(checked) / 3) << refusedMs << " ms against " << median(checked);
}

// songCount stays at the total of 2 whatever the paging. An offset past the end gives no songs,
// and a limit of 0 or a non-numeric value returns every match.
TEST_F(HostileTest, SearchPagesWithLimitAndOffset) {
    const std::string album = urlEncode("专辑");
    struct Case {
        std::string query;
        std::vector<std::string> ids;
        std::string count;
    } cases[] = {
        {"&type=1", {"101", "102"}, "2"},
        {"&type=1&limit=1", {"101"}, "2"},
        {"&type=1&limit=1&offset=1", {"102"}, "2"},
        {"&type=1&limit=5&offset=2", {}, "2"},
        {"&limit=0", {"101", "102"}, "2"},
        {"&limit=x&offset=-1", {"101", "102"}, "2"},
    };
    for (const auto& c : cases) {
        JsonDocument doc = json(get("/search?keywords=" + album + c.query));
        std::vector<std::string> ids;
        for (int i = 0; i < doc.count("result.songs"); ++i) {
            ids.push_back(doc.getText("result.songs[" + std::to_string(i) + "].id"));
        }
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(doc.getText("result.songCount"), c.count) << c.query;
    }
    JsonDocument lists = json(get("/search?keywords=" + urlEncode("榜") + "&type=1000&limit=1&offset=1"));
    // Only one list matches "榜", so offset 1 skips it while playlistCount still reports 1.
    EXPECT_EQ(lists.count("result.playlists"), 0);
    EXPECT_EQ(lists.getText("result.playlistCount"), "1");
}

TEST_F(HostileTest, SearchFindsEveryWordInNameArtistsOrAlbum) {
    struct Case {
        std::string keywords;
        std::string firstId;  // "" = nothing found
    } cases[] = {
        {"歌手甲 - 晴天", "101"},
        {"晴天 - 歌手甲", "101"},
        {"歌手乙 — 会员歌", "102"},
        {"歌手乙_会员歌", "102"},
        {"专辑二   会员歌", "102"},
        {"歌手甲\xE3\x80\x80晴天", "101"},  // a full-width space
        {"晴天 歌手乙", ""},
        {" - ", ""},
        {"晴天 & <雨>", "101"},
    };
    for (const auto& c : cases) {
        // Every word must match the song's name, one of its artists or its album. Words are split
        // on spaces, a full-width space, "-", "—" and "_". "晴天 歌手乙" matches no single song, and "
        // - " holds no words at all, yet both still give code 200.
        JsonDocument doc = json(get("/search?keywords=" + urlEncode(c.keywords)));
        EXPECT_EQ(doc.getText("result.songs[0].id"), c.firstId) << c.keywords;
        EXPECT_EQ(doc.getText("code"), "200") << c.keywords;
    }
}

TEST_F(HostileTest, APrivatePlaylistsCoverGoesOnlyToItsOwner) {
    std::string owner = login("13900000001", "pw-phone&#1");
    std::string address = json(get("/playlist/detail?id=7002", cookieHeader(owner))).getText("playlist.coverImgUrl");
    // The cover address handed to the owner must start with the private list's picture path.
    // Anything after that prefix is requested below without a cookie.
    ASSERT_EQ(address.rfind(server_->baseAddress() + "/pic/playlist-7002", 0), 0u) << address;
    std::string target = address.substr(server_->baseAddress().size());
    JsonDocument mail = json(get("/login?email=e%40x.org&password=pw-mail"));
    struct Case {
        const char* name;
        std::string target;
        std::string headers;
        int status;
    } cases[] = {
        {"anonymous", "/pic/playlist-7002.jpg", "", 403},
        {"another account", "/pic/playlist-7002.jpg", cookieHeader(mail.getText("cookie")), 403},
        {"the owner", "/pic/playlist-7002.jpg", cookieHeader(owner), 200},
        {"the address handed to the owner, no cookie", target, "", 200},
        {"a public list, anonymous", "/pic/playlist-3778678.jpg", "", 200},
    };
    for (const auto& c : cases) {
        rawhttp::Reply reply = get(c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The body must be the PNG exactly when the status is 200, so a refusal gives away no
        // image bytes.
        EXPECT_EQ(reply.body == kPng, c.status == 200) << c.name;
    }
}
