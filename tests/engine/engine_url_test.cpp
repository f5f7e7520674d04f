/*
 * Tests that a URL stream plays HTTP audio to its end and hands every downloaded byte to its
 * download procedure, followed by exactly one end call and no data after it. Each test initialises
 * the engine, runs against a local fixture HTTP server, and frees the engine afterwards. Routes
 * shape the delivery: with or without Content-Length, a fast part then a pause, or slow chunks.
 * This lets the tests cover stalls, freeing mid-download and seeking past the downloaded data. A
 * raw socket server sends an unbounded chunked stream to check that memory stays bounded.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/http_source.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/closed_port.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;

namespace {

// Collects what the download procedure is given.
struct Received {
    std::mutex mutex;
    std::string bytes;
    int endCalls = 0;
    bool blockAfterEnd = false;

    // A null buffer or zero length counts as the end of the download, and any data arriving after
    // an end sets blockAfterEnd. The lock is needed because the engine calls the procedure while
    // test code reads these fields.
    engine::DownloadProc proc() {
        return [this](const void* buffer, std::uint32_t length) {
            std::lock_guard lock(mutex);
            if (!buffer || length == 0) {
                ++endCalls;
                return;
            }
            if (endCalls > 0) blockAfterEnd = true;
            bytes.append(static_cast<const char*>(buffer), length);
        };
    }
    int ends() {
        std::lock_guard lock(mutex);
        return endCalls;
    }
};

class UrlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::init()); }
    void TearDown() override { engine::free(); }
    fixtures::HttpServer server_;
};

struct UrlCase {
    const char* name;
    const char* format;
    bool contentLength;
    int fastPercent;  // of the file, sent at once; then a pause
    int pauseMs;
    bool expectStall;
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class UrlPlayTest : public UrlTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlPlayTest, PlaysToTheEndAndHandsOverEveryByte) {
    const UrlCase& c = GetParam();
    std::string body = fixtures::readAll(fixtures::tone(c.format, 4.0));
    fixtures::HttpServer::Route route;
    route.body = body;
    route.contentLength = c.contentLength;
    // For example, fastPercent 35 of a 100000-byte body sends 35000 bytes at once before the
    // server pauses for pauseMs.
    route.fastBytes = body.size() * static_cast<std::size_t>(c.fastPercent) / 100;
    route.pauseMs = c.pauseMs;
    server_.route("/song", route);

    Received got;
    engine::Handle h = engine::streamCreateUrl(server_.url("/song"), got.proc());
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    ASSERT_TRUE(engine::channelPlay(h));
    bool stalled = false;
    // The state is sampled only at each poll, so a stall is seen only if a poll lands during it;
    // the throttled cases pause 2000 ms, which gives the polls time to catch it.
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            auto s = engine::channelIsActive(h);
            if (s == engine::ChannelState::kStalled) stalled = true;
            return s == engine::ChannelState::kStopped;
        },
        testenv::kHangLimit));
    EXPECT_EQ(stalled, c.expectStall);
    // Position equal to length shows playback reached the end rather than stopping where
    // downloaded data ran out.
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));
    EXPECT_NEAR(engine::channelBytes2Seconds(h, engine::channelGetLength(h)), 4.0, 0.05);
    // This waits rather than checking at once, so an end call that comes after the channel reports
    // stopped is still counted; exactly one is required.
    ASSERT_TRUE(fixtures::waitUntil([&] { return got.ends() == 1; }, testenv::kHangLimit));
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.bytes.size(), body.size());
    EXPECT_TRUE(got.bytes == body);
    EXPECT_FALSE(got.blockAfterEnd);
    EXPECT_TRUE(engine::streamFree(h));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UrlPlayTest,
    ::testing::Values(UrlCase{"Mp3WithLength", "mp3", true, 100, 0, false},
                      UrlCase{"Mp3WithoutLength", "mp3", false, 100, 0, false},
                      UrlCase{"FlacWithoutLength", "flac", false, 100, 0, false},
                      UrlCase{"M4aWithLength", "m4a", true, 100, 0, false},
                      UrlCase{"Mp3Throttled", "mp3", true, 35, 2000, true},
                      UrlCase{"OggThrottledWithoutLength", "ogg", false, 50, 2000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlTest, UnreachableMissingAndNonAudioAddressesGiveZero) {
    // A body of 20000 identical bytes with no audio format, which must fail with kFormat.
    server_.route("/noise", {std::string(20000, '\x11')});
    const testenv::ClosedPort closed;
    struct Case {
        std::string url;
        engine::ErrorCode code;
    } cases[] = {
        {closed.url("/a.mp3"), engine::ErrorCode::kNoNet},
        {server_.url("/missing.mp3"), engine::ErrorCode::kNoNet},
        {server_.url("/noise"), engine::ErrorCode::kFormat},
        {"file:///etc/passwd", engine::ErrorCode::kFileOpen},
        {"ftp://127.0.0.1/a.mp3", engine::ErrorCode::kFileOpen},
    };
    for (const auto& c : cases) {
        Received got;
        EXPECT_EQ(engine::streamCreateUrl(c.url, got.proc()), 0u) << c.url;
        EXPECT_EQ(engine::errorGetCode(), c.code) << c.url;
        std::lock_guard lock(got.mutex);
        // Only network failures must hand over nothing; for the other cases the test does not
        // constrain what reached the procedure.
        if (c.code == engine::ErrorCode::kNoNet) {
            EXPECT_TRUE(got.bytes.empty()) << c.url;
        }
    }
}

TEST_F(UrlTest, FreeingAStreamEndsItsDownloadBeforeReturning) {
    std::string body = fixtures::readAll(fixtures::tone("mp3", 3.0));
    fixtures::HttpServer::Route slow;
    slow.body = body;
    slow.fastBytes = 16000;
    slow.chunkBytes = 1000;
    slow.chunkDelayMs = 20;
    std::promise<void> end;  // never kept: the download is under way at the free, however late that comes
    slow.end = end.get_future().share();
    server_.route("/slow", slow);
    Received got;
    engine::Handle h = engine::streamCreateUrl(server_.url("/slow"), got.proc());
    ASSERT_NE(h, 0u);
    // streamFree must deliver the single end call before returning; this is checked immediately,
    // without waiting, and the bytes seen so far must be a prefix of the body.
    ASSERT_TRUE(engine::streamFree(h));
    std::size_t atFree = 0;
    {
        std::lock_guard lock(got.mutex);
        atFree = got.bytes.size();
        EXPECT_EQ(got.endCalls, 1);
    }
    EXPECT_LT(atFree, body.size());
    EXPECT_EQ(body.compare(0, atFree, got.bytes), 0);
    // After the pause no further bytes may arrive, showing the download stopped with the free.
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.bytes.size(), atFree);
}

TEST_F(UrlTest, SeekingAheadOfTheDownloadWaitsForTheData) {
    std::string body = fixtures::readAll(fixtures::tone("mp3", 3.0));
    fixtures::HttpServer::Route slow;
    slow.body = body;
    slow.fastBytes = 12000;
    slow.pauseMs = 800;
    server_.route("/slow", slow);
    engine::Handle h = engine::streamCreateUrl(server_.url("/slow"));
    ASSERT_NE(h, 0u);
    // The seek targets 2.5 s while only 12000 bytes have arrived and the server then pauses 800
    // ms. Playback must wait for the data and end at the full 3 s.
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 2.5)));
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; },
                                    testenv::kHangLimit));
    EXPECT_NEAR(engine::channelBytes2Seconds(h, engine::channelGetPosition(h)), 3.0, 0.05);
}

// A server that answers one request with a chunked stream of MP3 data that
// goes on until the client leaves or a byte limit is reached.
class EndlessServer {
public:
    // Binding to port 0 (sin_port left zero) lets the kernel choose a free loopback port, which
    // getsockname reads back. On any failure port_ stays 0 and no thread starts.
    EndlessServer(std::string mp3, std::size_t limitBytes) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, mp3 = std::move(mp3), limitBytes] { serve(mp3, limitBytes); });
    }
    // Shutting down the listening socket makes a serve thread still blocked in accept return, so
    // the join cannot hang. The close comes after the join because the thread uses the descriptor.
    ~EndlessServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listenFd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless.mp3"; }

private:
    // Serves a single connection and reads one request without parsing it. It then resends the
    // whole file as one chunk until limitBytes is counted or a send falls short, and never sends a
    // terminating zero chunk, so the close ends the stream. With a 16000-byte file and the 256 MiB
    // limit, that is 16778 chunks. MSG_NOSIGNAL turns a client hang-up into a failed send instead
    // of a SIGPIPE.
    void serve(const std::string& mp3, std::size_t limitBytes) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        char request[4096];
        if (::recv(fd, request, sizeof request, 0) > 0) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n";
            char size[32];
            // Chunked encoding states each chunk's size in hexadecimal.
            std::snprintf(size, sizeof size, "%zx\r\n", mp3.size());
            std::string chunk = size + mp3 + "\r\n";
            bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (std::size_t sent = 0; ok && sent < limitBytes; sent += mp3.size()) {
                ok = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size());
            }
        }
        ::close(fd);
    }

    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Returns the resident set size in kB from the VmRSS line, or -1 if the line is absent. stoll
// skips the leading spaces and stops before the kB unit.
std::int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

}  // namespace

// An https address may only redirect to https, while a plain http address may go to either.
TEST(UrlRules, AnHttpsAddressIsNeverRedirectedToPlainHttp) {
    struct Case {
        const char* url;
        std::string protocols;
    } cases[] = {
        {"https://music.example/a.mp3", "https"},
        {"http://127.0.0.1/a.mp3", "http,https"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::backend::redirectProtocolsFor(c.url), c.protocols) << c.url;
}

TEST_F(UrlTest, AStreamThatNeverEndsStaysOutOfMemory) {
    // 256 MiB, 2^28 bytes.
    const std::size_t kStreamBytes = std::size_t{256} << 20;
    EndlessServer endless(fixtures::readAll(fixtures::tone("mp3", 1.0)), kStreamBytes);
    std::atomic<std::size_t> received{0};
    std::int64_t before = residentKb();
    // Only data calls are counted; the end call has a null buffer and is ignored.
    engine::Handle h = engine::streamCreateUrl(endless.url(), [&](const void* buffer, std::uint32_t length) {
        if (buffer) received += length;
    });
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    EXPECT_TRUE(fixtures::waitUntil([&] { return received >= kStreamBytes; }, testenv::kHangLimit)) << received;
    std::int64_t grown = residentKb() - before;
    EXPECT_TRUE(engine::streamFree(h));
    // Growth must stay under 65536 kB, a quarter of what was streamed, so the stream is not being
    // kept whole in memory.
    EXPECT_LT(grown, 64 * 1024) << "kB more resident after " << (kStreamBytes >> 20) << " MB streamed";
}
