// Play dispatch and transport with the real player (SDL's dummy driver) on
// generated files, and a local HTTP peer for online songs whose stream is slow.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>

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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Remembers every fade asked for.
struct FadeWindow : fakes::Window {
    struct Fade {
        int from, to;
        bool wait;
    };
    std::vector<Fade> fades;
    void fadeVolume(int from, int to, bool wait) override { fades.push_back({from, to, wait}); }
};

class DispatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakes::app();
        ASSERT_TRUE(audioPlayer.init(0));
        dir_ = new testenv::TempDir;
        audiofix::writeWav(dir_->path() / "Singer - Long.wav", 8.0);
        audiofix::writeWav(dir_->path() / "Short.wav", 0.6);
    }
    static void TearDownTestSuite() {
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete dir_;
    }
    void SetUp() override {
        setPlaybackWindow(&window);
        setPlayListView(&list);
        writeSetting("basicPlayList", "");
        writeSetting("play/fadeInOut", "真");
        volumePercent = 100;
        resumeOnNextPlay = false;
        nowPlaying().reset();
        setSongInfoLoader(nullptr);
    }
    void TearDown() override {
        playThread.stop();
        audioPlayer.stop();
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    }
    static std::string local(const std::string& name) { return makeSongRecord("basic", (dir_->path() / name).string()); }

    static testenv::TempDir* dir_;
    FadeWindow window;
    fakes::PlayList list;
};
testenv::TempDir* DispatchTest::dir_ = nullptr;

TEST_F(DispatchTest, ALocalFileStartsAtTheUsersVolume) {
    volumePercent = 30;
    playSongRecord(local("Singer - Long.wav"));
    // Set before the first sample could be played, not after it.
    EXPECT_EQ(audioPlayer.getVolume(), 30);
    EXPECT_EQ(audioPlayer.getState(), 1);
    EXPECT_EQ(nowPlaying().currentSongKey(), "Singer - Long");
    ASSERT_FALSE(window.shown.empty());
    EXPECT_EQ(window.shown.back().title, "Long");
    EXPECT_EQ(window.shown.back().artist, "Singer");
    EXPECT_EQ(window.shown.back().caption, "Singer - Long - Kelvo音乐");
    EXPECT_EQ(window.shown.back().lengthMs, 8000);
    EXPECT_EQ(window.shown.back().lengthText, "00:08");
    EXPECT_EQ(readRegistryText(kProgramKey, "PlayInfo"), "[KelPlayInfo][TITLE/Long/TITLE][SUBTITLE/Singer/SUBTITLE]");
    EXPECT_EQ(window.clockMs, 50);
}

TEST_F(DispatchTest, AFileThatCannotPlayIsReportedAndStillShown) {
    testenv::writeFile(dir_->path() / "Broken.mp3", "not audio at all");
    playSongRecord(local("Broken.mp3"));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], kPlayFailedMessage);
    EXPECT_EQ(window.shown.back().title, "Broken");
    EXPECT_EQ(window.shown.back().lengthText, "00:00");
    EXPECT_EQ(window.shown.back().lengthMs, -2);
}

TEST_F(DispatchTest, TheSavedPositionAppliesToTheNextSongOnly) {
    writeSetting("lastPlayPosition", "2500");
    resumeOnNextPlay = true;
    playSongRecord(local("Singer - Long.wav"));
    EXPECT_EQ(audioPlayer.getState(), 3);
    EXPECT_NEAR(audioPlayer.getPosition(), 2500, 30);
    EXPECT_FALSE(resumeOnNextPlay);
    playSongRecord(local("Short.wav"));
    EXPECT_EQ(audioPlayer.getState(), 1);
    EXPECT_LT(audioPlayer.getPosition(), 300);
}

TEST_F(DispatchTest, PauseAndResumeFadeBetweenZeroAndTheVolume) {
    volumePercent = 60;
    playSongRecord(local("Singer - Long.wav"));
    togglePlayPause();
    EXPECT_EQ(audioPlayer.getState(), 3);
    // Every view hears it at once, not at the clock's next tick (which may
    // be held by a message box's loop).
    EXPECT_EQ(nowPlaying().playerState(), 3);
    togglePlayPause();
    EXPECT_EQ(audioPlayer.getState(), 1);
    EXPECT_EQ(nowPlaying().playerState(), 1);
    ASSERT_EQ(window.fades.size(), 2u);
    EXPECT_EQ(window.fades[0].from, 60);
    EXPECT_EQ(window.fades[0].to, 0);
    EXPECT_TRUE(window.fades[0].wait);
    EXPECT_EQ(window.fades[1].from, 0);
    EXPECT_EQ(window.fades[1].to, 60);
    EXPECT_FALSE(window.fades[1].wait);

    writeSetting("play/fadeInOut", "假");
    togglePlayPause();
    togglePlayPause();
    EXPECT_EQ(window.fades.size(), 2u) << "no fade when fades are off";
}

