// Two views of now playing follow one song: the main window's play page and
// bottom bar, and a second view that only records what it was told, as the
// tray popup, the mini window or MPRIS will.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/main_window/lyric_binding.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/label.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/audio_player.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "playback/transport.h"
#include "tests/app/lyric_helpers.h"
#include "tests/app/main_window_fixture.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

// A second window: it keeps its own copy of what it shows.
struct RecordingView : NowPlayingListener {
    std::string title, artist, caption;
    int lengthMs = -2;
    int positionMs = 0;
    bool playing = false;
    int lyricLineCount = 0;
    int selection = -1;
    std::vector<std::string> linesShown;
    std::vector<bool> playingSeen;

    RecordingView() { nowPlaying().addListener(this); }
    ~RecordingView() override { nowPlaying().removeListener(this); }
    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        if (changes & SongStarted) {
            title = m.title();
            artist = m.artist();
            caption = m.caption();
            lengthMs = m.lengthMs();
        }
        if (changes & PositionChanged) positionMs = m.positionMs();
        if (changes & PlayerStateChanged) {
            playing = m.playing();
            playingSeen.push_back(playing);
        }
        if (changes & LyricsChanged) lyricLineCount = static_cast<int>(m.lyricLines().size());
        if (changes & (LyricLineMatched | LyricSelectionChanged)) selection = m.lyricSelection();
        if (changes & LyricLineMatched) linesShown.push_back(m.shownLyricLine().line);
    }
};

using lyricapp::utf16;

class NowPlayingViews : public MainWindowTest {
protected:
    static void SetUpTestSuite() {
        kittest::app();
        ASSERT_TRUE(audioPlayer.init(0));
        dir_ = new testenv::TempDir;
        audiofix::writeWav(dir_->path() / "Singer - Song.wav", 2.0);
    }
    static void TearDownTestSuite() {
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete dir_;
    }
    void SetUp() override {
        MainWindowTest::SetUp();
        writeSetting("basicPlayList", "");
        writeSetting("play/fadeInOut", kFalseText);
        writeSetting("LyricsUseAnimation", kFalseText);
        bindLyricsToMainWindow(mainWindow);
        // The song's information comes from here, not from the service.
        setSongInfoLoader([](const std::string& key, const WorkerContext& worker) {
            worker.runOnWindow([key] {
                showSongLyrics(key, utf16("[00:00.50]one\n[00:01.00]two\n[00:01.50]three\n"), {});
            });
        });
        ctl("遮罩_播放页面")->show();
        layoutPlayPage();
    }
    void TearDown() override {
        audioPlayer.stop();
        setSongInfoLoader(nullptr);
        writeSetting("play/fadeInOut", kTrueText);
        writeSetting("LyricsUseAnimation", kTrueText);
        MainWindowTest::TearDown();
    }
    std::string label(const char* name) { return ctl<kit::Label>(name)->text(); }

    static testenv::TempDir* dir_;
};

testenv::TempDir* NowPlayingViews::dir_ = nullptr;

