// The saved position given to the first song of a start (resumeOnNextPlay):
// the song is cued there, paused and silent, at its start when the position
// does not lie within it, and the engine clock never takes a song cued at its
// end for a song played to its end. The real player (SDL's dummy driver) on
// generated files, and a local HTTP peer for an online song whose length is
// known only once it has arrived whole.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "playback/transport.h"
#include "tests/engine/fixtures.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/playback/playback_fakes.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPaused = PlayerState::Paused;
constexpr int kPlaying = PlayerState::Playing;

class SavedPosition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakes::app();
        ASSERT_TRUE(audioPlayer.init(0));
        dir_ = new testenv::TempDir;
        audiofix::writeWav(dir_->path() / "A.wav", 4.0);
        audiofix::writeWav(dir_->path() / "B.wav", 8.0, 660);
    }
    static void TearDownTestSuite() {
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete dir_;
    }
    void SetUp() override {
        setPlaybackWindow(&window);
        setPlayListView(&list);
        writeSetting("play/fadeInOut", "假");
        resumeOnNextPlay = false;
        nowPlaying().reset();
        setSongInfoLoader(nullptr);
        // Row 0 is the song the start gives the saved position to, row 1 the
        // next one: the end of row 0 would play it.
        list.rows = {{"1", "A", "", local("A.wav")}, {"2", "B", "", local("B.wav")}};
        list.sel = 0;
    }
    void TearDown() override {
        playThread.stop();
        audioPlayer.freeStream();
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    }
    static std::string local(const std::string& name) {
        return makeSongRecord("basic", (dir_->path() / name).string());
    }

    // Ticks of the engine clock at its own pace (50 ms), with the window's
    // events between them.
    static void clockTicks(int count) {
        for (int i = 0; i < count; ++i) {
            onEngineClock();
            fakes::pumpUntil([] { return false; }, 50ms);
        }
    }

    static testenv::TempDir* dir_;
    fakes::Window window;
    fakes::PlayList list;
};
testenv::TempDir* SavedPosition::dir_ = nullptr;

// A 4 s song; before the change every row rested paused at the saved
// position, one past the end then ended at once and the next row played.
TEST_F(SavedPosition, ALocalSongRestsPausedAtThePositionWithinItElseAtItsStart) {
    const struct {
        const char* what;
        const char* saved;
        int restsAtMs;
    } cases[] = {
        {"within the song (unchanged)", "2500", 2500},
        {"an earlier song's, past the end", "20000", 0},
        {"exactly the length", "4000", 0},
        {"none (an end with nothing open)", "-1", 0},
        {"the start", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list.sel = 0;
        writeSetting("lastPlayPosition", c.saved);
        resumeOnNextPlay = true;
        playSongRecord(list.rows[0].record);
        EXPECT_FALSE(resumeOnNextPlay) << "one-shot";
        EXPECT_EQ(audioPlayer.getState(), kPaused);
        EXPECT_NEAR(audioPlayer.getPosition(), c.restsAtMs, 30);

        clockTicks(20);
        EXPECT_EQ(nowPlaying().currentSongKey(), "A") << "the next row did not start";
        EXPECT_EQ(list.sel, 0);
        EXPECT_EQ(audioPlayer.getState(), kPaused);
        EXPECT_EQ(nowPlaying().playerState(), kPaused) << "the views see it paused";
        EXPECT_NEAR(audioPlayer.getPosition(), c.restsAtMs, 30);

        // Moved by the user, it rests there; the user's play starts it from there.
        EXPECT_EQ(audioPlayer.setPosition(1000), 1);
        clockTicks(2);
        EXPECT_EQ(audioPlayer.getState(), kPaused);
        EXPECT_NEAR(audioPlayer.getPosition(), 1000, 30);
        togglePlayPause();
        EXPECT_EQ(audioPlayer.getState(), kPlaying);
        ASSERT_TRUE(fakes::pumpUntil([] { return audioPlayer.getPosition() > 1200; }));
        EXPECT_LT(audioPlayer.getPosition(), 3900);
        audioPlayer.stop();
    }
}

// An online song whose length is not known until it has arrived whole (an
// MP3 without its frame-count header, sent without Content-Length) takes any
// saved position; one past its end leaves it at its end once it has all
// come. The clock does not play the next row for it.
TEST_F(SavedPosition, AnOnlineSongCuedPastItsEndDoesNotEndIntoTheNextRow) {
    fixtures::HttpServer server;
    fixtures::HttpServer::Route live;
    live.body = fixtures::readAll(fixtures::tone("noxing.mp3", 3.0));
    live.contentLength = false;
    live.fastBytes = live.body.size() / 3;
    live.chunkBytes = 4000;
    live.chunkDelayMs = 20;
    server.route("/live.mp3", live);

    writeSetting("lastPlayPosition", "20000");
    resumeOnNextPlay = true;
    startOnlinePlayback(server.url("/live.mp3"), "186011", "Live", "Singer");
    ASSERT_TRUE(fakes::pumpUntil([this] { return !playThread.running() && window.clockMs == 50; }, 30s));
    EXPECT_EQ(window.messages, std::vector<std::string>{});
    EXPECT_FALSE(resumeOnNextPlay);
    EXPECT_EQ(audioPlayer.getState(), kPaused);
    const std::string key = nowPlaying().currentSongKey();

    // The whole song has come: its length is known and the cue lies at its end.
    ASSERT_TRUE(fakes::pumpUntil(
        [] { return audioPlayer.getLength() != INT_MAX && audioPlayer.getPosition() >= audioPlayer.getLength(); }, 30s))
        << audioPlayer.getPosition() << " of " << audioPlayer.getLength();

    clockTicks(20);
    EXPECT_EQ(list.sel, 0) << "the next row did not start";
    EXPECT_EQ(audioPlayer.openFilePath(), "") << "B was not opened";
    EXPECT_EQ(nowPlaying().currentSongKey(), key);
    EXPECT_EQ(audioPlayer.getState(), kPaused);

    // The user's play starts it over, as for any song at its end.
    togglePlayPause();
    EXPECT_EQ(audioPlayer.getState(), kPlaying);
    ASSERT_TRUE(fakes::pumpUntil([] { return audioPlayer.getPosition() > 200; }));
    EXPECT_LT(audioPlayer.getPosition(), 2500);
}

}  // namespace
