// Online songs against kelvo-api-server's demo catalogue: a "netease" record
// in the play list plays and its saved stream equals the served file, the VIP
// song is refused with its message, a broken stream shows the failure
// message, and rapid starts of different songs end with the last one; a
// stream address that trickles in is given up in time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "server/api_server.h"
#include "tests/online/heartbeat.h"
#include "tests/online/raw_peer.h"
#include "tests/playback/playback_fakes.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kSong1 = 186001;
constexpr std::int64_t kSong2 = 186002;
constexpr std::int64_t kSong3 = 186003;
constexpr std::int64_t kVipSong = 186012;
constexpr std::int64_t kBrokenSong = 186005;

std::string record(std::int64_t id, const std::string& name) {
    return makeSongRecord("netease", "", std::to_string(id), name, "Demo");
}

class OnlinePlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakes::app();
        ASSERT_TRUE(audioPlayer.init(0));
        // A copy of the demo catalogue in which one song's audio is not audio.
        folder_ = new testenv::TempDir;
        fs::copy(KELVO_DEMO_CATALOGUE_DIR, folder_->path(), fs::copy_options::recursive);
        std::string error;
        std::optional<Catalogue> cat = Catalogue::load(folder_->path(), &error);
        ASSERT_TRUE(cat) << error;
        catalogue_ = new Catalogue(*cat);
        testenv::writeFile(catalogue_->mediaPath(catalogue_->song(kBrokenSong)->audioFile), std::string(40000, 'x'));
        ServerOptions options;
        options.port = 0;
        server_ = ApiServer::create(*cat, options, &error).release();
        ASSERT_TRUE(server_) << error;
        server_->start();
        setenv("KELVO_MUSIC_WEB_BASE", server_->baseAddress().c_str(), 1);
    }
    static void TearDownTestSuite() {
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete server_;
        delete catalogue_;
        delete folder_;
    }
    void SetUp() override {
        setPlaybackWindow(&window);
        setPlayListView(&list);
        writeSetting("basicPlayList", "");
        volumePercent = 100;
    }
    void TearDown() override {
        playThread.stop();
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    }

    std::string servedBytes(std::int64_t id) {
        return testenv::readFile(catalogue_->mediaPath(catalogue_->song(id)->audioFile));
    }
    // The saved copy once its download has ended (it only grows).
    bool savedCopyEquals(std::int64_t id) {
        std::string want = servedBytes(id);
        fs::path saved = streamSavePath(std::to_string(id));
        fakes::pumpUntil([&] {
            std::error_code ec;
            return fs::file_size(saved, ec) >= want.size();
        });
        return testenv::readFile(saved) == want;
    }
    bool waitUntilPlaying(const std::string& title) {
        return fakes::pumpUntil([&] {
            return window.clockMs == 50 && !window.shown.empty() && window.shown.back().title == title &&
                   audioPlayer.getState() == 1;
        });
    }

    static testenv::TempDir* folder_;
    static Catalogue* catalogue_;
    static ApiServer* server_;
    fakes::Window window;
    fakes::PlayList list;
};

testenv::TempDir* OnlinePlayback::folder_ = nullptr;
Catalogue* OnlinePlayback::catalogue_ = nullptr;
ApiServer* OnlinePlayback::server_ = nullptr;

TEST_F(OnlinePlayback, ARecordInThePlayListPlaysAndItsStreamIsSaved) {
    volumePercent = 35;
    addToPlayList("One", "Demo", record(kSong1, "One"), true, -1);
    playRow(0);
    EXPECT_EQ(window.clockMs, 0) << "the clock waits while the stream loads";
    ASSERT_TRUE(waitUntilPlaying("One"));
    EXPECT_EQ(audioPlayer.getVolume(), 35) << "a new stream starts at the user's volume";
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]" + std::to_string(kSong1));
    EXPECT_EQ(window.loadingText, "媒体加载中...");
    EXPECT_FALSE(window.loading);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(savedCopyEquals(kSong1));
    fs::path folder = fs::path(streamSaveFolder());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(OnlinePlayback, TheVipSongIsRefusedAndTheSongBeforeGoesOn) {
    playSongRecord(record(kSong2, "Two"));
    ASSERT_TRUE(waitUntilPlaying("Two"));
    playSongRecord(record(kVipSong, "Vip"));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], kVipOnlyMessage);
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]" + std::to_string(kVipSong));
    fakes::pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(audioPlayer.getState(), 1);
    EXPECT_EQ(window.shown.back().title, "Two");
}