TEST_F(DispatchTest, SliderPressSeeksAndHoldsTheClock) {
    playSongRecord(local("Singer - Long.wav"));
    onProgressSliderDrag(50, 200, 8000);
    EXPECT_NEAR(audioPlayer.getPosition(), 2000, 30);
    EXPECT_EQ(window.clockMs, 0);
    onProgressSliderReleased();
    EXPECT_EQ(window.clockMs, 100);
    applyVolume(45);
    EXPECT_EQ(audioPlayer.getVolume(), 45);
    EXPECT_EQ(readSetting("soundDegree", ""), "45");
    EXPECT_EQ(volumePercent.load(), 45);
}

TEST_F(DispatchTest, TheEndOfATrackRepeatsOrMovesOn) {
    // Shared with the loader's workers, which may outlive this test's body.
    struct Loads {
        std::mutex m;
        std::vector<std::string> keys;
    };
    auto loads = std::make_shared<Loads>();
    std::mutex& m = loads->m;
    std::vector<std::string>& loaded = loads->keys;
    setSongInfoLoader([loads](const std::string& key, const WorkerContext&) {
        std::lock_guard lock(loads->m);
        loads->keys.push_back(key);
    });
    addToPlayList("Short", "", local("Short.wav"), true, -1);
    addToPlayList("Long", "", local("Singer - Long.wav"), true, -1);
    playRow(0);
    auto tickUntil = [&](const std::function<bool()>& done) {
        return fakes::pumpUntil([&] {
            onEngineClock();
            return done();
        });
    };
    // Repeat-one: the short song ends, starts again, and its information loads again.
    toggleRepeatOne();
    EXPECT_EQ(readSetting("rePlay", ""), "真");
    EXPECT_TRUE(window.repeatShown);
    int played = 0;
    ASSERT_TRUE(tickUntil([&] {
        if (audioPlayer.getPosition() > 400) played = 1;
        return played && audioPlayer.getPosition() < 300 && audioPlayer.getState() == 1;
    }));
    EXPECT_EQ(nowPlaying().currentSongKey(), "Short");
    ASSERT_TRUE(fakes::pumpUntil([&] {
        std::lock_guard lock(m);
        return loaded.size() >= 2;
    }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(loaded[0], "Short");
        EXPECT_EQ(loaded[1], "Short");
    }
    // Without repeat-one the end plays the next row.
    toggleRepeatOne();
    ASSERT_TRUE(tickUntil([&] { return nowPlaying().currentSongKey() == "Singer - Long"; }));
    EXPECT_EQ(list.sel, 1);
    setSongInfoLoader(nullptr);
}

TEST_F(DispatchTest, ASingleRowStaysAtItsEnd) {
    addToPlayList("Short", "", local("Short.wav"), true, -1);
    playRow(0);
    ASSERT_TRUE(fakes::pumpUntil([&] {
        onEngineClock();
        return audioPlayer.getState() == 0;
    }));
    for (int i = 0; i < 5; ++i) onEngineClock();
    EXPECT_EQ(audioPlayer.getState(), 0);
    EXPECT_EQ(audioPlayer.getPosition(), audioPlayer.getLength());
}

// Online songs from a peer whose first stream takes long to open.
class SlowStreamTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        std::string slow = fixtures::readAll(dir_->path() / "Short.wav");
        std::string fast = fixtures::readAll(dir_->path() / "Singer - Long.wav");
        fixtures::HttpServer::Route slowRoute{slow};
        slowRoute.fastBytes = 0;
        slowRoute.pauseMs = 700;
        server.route("/slow.wav", slowRoute);
        server.route("/fast.wav", fixtures::HttpServer::Route{fast});
        server.route("/api/song/enhance/player/url?id=3&ids=[3]&br=3200000",
                     {R"({"data":[{"id":3,"url":null,"br":0}],"code":200})"});
        for (auto [id, file] : {std::pair{"1", "/slow.wav"}, {"2", "/fast.wav"}})
            server.route(std::string("/api/song/enhance/player/url?id=") + id + "&ids=[" + id + "]&br=3200000",
                         {std::string(R"({"data":[{"id":)") + id + R"(,"url":")" + server.url(file) +
                          R"(","br":128000}],"code":200})"});
        setenv("KELVO_MUSIC_WEB_BASE", server.url("").c_str(), 1);
    }
    std::string online(const char* id, const char* name) { return makeSongRecord("netease", "", id, name, "A"); }
    fixtures::HttpServer server;
};

