// A play request waits for its stream address with the window's events
// flowing: against a peer that answers after 3 s, the window-thread
// heartbeat keeps its pace, a second double-click starts no second request,
// and a window closed meanwhile hears nothing of the reply.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "tests/online/raw_peer.h"
#include "tests/playback/playback_fakes.h"

namespace {

using namespace std::chrono_literals;
using testpeer::Exchange;
using testpeer::RawPeer;

// The service's reply for a song without a stream for this account.
const std::string kVipReply = R"({"data":[{"id":7,"url":null,"br":0}],"code":200})";

class PlayRequestWait : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::app();
        peer_ = std::make_unique<RawPeer>([](const Exchange& ex) {
            ex.pause(3s);
            ex.send(testpeer::reply("200 OK", kVipReply, "Content-Type: application/json\r\n"));
        });
        setenv("KELVO_MUSIC_WEB_BASE", peer_->url("/").c_str(), 1);
        writeSetting("basicPlayList", "");
        setPlaybackWindow(&window_);
        setPlayListView(&list_);
        addToPlayList("One", "Demo", makeSongRecord("netease", "", "7", "One", "Demo"), true, -1);
        addToPlayList("Two", "Demo", makeSongRecord("netease", "", "8", "Two", "Demo"), true, -1);
    }
    void TearDown() override {
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
        unsetenv("KELVO_MUSIC_WEB_BASE");
    }

    fakes::Window window_;
    fakes::PlayList list_;
    std::unique_ptr<RawPeer> peer_;
};

// One wait of the first row's request with a 10 ms heartbeat on the window
// thread and a second double-click (the second row) 500 ms into the wait.
struct WaitPass {
    qint64 waitedMs = 0;
    qint64 longestGapMs = 0;
    int beats = 0;
    bool secondClickDuringWait = false;
};

WaitPass waitWithHeartbeat() {
    WaitPass pass;
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) pass.longestGapMs = std::max(pass.longestGapMs, now - last);
        last = now;
        ++pass.beats;
    });
    QTimer::singleShot(500, [&] {
        pass.secondClickDuringWait = playRequestWaiting();
        playRowItem(1);
    });
    clock.start();
    heartbeat.start(10);
    playRowItem(0);
    pass.waitedMs = clock.elapsed();
    heartbeat.stop();
    return pass;
}

// A window held by the request misses its heartbeat for the whole 3 s; a
// machine busy with other work stalls it for far less.
TEST_F(PlayRequestWait, TheWindowKeepsItsPaceAndASecondDoubleClickWaits) {
    const std::size_t requestsBefore = peer_->exchanges().size();
    window_.messages.clear();
    const WaitPass pass = waitWithHeartbeat();
    std::printf("longest heartbeat gap %lld ms, %d beats in %lld ms\n",
                static_cast<long long>(pass.longestGapMs), pass.beats, static_cast<long long>(pass.waitedMs));

    EXPECT_GE(pass.waitedMs, 2900) << "the peer answers after 3 s";
    EXPECT_TRUE(pass.secondClickDuringWait);
    EXPECT_EQ(peer_->exchanges().size(), requestsBefore + 1)
        << "the second double-click started a request of its own";
    EXPECT_NE(peer_->lastRequest().find("id=7&"), std::string::npos);
    EXPECT_FALSE(playRequestWaiting());
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0], kVipOnlyMessage);
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]7");
    EXPECT_EQ(list_.selection(), 0) << "the ignored double-click moved the selection";

    EXPECT_LE(pass.longestGapMs, 1000) << "the window thread was held";

    // Once the first request has ended, a double-click plays again.
    const std::size_t requestsAfter = peer_->exchanges().size();
    playRowItem(1);
    EXPECT_EQ(peer_->exchanges().size(), requestsAfter + 1);
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]8");
}

// A window that counts what reaches it once it has been closed.
struct ClosingWindow : fakes::Window {
    bool closed = false;
    int touchedAfterClose = 0;
    void setEngineClockInterval(int ms) override {
        touchedAfterClose += closed;
        Window::setEngineClockInterval(ms);
    }
    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        touchedAfterClose += closed;
        Window::nowPlayingChanged(m, changes);
    }
};

TEST_F(PlayRequestWait, AWindowClosedMeanwhileIsNotTouched) {
    ClosingWindow closing;
    setPlaybackWindow(&closing);
    // The window goes away while the request waits: its views are unregistered.
    QTimer::singleShot(300, [&] {
        closing.closed = true;
        nowPlaying().removeListener(&closing);
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    });
    playSongRecord(makeSongRecord("netease", "", "7", "One", "Demo"));
    ASSERT_TRUE(closing.closed);
    EXPECT_EQ(closing.touchedAfterClose, 0);
    EXPECT_TRUE(closing.messages.empty()) << "the refusal reached the closed window";
    EXPECT_EQ(nowPlaying().currentSongKey(), "[ID]7");
}

}  // namespace
