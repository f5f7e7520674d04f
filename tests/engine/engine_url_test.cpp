#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"

using namespace std::chrono_literals;

namespace {

// Collects what the download procedure is given.
struct Received {
    std::mutex mutex;
    std::string bytes;
    int endCalls = 0;
    bool blockAfterEnd = false;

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
    route.fastBytes = body.size() * static_cast<std::size_t>(c.fastPercent) / 100;
    route.pauseMs = c.pauseMs;
    server_.route("/song", route);

    Received got;
    engine::Handle h = engine::streamCreateUrl(server_.url("/song"), got.proc());
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    ASSERT_TRUE(engine::channelPlay(h));
    bool stalled = false;
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            auto s = engine::channelIsActive(h);
            if (s == engine::ChannelState::kStalled) stalled = true;
            return s == engine::ChannelState::kStopped;
        },
        20s));
    EXPECT_EQ(stalled, c.expectStall);
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));
    EXPECT_NEAR(engine::channelBytes2Seconds(h, engine::channelGetLength(h)), 4.0, 0.05);
    ASSERT_TRUE(fixtures::waitUntil([&] { return got.ends() == 1; }, 5s));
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
    server_.route("/noise", {std::string(20000, '\x11')});
    struct Case {
        std::string url;
        engine::ErrorCode code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(fixtures::HttpServer::closedPort()) + "/a.mp3", engine::ErrorCode::kNoNet},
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
    server_.route("/slow", slow);
    Received got;
    engine::Handle h = engine::streamCreateUrl(server_.url("/slow"), got.proc());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::streamFree(h));
    std::size_t atFree = 0;
    {
        std::lock_guard lock(got.mutex);
        atFree = got.bytes.size();
        EXPECT_EQ(got.endCalls, 1);
    }
    EXPECT_LT(atFree, body.size());
    EXPECT_EQ(body.compare(0, atFree, got.bytes), 0);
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
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 2.5)));
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; }, 10s));
    EXPECT_NEAR(engine::channelBytes2Seconds(h, engine::channelGetPosition(h)), 3.0, 0.05);
}

}  // namespace