TEST_F(NowPlayingViews, BothFollowASongFromStartToEnd) {
    RecordingView second;
    auto* list = ctl<kit::LyricList>("列表_歌词");

    playSongRecord(makeSongRecord("basic", (dir_->path() / "Singer - Song.wav").string()));
    EXPECT_EQ(second.title, "Song");
    EXPECT_EQ(second.artist, "Singer");
    EXPECT_EQ(second.lengthMs, 2000);
    EXPECT_EQ(label("标签_音乐名称"), "Song");
    EXPECT_EQ(label("标签_音乐作者1"), "Singer");
    EXPECT_EQ(mainWindow->windowTitle().toStdString(), second.caption);
    EXPECT_EQ(label("标签_音频总长度"), "00:02");

    // The lyrics arrive from the song-information worker.
    ASSERT_TRUE(kittest::pumpUntil([&] { return second.lyricLineCount == 3; }, testenv::kHangLimitMs));
    EXPECT_EQ(list->rowCount(), 4);
    ASSERT_TRUE(kittest::pumpUntil([&] { return second.playing; }, testenv::kHangLimitMs));

    // Pause, then a click on the second line: both show the seek, and the
    // lyric clock highlights the line where the paused player now stands.
    togglePlayPause();
    ASSERT_TRUE(kittest::pumpUntil([&] { return !second.playing; }, testenv::kHangLimitMs));
    seekToLyricLine(1);
    EXPECT_EQ(second.selection, 1);
    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_TRUE(kittest::pumpUntil([&] { return nowPlaying().currentLyricIndex() == 2; }, testenv::kHangLimitMs));
    ASSERT_FALSE(second.linesShown.empty());
    EXPECT_EQ(second.linesShown.back(), "two");
    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_TRUE(list->row(1).font.has_value());
    EXPECT_EQ(list->row(1).font->pixelSize(), 26);
    ASSERT_TRUE(kittest::pumpUntil([&] { return second.positionMs == 1000; }, testenv::kHangLimitMs));
    EXPECT_EQ(label("标签_音频进度"), "00:01");

    // Resumed, the song plays to its end: both stop at its length.
    togglePlayPause();
    ASSERT_TRUE(kittest::pumpUntil([&] { return second.playing; }, testenv::kHangLimitMs));
    ASSERT_TRUE(kittest::pumpUntil([&] { return !second.playing; }, testenv::kHangLimitMs));
    EXPECT_EQ(second.positionMs, 2000);
    EXPECT_EQ(label("标签_音频进度"), "00:02");
    EXPECT_EQ(second.playingSeen, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(list->currentRow(), second.selection);
}

// While nothing plays the lyric clock and the engine clock rest (the window
// thread stays asleep); a play or a seek wakes them, from whatever thread it
// comes. A slider drag's stop of the engine clock outlasts a wake.
TEST_F(NowPlayingViews, TheClocksRestWhileThePlayerDoesNotPlay) {
    RecordingView second;
    auto* clock = mainWindow->findControl<kit::Timer>("歌词时钟");
    auto* engineClock = mainWindow->findControl<kit::Timer>("音频引擎时钟");
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(engineClock, nullptr);
    auto bothRest = [&] { return !clock->running() && !engineClock->running(); };

    playSongRecord(makeSongRecord("basic", (dir_->path() / "Singer - Song.wav").string()));
    ASSERT_TRUE(
        kittest::pumpUntil([&] { return second.lyricLineCount == 3 && second.playing; }, testenv::kHangLimitMs));
    EXPECT_TRUE(clock->running());
    EXPECT_TRUE(engineClock->running());

    togglePlayPause();
    ASSERT_TRUE(kittest::pumpUntil(bothRest, testenv::kHangLimitMs));
    EXPECT_FALSE(second.playing);

    // A seek from another thread (as the media keys' or a worker's) wakes the
    // clocks on the window thread; the line is highlighted, the position
    // shown, and both rest again.
    std::thread([] { audioPlayer.setPosition(1500); }).join();
    ASSERT_TRUE(kittest::pumpUntil([&] { return nowPlaying().currentLyricIndex() == 3; }, testenv::kHangLimitMs));
    EXPECT_EQ(second.linesShown.back(), "three");
    ASSERT_TRUE(kittest::pumpUntil([&] { return second.positionMs == 1500; }, testenv::kHangLimitMs));
    ASSERT_TRUE(kittest::pumpUntil(bothRest, testenv::kHangLimitMs));

    // A drag seeks and holds the engine clock until the release.
    onProgressSliderDrag(100, 400, 2000);
    QApplication::processEvents();
    EXPECT_FALSE(engineClock->running());
    onProgressSliderReleased();
    EXPECT_TRUE(engineClock->running());
    ASSERT_TRUE(kittest::pumpUntil([&] { return !engineClock->running(); }, testenv::kHangLimitMs));

    // The song ends while playing: the clocks rest after the end too.
    togglePlayPause();
    EXPECT_TRUE(clock->running());
    EXPECT_TRUE(engineClock->running());
    ASSERT_TRUE(kittest::pumpUntil([&] { return !second.playing; }, testenv::kHangLimitMs));
    ASSERT_TRUE(kittest::pumpUntil(bothRest, testenv::kHangLimitMs));
}

}  // namespace