// The stream-address request carries the account's cookie: a VIP account
// gets the VIP song's address, a logged-out player is refused.
TEST_F(OnlinePlayback, AVipAccountPlaysTheVipSong) {
    LoginResult login = loginWithPhone(server_->baseAddress(), "13800000001", "kelvo-demo-1");
    ASSERT_TRUE(login.ok) << login.failureText;
    EXPECT_EQ(login.welcomeName, "[VIP用户]晴川");
    const std::string url = fetchSongUrl(std::to_string(kVipSong));
    EXPECT_NE(url, "VIP");
    EXPECT_NE(url.find("/stream/" + std::to_string(kVipSong)), std::string::npos) << url;

    playSongRecord(record(kVipSong, "Vip"));
    ASSERT_TRUE(waitUntilPlaying("Vip"));
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(savedCopyEquals(kVipSong));

    saveLoginCookie("");
    EXPECT_EQ(fetchSongUrl(std::to_string(kVipSong)), "VIP") << "logged out, the song is refused again";
}

TEST_F(OnlinePlayback, ABrokenStreamShowsTheFailureMessage) {
    playSongRecord(record(kBrokenSong, "Broken"));
    ASSERT_TRUE(fakes::pumpUntil([&] { return !window.shown.empty() && window.clockMs == 50; }));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], kPlayFailedMessage);
    EXPECT_EQ(window.shown.back().title, "Broken") << "the labels change all the same";
}

TEST_F(OnlinePlayback, AnIdThatIsNotDigitsIsNeverRequestedNorSaved) {
    playSongRecord(makeSongRecord("netease", "", "../../escape", "Bad", ""));
    ASSERT_TRUE(fakes::pumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0], kPlayFailedMessage);
    EXPECT_FALSE(fs::exists(fs::path(streamSaveFolder()) / "TempMusic_../../escape.tmp"));
    EXPECT_EQ(fetchSongUrl("12a"), "");
}

TEST_F(OnlinePlayback, RapidStartsEndWithTheLastSong) {
    for (auto [id, name] : {std::pair{kSong1, "One"}, {kSong2, "Two"}, {kSong3, "Three"}})
        addToPlayList(name, "Demo", record(id, name), true, -1);
    std::size_t shownBeforeLastStart = 0;
    for (int round = 0; round < 3; ++round) {
        playRow(0);
        playRow(1);
        playRow(2);
        // A song may show itself while the next one's address is still being
        // asked for (window events run then); once the next start is
        // accepted, its worker is stopped and may change nothing more.
        shownBeforeLastStart = window.shown.size();
    }
    ASSERT_TRUE(waitUntilPlaying("Three"));
    fakes::pumpUntil([] { return false; }, 500ms);
    ASSERT_GT(window.shown.size(), shownBeforeLastStart);
    for (std::size_t i = shownBeforeLastStart; i < window.shown.size(); ++i) EXPECT_EQ(window.shown[i].title, "Three");
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]" + std::to_string(kSong3));
    EXPECT_EQ(audioPlayer.getState(), 1);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(savedCopyEquals(kSong3));
}

// The address host sends its reply a byte at a time, the address itself early
// on: the request is given up at its deadline, whatever has arrived, and the
// song takes the failure path; the window thread runs all along.
TEST_F(OnlinePlayback, AStreamAddressThatTricklesIsGivenUpAtItsDeadline) {
    const std::string body = R"({"data":[{"id":186001,"url":"http://127.0.0.1:1/a.mp3","br":320000)" +
                             std::string(250, ' ') + R"(}],"code":200})";
    testpeer::RawPeer peer([&body](const testpeer::Exchange& e) {
        if (!e.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return;
        for (char c : body)
            if (!e.pause(100ms) || !e.send(std::string(1, c))) return;
    });
    setenv("KELVO_MUSIC_WEB_BASE", peer.url("").c_str(), 1);
    testpeer::Heartbeat heartbeat;
    const auto start = std::chrono::steady_clock::now();
    playSongRecord(record(kSong1, "Trickle"));
    const auto waited = std::chrono::steady_clock::now() - start;
    const qint64 gap = heartbeat.longestGapMs();
    setenv("KELVO_MUSIC_WEB_BASE", server_->baseAddress().c_str(), 1);
    EXPECT_GE(waited, std::chrono::milliseconds(kSongUrlDeadlineMs - 1000));
    EXPECT_LT(waited, std::chrono::milliseconds(kSongUrlDeadlineMs + 5000)) << "the request outlived its deadline";
    EXPECT_LT(gap, 1000) << "the window thread was held " << gap << " ms";
    std::printf("address given up after %lld ms; longest window stall %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                static_cast<long long>(gap));
    ASSERT_TRUE(fakes::pumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0], kPlayFailedMessage) << "a reply cut at the deadline is no address";
    EXPECT_FALSE(playRequestWaiting());
}

}  // namespace