TEST_F(SlowStreamTest, ALateWorkerNeverReplacesTheNewerSong) {
    playSongRecord(online("1", "Slow"));
    fakes::pumpUntil([] { return false; }, 100ms);  // its worker is opening the slow stream
    playSongRecord(online("2", "Fast"));
    ASSERT_TRUE(fakes::pumpUntil([&] { return !window.shown.empty() && audioPlayer.getState() == 1; }));
    fakes::pumpUntil([] { return false; }, 1200ms);  // long past the slow stream's opening
    EXPECT_EQ(audioPlayer.getLength(), 8000) << "the fast song's stream is the one open";
    EXPECT_EQ(audioPlayer.getState(), 1);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].title, "Fast");
}

TEST_F(SlowStreamTest, ALocalSongStartedMeanwhileIsNotReplacedEither) {
    playSongRecord(online("1", "Slow"));
    fakes::pumpUntil([] { return false; }, 100ms);
    playSongRecord(local("Singer - Long.wav"));
    fakes::pumpUntil([] { return false; }, 1200ms);
    EXPECT_EQ(nowPlaying().currentSongKey(), "Singer - Long");
    EXPECT_EQ(audioPlayer.getLength(), 8000);
    EXPECT_EQ(audioPlayer.getState(), 1);
    for (const auto& d : window.shown) EXPECT_NE(d.title, "Slow");
    EXPECT_FALSE(window.loading) << "the stopped worker's loading indicator is gone";
}

// The song ends and the next row is refused: while the refusal's message is up
// nothing plays, and the model every view reads (the media keys among them)
// says so, although the clock's tick that found the end is still running.
TEST_F(SlowStreamTest, ARefusedNextSongLeavesTheStateThePlayersWhileItsMessageIsUp) {
    struct StateWindow : FadeWindow {
        std::vector<std::pair<int, int>> statesAtMessage;  // (model, player)
        void showPlaybackMessage(int kind, std::string_view text) override {
            statesAtMessage.emplace_back(nowPlaying().playerState(), audioPlayer.getState());
            FadeWindow::showPlaybackMessage(kind, text);
        }
    } stateWindow;
    setPlaybackWindow(&stateWindow);
    addToPlayList("Short", "", local("Short.wav"), true, -1);
    addToPlayList("Vip", "A", online("3", "Vip"), true, -1);
    playRow(0);
    ASSERT_TRUE(fakes::pumpUntil([&] {
        onEngineClock();
        return !stateWindow.messages.empty();
    }));
    EXPECT_EQ(stateWindow.messages[0], kVipOnlyMessage);
    ASSERT_EQ(stateWindow.statesAtMessage.size(), 1u);
    EXPECT_NE(stateWindow.statesAtMessage[0].second, PlayerState::Playing);
    EXPECT_EQ(stateWindow.statesAtMessage[0].first, stateWindow.statesAtMessage[0].second);
    EXPECT_FALSE(nowPlaying().playing());
    setPlaybackWindow(&window);
}

