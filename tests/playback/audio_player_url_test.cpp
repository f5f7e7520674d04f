/*
 * Tests the global audioPlayer when it opens HTTP URLs with a save path, checking that the
 * downloaded bytes land in that path exactly or not at all. SavingTest starts a freshly
 * initialised player for each test and a local fixtures::HttpServer with three routes: the full
 * three-second tone, a slow copy of it whose end is held back by a shared future, and a different
 * two-second tone. Tests take a save path from streamSavePath, call openUrl and play, then poll
 * the file or the player's state with waitUntil, bounded by testenv::kHangLimit. TearDown frees
 * the stream before the player.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>

#include "playback/audio_player.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class SavingTest : public ::testing::Test {
protected:
    // Freeing before init means an earlier test's leftover state never carries over. body_ keeps
    // the served bytes so that saved copies can be compared byte for byte.
    void SetUp() override {
        audioPlayer.free();
        ASSERT_TRUE(audioPlayer.init());
        body_ = fixtures::readAll(fixtures::tone("mp3", 3.0));
        server_.route("/song.mp3", {body_});
        fixtures::HttpServer::Route slow;
        slow.body = body_;
        // The slow route sends a third at once, then 2000-byte chunks 40 ms apart. For example, a
        // 60000-byte body gives 20000 bytes at once, then 20 chunks spread over 0.8 s.
        slow.fastBytes = body_.size() / 3;
        slow.chunkBytes = 2000;
        slow.chunkDelayMs = 40;
        // Its end never comes: still under way whenever the next stream opens.
        slow.end = slowEnd_.get_future().share();
        server_.route("/slow.mp3", slow);
        // A different tone, so any slow.mp3 bytes mixed into this route's saved copy make the
        // equality checks fail.
        server_.route("/other.mp3", {fixtures::readAll(fixtures::tone("mp3", 2.0, 660))});
    }
    void TearDown() override {
        audioPlayer.freeStream();
        audioPlayer.free();
    }
    // EXPECT rather than ASSERT: an empty path is reported, but the test goes on with it.
    std::string save(const std::string& id) {
        std::string p = streamSavePath(id);
        EXPECT_FALSE(p.empty());
        return p;
    }
    // Waits until the saved copy has the expected size (the download runs ahead of playing).
    static bool waitForSize(const std::string& path, std::size_t size) {
        return fixtures::waitUntil(
            [&] {
                std::error_code ec;
                // The error_code overload reports a missing file through ec instead of throwing,
                // so polling can begin before the file exists.
                return fs::file_size(path, ec) == size && !ec;
            },
            testenv::kHangLimit);
    }

    std::string body_;
    fixtures::HttpServer server_;
    std::promise<void> slowEnd_;  // dropped before server_, which then ends the slow sends
};

TEST_F(SavingTest, TheSavedFileIsTheExactRemoteFile) {
    std::string path = save("1001");
    // Stale content is written first, so the checks show that the file was truncated rather than
    // appended to or left alone.
    testenv::writeFile(path, "old content of an earlier run");
    ASSERT_NE(audioPlayer.openUrl(server_.url("/song.mp3"), path), 0u);
    EXPECT_EQ(downloadSavePath(), path);
    // A URL stream reports no file path; the saved copy is known only through downloadSavePath.
    EXPECT_EQ(audioPlayer.openFilePath(), "");
    EXPECT_EQ(audioPlayer.play(), 1);
    ASSERT_TRUE(waitForSize(path, body_.size()));
    EXPECT_TRUE(fixtures::readAll(path) == body_);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits of st_mode are compared: owner read and write, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NEAR(audioPlayer.getLength(), 3000, 50);
}

// An MP3 without its frame-count header, sent without Content-Length, has no
// length until its end: the largest value, never 0 or negative, so that
// position >= length only at the end. The server holds the stream's end back
// until the length has been looked at, while it plays too.
TEST_F(SavingTest, AnUnknownLengthIsTheLargestValueUntilTheEnd) {
    std::promise<void> end;
    fixtures::HttpServer::Route live;
    live.body = fixtures::readAll(fixtures::tone("noxing.mp3", 3.0));
    live.contentLength = false;
    live.fastBytes = live.body.size() / 3;
    live.chunkBytes = 2000;
    live.chunkDelayMs = 30;
    live.end = end.get_future().share();
    server_.route("/live", live);
    ASSERT_NE(audioPlayer.openUrl(server_.url("/live")), 0u);
    // Checked right after opening, before anything has played.
    EXPECT_EQ(audioPlayer.getLength(), INT32_MAX);
    EXPECT_EQ(audioPlayer.play(), 1);
    ASSERT_TRUE(fixtures::waitUntil([] { return audioPlayer.getPosition() > 0; }, testenv::kHangLimit));
    EXPECT_EQ(audioPlayer.getLength(), INT32_MAX) << "while the stream plays and its end has not come";
    EXPECT_LT(audioPlayer.getPosition(), audioPlayer.getLength());
    // Releasing the held-back end lets the rest of the body arrive. The length then becomes the
    // real duration of about 3000 ms, and the state returns to 0.
    end.set_value();
    ASSERT_TRUE(fixtures::waitUntil([] { return audioPlayer.getPosition() >= audioPlayer.getLength(); },
                                    testenv::kHangLimit));
    EXPECT_NEAR(audioPlayer.getLength(), 3000, 60);
    EXPECT_EQ(audioPlayer.getState(), 0);
}

TEST_F(SavingTest, FailedOpensLeaveAnEmptySaveFileAndNoStream) {
    const testenv::ClosedPort closed;
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"unreachable", closed.url("/a.mp3")},
        {"404", server_.url("/missing.mp3")},
    };
    // A WAV file is opened first in each case. stream() being 0 and the state -2 then show that a
    // failed openUrl also drops the stream that was open before it, and the stale save file stays
    // present but emptied.
    for (const auto& c : cases) {
        std::string path = save("2002");
        testenv::writeFile(path, "stale");
        ASSERT_NE(audioPlayer.openFile(fixtures::tone("wav", 1.0).string()), 0u);
        EXPECT_EQ(audioPlayer.openUrl(c.url, path), 0u) << c.name;
        EXPECT_EQ(audioPlayer.stream(), 0u) << c.name;
        EXPECT_EQ(audioPlayer.getState(), -2) << c.name;
        ASSERT_TRUE(fs::exists(path)) << c.name;
        EXPECT_EQ(fs::file_size(path), 0u) << c.name;
    }
}

TEST_F(SavingTest, AnUnwritableSavePathStillPlays) {
    testenv::TempDir dir;
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<std::string> cases = {(dir / "missing" / "x.tmp").string()};
    if (geteuid() != 0) cases.push_back((dir / "locked" / "x.tmp").string());  // root writes anywhere
    for (const auto& path : cases) {
        ASSERT_NE(audioPlayer.openUrl(server_.url("/song.mp3"), path), 0u) << path;
        EXPECT_EQ(audioPlayer.play(), 1);
        EXPECT_TRUE(fixtures::waitUntil([] { return audioPlayer.getState() == 1; }, testenv::kHangLimit));
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // Write permission is given back so that TempDir can remove the folder.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST_F(SavingTest, ASymlinkAtTheSavePathIsNotFollowed) {
    std::string path = save("3003");
    testenv::TempDir dir;
    testenv::writeFile(dir / "victim", "keep me");
    fs::remove(path);
    // The save file is replaced by a symlink to victim; after the whole body has arrived, victim
    // must still hold its own text.
    fs::create_symlink(dir / "victim", path);
    ASSERT_NE(audioPlayer.openUrl(server_.url("/song.mp3"), path), 0u);
    // Played from near its end to the end: every block has come by then.
    EXPECT_EQ(audioPlayer.setPosition(2900), 1);
    EXPECT_EQ(audioPlayer.play(), 1);
    ASSERT_TRUE(fixtures::waitUntil([] { return audioPlayer.getPosition() >= audioPlayer.getLength(); },
                                    testenv::kHangLimit));
    EXPECT_EQ(fixtures::readAll(dir / "victim"), "keep me");
}

TEST_F(SavingTest, LateBlocksOfThePreviousStreamNeverReachTheNextFile) {
    std::string other = fixtures::readAll(fixtures::tone("mp3", 2.0, 660));
    // Same song id twice (the file is reused) and two ids.
    std::string first = save("4004");
    ASSERT_NE(audioPlayer.openUrl(server_.url("/slow.mp3"), first), 0u);
    // The slow stream is still sending when this second openUrl reuses the same save file.
    ASSERT_NE(audioPlayer.openUrl(server_.url("/other.mp3"), first), 0u);
    ASSERT_TRUE(waitForSize(first, other.size()));
    std::this_thread::sleep_for(300ms);  // the slow server would still be sending now
    // Still equal to the other tone after a further 300 ms: no slow.mp3 block was appended to it
    // or written over it.
    EXPECT_TRUE(fixtures::readAll(first) == other);

    std::string a = save("5005"), b = save("6006");
    ASSERT_NE(audioPlayer.openUrl(server_.url("/slow.mp3"), a), 0u);
    ASSERT_NE(audioPlayer.openUrl(server_.url("/other.mp3"), b), 0u);
    ASSERT_TRUE(waitForSize(b, other.size()));
    std::this_thread::sleep_for(300ms);
    std::string partial = fixtures::readAll(a);
    // Saving to a stops where the slow stream was cut off, so its copy is strictly shorter than
    // the full body.
    EXPECT_LT(partial.size(), body_.size());
    EXPECT_EQ(body_.compare(0, partial.size(), partial), 0);  // a prefix, in order
    EXPECT_TRUE(fixtures::readAll(b) == other);
}

TEST_F(SavingTest, AFailedWriteStopsSavingInsteadOfLeavingAHole) {
    std::string path = save("7007");
    // Writes beyond 20000 bytes fail (EFBIG) for this process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 20000;
    // Only the soft limit is lowered. With SIGXFSZ ignored, a write past 20000 bytes fails with
    // EFBIG instead of ending the process.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::uint32_t h = audioPlayer.openUrl(server_.url("/song.mp3"), path);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(audioPlayer.play(), 1);
    bool ended = fixtures::waitUntil([] { return audioPlayer.getState() == 0; }, testenv::kHangLimit);
    // The limit is restored before any assertion can return early, so later tests write normally.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(ended);  // the stream itself played on
    // Once a write fails, the copy is left at 0 bytes rather than holding a partial file with a
    // gap.
    EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
