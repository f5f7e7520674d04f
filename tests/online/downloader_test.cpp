/*
 * Checks HttpDownloader end to end against a RawPeer on a local port that plays out scripted HTTP
 * replies. Each test starts a download with a Recorder's callback and an EndEvent, waits for the
 * event, then stops the downloader and reads its outcome. It then compares the file left in a
 * TempDir, the recorded progress reports and the requests the peer received. Across these tests,
 * status 1 is the first report, 2 is a tick, -1 a failure and 3 the last. Limits (stall, size) are
 * set before start; stop is called after the end event, or midway in the stop test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "online/http_downloader.h"
#include "tests/online/raw_peer.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
using testpeer::Exchange;
using testpeer::RawPeer;

namespace {

// One progress report. The fields are in the same order as the callback's arguments, so Recorder
// can brace-build a Report straight from them.
struct Report {
    std::int32_t param, status;
    std::int64_t total, received, remaining;
    float fraction, speed;
    std::int32_t elapsedMs;
    std::string path;
};

// Collects every progress report a downloader delivers. A mutex guards the list so the callback
// can run on another thread while the test reads snapshots.
class Recorder {
public:
    // The lambda captures this, so the Recorder must outlive every downloader it was given to.
    DownloadProgressCallback callback() {
        return [this](std::int32_t param, std::int32_t status, std::int64_t total, std::int64_t received,
                      std::int64_t remaining, float fraction, float speed, std::int32_t elapsed, const std::string& path) {
            std::lock_guard guard(mutex_);
            reports_.push_back({param, status, total, received, remaining, fraction, speed, elapsed, path});
        };
    }
    // Returns a copy taken under the lock, so callers can iterate while reports keep arriving.
    std::vector<Report> reports() {
        std::lock_guard guard(mutex_);
        return reports_;
    }
    // Only the status codes, in arrival order, for tests that check the report sequence.
    std::vector<int> statuses() {
        std::vector<int> s;
        for (const auto& r : reports()) s.push_back(r.status);
        return s;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// Builds a body whose bytes cycle with period 26, since 7 and 26 share no factor; i=0 gives 'a',
// i=1 gives 'h', i=4 gives 'c'. A shifted, lost or doubled byte therefore shows up in the
// comparison.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// Sorted file names directly in dir, so a whole folder can be compared to an expected list; an
// empty result means nothing was left behind, not even a temporary file.
std::vector<std::string> folderEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one download to its end and returns the downloader's outcome.
DownloadOutcome download(const std::string& url, const std::filesystem::path& file, Recorder& rec) {
    // A fresh downloader per call, so no outcome or limit carries over between downloads.
    HttpDownloader d;
    auto end = std::make_shared<EndEvent>();
    // The 42 is the caller's parameter; the sized-body test expects it echoed back in every
    // report.
    d.start(url, file.string(), rec.callback(), 42, end);
    // The failure is only recorded here, so stop and outcome still run even when the download
    // hangs.
    EXPECT_TRUE(end->wait(testenv::kHangLimit));
    d.stop();
    return d.outcome();
}

}  // namespace

// The body is 50000 bytes. The test expects the reported total to be 50000 in every report, and
// received 50000 with remaining 0 and fraction 1 in the last one.
TEST(HttpDownloader, SizedBodyEndsInTheFileWithStartAndEndReports) {
    const std::string body = pattern(50000);
    RawPeer peer([&](const Exchange& ex) { ex.send(testpeer::reply("200 OK", body)); });
    testenv::TempDir dir;
    auto file = dir / "Up.bin";
    testenv::writeFile(file, std::string(90000, 'z'));  // an older, longer file is replaced
    Recorder rec;
    // A finished download must leave exactly one file with the final name, its old 90000-byte
    // content fully replaced.
    EXPECT_EQ(download(peer.url("/Up.bin"), file, rec), DownloadOutcome::Finished);
    EXPECT_EQ(testenv::readFile(file), body);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Up.bin"});
    auto reports = rec.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().status, 1);
    EXPECT_EQ(reports.back().status, 3);
    for (const auto& r : reports) {
        EXPECT_NE(r.status, -1);
        EXPECT_EQ(r.param, 42);
        EXPECT_EQ(r.path, file.string());
        EXPECT_EQ(r.total, 50000);
    }
    EXPECT_EQ(reports.back().received, 50000);
    EXPECT_EQ(reports.back().remaining, 0);
    EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
    auto requests = peer.exchanges();
    ASSERT_EQ(requests.size(), 1u);
    // The request must ask for the range from byte 0, written without a space after the colon.
    EXPECT_NE(requests[0].head.find("\r\nRange:bytes=0-\r\n"), std::string::npos);
    EXPECT_NE(requests[0].head.find("Chrome/76.0.3809.132"), std::string::npos);
    // No cookie may be sent with a plain file download.
    EXPECT_EQ(requests[0].head.find("Cookie"), std::string::npos);
}

// The peer sends 20 blocks of 1000 bytes with 120 ms pauses, about 2.4 s in all, long enough for
// several ticks.
TEST(HttpDownloader, ThrottledBodyGetsTickReportsWithSpeed) {
    RawPeer peer([](const Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n");
        for (int i = 0; i < 20; ++i) {
            if (!ex.send(std::string(1000, 'q'))) return;
            ex.pause(120ms);
        }
    });
    testenv::TempDir dir;
    Recorder rec;
    EXPECT_EQ(download(peer.url(), dir / "slow.bin", rec), DownloadOutcome::Finished);
    EXPECT_EQ(testenv::readFile(dir / "slow.bin"), std::string(20000, 'q'));
    auto reports = rec.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().status, 1);
    EXPECT_EQ(reports.back().status, 3);
    std::vector<Report> ticks;
    for (const auto& r : reports) {
        if (r.status == 2) ticks.push_back(r);
    }
    ASSERT_GE(ticks.size(), 2u);
    // The first tick comes one tick period in, never before (a loaded machine
    // may bring it late; the bound only catches a timer that never runs).
    EXPECT_GE(ticks[0].elapsedMs, 450);
    EXPECT_LE(ticks[0].elapsedMs, 10000);
    // About 4 blocks of 1000 bytes per 495 ms tick gives a speed near 4000 / 512;
    // a late tick or a slowed peer moves it, but it stays a count of 512-byte
    // units per tick: above 1 (the peer sends at least a block a tick) and at
    // most the whole body in one tick.
    EXPECT_GT(ticks[1].speed, 1.0f);
    // At most the whole 20000-byte body in one tick, which is 20000 / 512, about 39.06 units.
    EXPECT_LE(ticks[1].speed, 20000.0f / 512.0f);
    // Received counts never go backwards across reports, whatever their status.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].received, reports[i - 1].received);
}

// The body is two chunks of 5 and 6 bytes, so 11 bytes are received. With no Content-Length the
// total stays 0, and fraction stays 0 instead of dividing by zero.
TEST(HttpDownloader, ChunkedBodyHasNoTotal) {
    RawPeer peer([](const Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    testenv::TempDir dir;
    Recorder rec;
    EXPECT_EQ(download(peer.url(), dir / "c.txt", rec), DownloadOutcome::Finished);
    EXPECT_EQ(testenv::readFile(dir / "c.txt"), "hello world");
    auto reports = rec.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, 3);
    EXPECT_EQ(reports.back().total, 0);
    EXPECT_EQ(reports.back().remaining, 0);
    EXPECT_EQ(reports.back().fraction, 0.0f);
    EXPECT_EQ(reports.back().received, 11);
}

// Each case ends before any byte is kept: an HTTP error, a 200 with a zero-length body, a port
// with no listener, and a scheme the downloader refuses. None of them may report progress or
// create a file.
TEST(HttpDownloader, ErrorStatusEmptyBodyAndNoServerWriteNothingAndReportNothing) {
    RawPeer notFound([](const Exchange& ex) { ex.send(testpeer::reply("404 Not Found", "<h1>missing</h1>")); });
    RawPeer empty([](const Exchange& ex) { ex.send(testpeer::reply("200 OK", "")); });
    const testenv::ClosedPort closed;
    struct Case {
        const char* name;
        std::string url;
        DownloadOutcome outcome;
    } cases[] = {
        {"404", notFound.url("/Up.exe"), DownloadOutcome::HttpError},
        {"empty body", empty.url(), DownloadOutcome::EmptyBody},
        {"nobody listening", closed.url("/"), DownloadOutcome::SetupFailed},
        {"not http", "file:///etc/passwd", DownloadOutcome::SetupFailed},
    };
    // Each case gets its own folder and Recorder, so a stray file or report is pinned to that
    // case's name.
    for (const auto& c : cases) {
        testenv::TempDir dir;
        Recorder rec;
        EXPECT_EQ(download(c.url, dir / "out.bin", rec), c.outcome) << c.name;
        EXPECT_TRUE(rec.reports().empty()) << c.name;
        EXPECT_TRUE(folderEntries(dir.path()).empty()) << c.name;
    }
    // A downloader that was never started reports NotStarted.
    EXPECT_EQ(HttpDownloader().outcome(), DownloadOutcome::NotStarted);
}

// What a cut-short body brought is not kept: nothing under the file's name
// could be taken for the whole.
TEST(HttpDownloader, CutShortReportsFailureThenEndAndKeepsNothing) {
    // The reply announces 10000 bytes but sends 4000 and closes, so the last report shows received
    // 4000 and remaining 6000.
    RawPeer peer([](const Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(4000, 'p'));
    });
    testenv::TempDir dir;
    Recorder rec;
    EXPECT_EQ(download(peer.url(), dir / "part.bin", rec), DownloadOutcome::ReadFailed);
    EXPECT_TRUE(folderEntries(dir.path()).empty());
    auto statuses = rec.statuses();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), 1);
    // The failure report comes just before the single end report.
    EXPECT_EQ(statuses[statuses.size() - 2], -1);
    EXPECT_EQ(statuses.back(), 3);
    EXPECT_EQ(rec.reports().back().received, 4000);
    EXPECT_EQ(rec.reports().back().remaining, 6000);
}

TEST(HttpDownloader, EmptyAddressStartsNothingAndSetsTheEndEvent) {
    HttpDownloader d;
    auto end = std::make_shared<EndEvent>();
    Recorder rec;
    // With an empty address the end event must already be set when start returns; the test checks
    // it without waiting.
    d.start("", "/tmp/never", rec.callback(), 0, end);
    EXPECT_TRUE(end->isSet());
    d.stop();
    EXPECT_EQ(d.outcome(), DownloadOutcome::NotStarted);
    EXPECT_TRUE(rec.reports().empty());
}

TEST(HttpDownloader, StopMidwayEndsPromptlyWithAFinalReport) {
    // 2000 blocks of 500 bytes with 50 ms pauses take about 100 s. That is far longer than the
    // bound on how long stop may take.
    RawPeer peer([](const Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        for (int i = 0; i < 2000; ++i) {
            if (!ex.send(std::string(500, 's')) || !ex.pause(50ms)) return;
        }
    });
    testenv::TempDir dir;
    Recorder rec;
    auto end = std::make_shared<EndEvent>();
    auto d = std::make_unique<HttpDownloader>();
    d->start(peer.url(), (dir / "stopped.bin").string(), rec.callback(), 0, end);
    // Midway: the first tick has been reported.
    auto ticked = [&] {
        auto s = rec.statuses();
        return std::find(s.begin(), s.end(), 2) != s.end();
    };
    const auto until = std::chrono::steady_clock::now() + testenv::kHangLimit;
    while (!ticked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(ticked());
    auto before = std::chrono::steady_clock::now();
    d->stop();
    // The peer sends for another minute and a half or more; a stop that waited
    // for it is caught.
    EXPECT_LT(std::chrono::steady_clock::now() - before, testenv::kHangLimit / 3);
    EXPECT_TRUE(end->isSet());
    EXPECT_EQ(d->outcome(), DownloadOutcome::Stopped);
    auto statuses = rec.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), 1);
    EXPECT_EQ(statuses.back(), 3);
    // Exactly one end report, even though stop raced the transfer.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 3), 1);
    // Destroys the downloader, then waits 600 ms, longer than one tick period, so a timer still
    // firing would add a report.
    d.reset();
    std::size_t count = rec.reports().size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(rec.reports().size(), count) << "no report after the downloader is gone";
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << "a stopped download leaves nothing";
}

// The stall limit: a body that trickles below it is given up at the limit's
// time, not before, and nothing of it is kept; one that keeps above it for
// longer than that time is taken whole.
TEST(HttpDownloader, OnlyATransferSlowerThanTheStallLimitIsGivenUp) {
    // The stall limit is 1024 bytes per second over 1 second; the peer's tick is 100 ms.
    constexpr long kLimitBytesPerSecond = 1024;
    constexpr std::chrono::seconds kLimitTime{1};
    struct Case {
        const char* name;
        std::size_t bytesPerTick;  // a tick is 100 ms
        int ticks;                 // -1: until the client goes
        DownloadOutcome want;
    };
    // The first case sends 1 byte per 100 ms, which is 10 B/s and far below 1024. The second sends
    // 16384 bytes per tick, 160 KiB/s for 25 ticks (2.5 s). That is longer than the limit's time,
    // but the rate is above it.
    const Case cases[] = {
        {"a byte a tick, 10 B/s", 1, -1, DownloadOutcome::Stalled},
        {"16 KiB a tick, 160 KiB/s, for 2.5 s", 16384, 25, DownloadOutcome::Finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the endless trickle, 1000000 bytes are announced, more than it can deliver before
        // the hang limit, so only the stall rule can end it. The fast case announces 16384 * 25 =
        // 409600.
        const std::size_t size = c.ticks < 0 ? 1000000 : c.bytesPerTick * static_cast<std::size_t>(c.ticks);
        RawPeer peer([&](const Exchange& ex) {
            if (!ex.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) return;
            // With ticks < 0 the loop has no bound and ends only when a send or pause fails after
            // the client has gone.
            for (int i = 0; c.ticks < 0 || i < c.ticks; ++i)
                if (!ex.send(std::string(c.bytesPerTick, 'x')) || !ex.pause(100ms)) return;
        });
        testenv::TempDir dir;
        Recorder rec;
        HttpDownloader d;
        d.setStallLimit(kLimitBytesPerSecond, kLimitTime.count());
        auto end = std::make_shared<EndEvent>();
        const auto start = std::chrono::steady_clock::now();
        d.start(peer.url(), (dir / "file.bin").string(), rec.callback(), 0, end);
        ASSERT_TRUE(end->wait(testenv::kHangLimit)) << "the download did not end";
        const auto took = std::chrono::steady_clock::now() - start;
        d.stop();
        EXPECT_EQ(d.outcome(), c.want);
        if (c.want == DownloadOutcome::Stalled) {
            // A stall verdict needs at least the limit's 1 s of slow data; 1 s + 6 s is the upper
            // bound.
            EXPECT_GE(took, kLimitTime) << "given up before the limit's time";
            EXPECT_LT(took, kLimitTime + 6s) << "the trickle held the download";
            EXPECT_TRUE(folderEntries(dir.path()).empty()) << "a stalled download keeps nothing";
        } else {
            const std::string kept = testenv::readFile(dir / "file.bin");
            EXPECT_EQ(kept.size(), size);
            EXPECT_TRUE(kept == std::string(size, 'x')) << "the body is not whole";
        }
        auto statuses = rec.statuses();
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses.back(), 3);
    }
}

// The size limit: an announced length over it is refused before a byte is
// written; a body without a length that grows past it is cut there and
// dropped; a body of exactly the limit is taken.
TEST(HttpDownloader, TheSizeLimitHoldsWhetherTheLengthIsAnnouncedOrNot) {
    // The size limit is 256 KiB = 262144 bytes.
    constexpr std::int64_t kLimit = 256 * 1024;
    struct Case {
        const char* name;
        std::string head;
        std::size_t bodyBytes;
        DownloadOutcome want;
    };
    // The first case announces 2^31 bytes, far over the limit. The second sends 4 * 262144 bytes
    // with no length, ending the body by closing the connection. The third announces and sends
    // exactly 262144, which must be accepted.
    const Case cases[] = {
        {"announced over", "Content-Length: 2147483648\r\n", 2147483648u, DownloadOutcome::TooLarge},
        {"no length, grows over", "Connection: close\r\n", 4 * kLimit, DownloadOutcome::TooLarge},
        {"exactly the limit", "Content-Length: " + std::to_string(kLimit) + "\r\n", kLimit, DownloadOutcome::Finished},
    };
    for (const Case& c : cases) {
        // Atomic because the peer's thread counts bytes sent while the test thread reads the count
        // afterwards.
        std::atomic<std::size_t> sent{0};
        RawPeer peer([&](const Exchange& ex) {
            if (!ex.send("HTTP/1.1 200 OK\r\n" + c.head + "\r\n")) return;
            const std::string block(16384, 'b');
            while (sent < c.bodyBytes) {
                const std::size_t n = std::min<std::size_t>(block.size(), c.bodyBytes - sent);
                if (!ex.send(block.substr(0, n))) return;
                sent += n;
            }
        });
        testenv::TempDir dir;
        Recorder rec;
        HttpDownloader d;
        d.setMaxBytes(kLimit);
        auto end = std::make_shared<EndEvent>();
        d.start(peer.url(), (dir / "big.bin").string(), rec.callback(), 0, end);
        ASSERT_TRUE(end->wait(testenv::kHangLimit)) << c.name;
        d.stop();
        EXPECT_EQ(d.outcome(), c.want) << c.name;
        if (c.want == DownloadOutcome::Finished) {
            // The exact-limit body is kept whole: its size equals the limit.
            EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), static_cast<std::uintmax_t>(kLimit)) << c.name;
        } else {
            EXPECT_TRUE(folderEntries(dir.path()).empty()) << c.name << ": nothing kept";
            // Refusal must come early. Fewer than 64 MiB sent means the downloader did not keep
            // reading the 2 GiB body.
            EXPECT_LT(sent.load(), std::size_t{64} << 20) << c.name << ": the body was not taken on";
        }
    }
}