// The end of a song is acted on once. When the next row is refused the ended
// song stays at its end; what follows (the clock ticking on, a list or a chart
// opened, which sets the clock running, the refused row tried again) must
// not take that end for a new one and start the row after. Playing the song
// again is a new end, acted on in its turn.
TEST_F(SlowStreamTest, AfterARefusedNextSongNothingPlaysUntilTheUserActs) {
    auto opened = std::make_shared<std::vector<std::string>>();
    setPlaylistViewStarter([opened](const std::string& id) { opened->push_back(id); });
    struct After {
        const char* name;
        std::function<void()> act;
        int messages;  // refusals shown by then
    };
    const After cases[] = {
        {"the clock ticks on", [] {}, 1},
        {"a playlist opened", [] { playSongRecord(makeSongRecord("playlist", "", "5001")); }, 1},
        {"the daily list opened", [] { playSongRecord(makeSongRecord("dailyPlaylist")); }, 1},
        {"the refused row double-clicked", [] { playRowItem(1); }, 2},
    };
    for (const After& c : cases) {
        SCOPED_TRACE(c.name);
        clearPlayList();
        window.messages.clear();
        addToPlayList("Short", "", local("Short.wav"), true, -1);
        addToPlayList("Vip", "A", online("3", "Vip"), true, -1);
        addToPlayList("Long", "Singer", local("Singer - Long.wav"), true, -1);
        playRow(0);
        ASSERT_TRUE(fakes::pumpUntil([&] {
            onEngineClock();
            return !window.messages.empty();
        }));
        EXPECT_EQ(window.messages[0], kVipOnlyMessage);
        const int started = songsStarted();
        const std::size_t shown = window.shown.size();

        c.act();
        EXPECT_EQ(window.clockMs, 50) << "the clock runs";
        // Ticks of the clock for a while: a song started by one shows at once.
        for (int i = 0; i < 20; ++i) {
            onEngineClock();
            fakes::pumpUntil([] { return false; }, 10ms);
        }
        EXPECT_EQ(window.messages.size(), static_cast<std::size_t>(c.messages));
        EXPECT_EQ(songsStarted(), started) << "a song started by itself: " << nowPlaying().currentSongKey();
        EXPECT_EQ(window.shown.size(), shown);
        EXPECT_NE(audioPlayer.getState(), PlayerState::Playing);
        EXPECT_EQ(audioPlayer.getLength(), 600) << "the ended song is the one open";
        EXPECT_EQ(audioPlayer.getPosition(), audioPlayer.getLength());
        EXPECT_EQ(list.sel, 1);
    }
    EXPECT_EQ(*opened, (std::vector<std::string>{"5001", "dailyList"}));

    // The user plays the ended song again: at its new end the row after the
    // selection (the refused one) plays.
    togglePlayPause();
    EXPECT_EQ(audioPlayer.getState(), PlayerState::Playing);
    ASSERT_TRUE(fakes::pumpUntil([&] {
        onEngineClock();
        return nowPlaying().currentSongKey() == "Singer - Long";
    }));
    EXPECT_EQ(audioPlayer.getState(), PlayerState::Playing);
    EXPECT_EQ(list.sel, 2);
    setPlaylistViewStarter(nullptr);
}

// A refused row takes the selection (next goes on from it) but the song before
// plays on and stays the one the next start restores.
TEST_F(SlowStreamTest, ARefusedRowTakesTheSelectionButNotTheSavedPoint) {
    addToPlayList("Long", "Singer", local("Singer - Long.wav"), true, -1);
    addToPlayList("Vip", "A", online("3", "Vip"), true, -1);
    playRow(0);
    ASSERT_EQ(readSetting("basicPlayListPoint", ""), "0");
    playRow(1);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], kVipOnlyMessage);
    EXPECT_EQ(audioPlayer.getState(), PlayerState::Playing);
    EXPECT_EQ(audioPlayer.getLength(), 8000) << "the song before plays on";
    EXPECT_EQ(list.sel, 1);
    EXPECT_EQ(playingRow, 0);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "0");
    playRowItem(1);  // a double-click on the refused row
    EXPECT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "0");
}

// 播放全部 whose first track the service refuses: the song before plays on,
// but its row went with the old list, so the saved point names no row of the
// new one; the old row's number would name another song there, a refused one
// or none.
TEST_F(SlowStreamTest, PlayAllWithARefusedFirstTrackLeavesNoPointIntoTheNewList) {
    for (int old : {0, 2, 7}) {
        SCOPED_TRACE(old);
        clearPlayList();
        window.messages.clear();
        for (int i = 0; i <= old; ++i) addToPlayList("Long", "Singer", local("Singer - Long.wav"), true, -1);
        playRow(old);
        ASSERT_EQ(readSetting("basicPlayListPoint", ""), std::to_string(old));
        std::vector<PlayListSourceRow> chart{{"Vip", std::string("A"), online("3", "Vip")}};
        for (const char* name : {"B", "C", "D", "E", "F"}) chart.push_back({name, std::string("A"), online("2", name)});
        addRowsToPlayList(chart, true);
        playRow(0);
        EXPECT_EQ(window.messages, std::vector<std::string>{std::string(kVipOnlyMessage)});
        EXPECT_EQ(audioPlayer.getState(), PlayerState::Playing) << "the song before plays on";
        EXPECT_EQ(nowPlaying().title(), "Long");
        EXPECT_EQ(list.names(), (std::vector<std::string>{"Vip", "B", "C", "D", "E", "F"}));
        EXPECT_EQ(readSetting("basicPlayListPoint", ""), std::to_string(kNoPlayListPoint));
        EXPECT_EQ(playingRow, -1);
        EXPECT_FALSE(resumeOnNextPlay);
    }
}

// The saved position given to the first song of a start (resumeOnNextPlay):
// the song is cued there, paused and silent, at its start when the position
// does not lie within it, and the engine clock never takes a song cued at its
// end for a song played to its end. Row 0 of the play list is that song, row
// 1 the next one, which the end of row 0 would play.
class SavedPosition : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        list.rows = {{"1", "Long", "Singer", local("Singer - Long.wav")}, {"2", "Short", "", local("Short.wav")}};
        list.sel = 0;
    }
    // Ticks of the engine clock at its own pace (50 ms), with the window's
    // events between them.
    static void clockTicks(int count) {
        for (int i = 0; i < count; ++i) {
            onEngineClock();
            fakes::pumpUntil([] { return false; }, 50ms);
        }
    }
    static constexpr int kPaused = PlayerState::Paused;
    static constexpr int kPlaying = PlayerState::Playing;
};

// An 8 s song and saved positions in it and out of it: a position past its
// end, kept from an earlier song, would end it at once into the next row.
TEST_F(SavedPosition, ALocalSongRestsPausedAtThePositionWithinItElseAtItsStart) {
    const struct {
        const char* what;
        const char* saved;
        int restsAtMs;
    } cases[] = {
        {"within the song (unchanged)", "2500", 2500},
        {"an earlier song's, past the end", "20000", 0},
        {"exactly the length", "8000", 0},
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
        EXPECT_EQ(nowPlaying().currentSongKey(), "Singer - Long") << "the next row did not start";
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
        EXPECT_LT(audioPlayer.getPosition(), 7900);
        audioPlayer.stop();
    }
}

// An online song whose length is not known until it has arrived whole (an
// MP3 without its frame-count header, sent without Content-Length) takes any
// saved position at the cue. Once the whole song has come, a position within
// it stands; one past its end (an earlier song's) gives way to its start, and
// neither the length nor the position is that saved position. The clock does
// not play the next row for it.
TEST_F(SavedPosition, AnOnlineSongCuedPastItsEndRestsAtItsStartOnceItHasCome) {
    const std::string body = fixtures::readAll(fixtures::tone("noxing.mp3", 3.0));
    const struct {
        const char* what;
        const char* saved;
        int restsAtMs;
        bool lengthKnown;  // once the song has come, before it plays
    } cases[] = {
        {"within the song (unchanged)", "1500", 1500, false},
        {"an earlier song's, past the end", "20000", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.shown.clear();
        list.sel = 0;
        fixtures::HttpServer server;
        server.route("/live.mp3", fixtures::HttpServer::live(body, 4000, 20));

        writeSetting("lastPlayPosition", c.saved);
        resumeOnNextPlay = true;
        startOnlinePlayback(server.url("/live.mp3"), "186011", "Live", "Singer");
        ASSERT_TRUE(fakes::pumpUntil([this] { return !playThread.running() && window.clockMs == 50; }));
        EXPECT_EQ(window.messages, std::vector<std::string>{});
        EXPECT_FALSE(resumeOnNextPlay);
        EXPECT_EQ(audioPlayer.getState(), kPaused);
        const std::string key = nowPlaying().currentSongKey();

        // The whole song has come (its copy is whole). Cued past the end, it
        // was decoded to its end, where its length became known; within the
        // song, only a little ahead of the position.
        const std::string copy = streamSavePath("186011");
        ASSERT_FALSE(copy.empty());
        ASSERT_TRUE(fakes::pumpUntil(
            [&] {
                onEngineClock();
                std::error_code error;
                return fs::file_size(copy, error) == body.size() &&
                       (!c.lengthKnown || audioPlayer.getLength() != INT_MAX);
            }));
        clockTicks(20);
        if (c.lengthKnown) {
            EXPECT_NEAR(audioPlayer.getLength(), 3000, 60) << "the song's length, not the saved position";
        }
        EXPECT_NEAR(audioPlayer.getPosition(), c.restsAtMs, 30);
        EXPECT_LT(audioPlayer.getPosition(), audioPlayer.getLength());
        EXPECT_EQ(audioPlayer.getState(), kPaused);
        EXPECT_EQ(nowPlaying().playerState(), kPaused) << "the views see it paused";
        EXPECT_EQ(window.shown.size(), 1u) << "no other song started";
        EXPECT_EQ(list.sel, 0);
        EXPECT_EQ(audioPlayer.openFilePath(), "") << "the next row was not opened";
        EXPECT_EQ(nowPlaying().currentSongKey(), key);

        // The user's play starts it from there.
        togglePlayPause();
        EXPECT_GE(audioPlayer.getPosition(), c.restsAtMs - 30);
        EXPECT_EQ(audioPlayer.getState(), kPlaying);
        ASSERT_TRUE(fakes::pumpUntil([&] { return audioPlayer.getPosition() > c.restsAtMs + 200; }));
        EXPECT_EQ(nowPlaying().currentSongKey(), key);
        audioPlayer.stop();
    }
}

}  // namespace
