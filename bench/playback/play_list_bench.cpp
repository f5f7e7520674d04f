// The play list fed from the longest list the service sends: the playlist
// page holding 10,000 tracks, offscreen with the real main window, then
// 添加全部 pressed four times and 播放全部 once. For each press: the rows of
// the play list and the lines of its saved copy once the press and the fill
// it starts are over, and the window thread's longest busy stretch (its own
// CPU time between two ticks of a 5 ms heartbeat) and longest gap meanwhile.
// Goal: busy under 100 ms for every press. The message boxes that come up
// (the play list's bound; the first track, whose stream address no server
// gives here) are answered at once.
//
//   QT_QPA_PLATFORM=offscreen build/bench/playback/play_list_bench

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "kit/super_list.h"
#include "online/catalogue.h"
#include "playback/audio_player.h"
#include "playback/play_dispatch.h"
#include "playback/song_rules.h"
#include "tests/online/heartbeat.h"
#include "tests/support/closed_port.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kTracks = 10000;
constexpr qint64 kGoalBusyMs = 100;

bool messageUp() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MessageDialog" && w->isVisible()) return true;
    return false;
}

int savedLines() { return static_cast<int>(splitCrLfLines(readSetting("basicPlayList", "")).size()); }

// Runs window events until the press is over: no message up, no stream
// address awaited, and the same row count over a few turns of the event loop
// (a fill takes one slice a turn).
void settle(kit::SuperList* playList) {
    int same = 0;
    int rows = -1;
    while (same < 5) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool busy = messageUp() || playRequestWaiting();
        same = (!busy && playList->rowCount() == rows) ? same + 1 : 0;
        rows = playList->rowCount();
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testenv::isolateUserEnvironment();
    // Every stream address is asked of a port where nothing answers.
    testenv::ClosedPort nobody;
    setenv("KELVO_MUSIC_WEB_BASE", ("http://127.0.0.1:" + std::to_string(nobody.port())).c_str(), 1);
    QApplication app(argc, argv);
    testenv::TempDir music;
    firstMusicDirectory = music.path().string();
    musicDirectories = {firstMusicDirectory};
    // The program loads its audio engine at start, not at the first press.
    audioPlayer.getVolume();

    mainWindow = createMainWindow();
    mainWindow->resize(972, 580);
    mainWindow->show();
    QApplication::processEvents();

    PlaylistPage page;
    page.title = "一万首";
    for (int i = 1; i <= kTracks; ++i) {
        const std::string n = std::to_string(i);
        page.rows.push_back({n, "歌曲 " + n + " 的名字", "歌手 " + std::to_string(i % 50), "专辑", n});
    }
    auto* tracks = mainWindow->control<kit::SuperList>("歌单列表");
    auto* playList = mainWindow->control<kit::SuperList>("播放列表");
    showPlaylistView(page);
    while (tracks->rowCount() < kTracks) QApplication::processEvents(QEventLoop::AllEvents, 5);

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MessageDialog" && w->isVisible()) w->close();
    });
    answer.start(10);

    struct Press {
        const char* what;
        std::function<void()> press;
    };
    const Press presses[] = {
        {"添加全部 1", onPlaylistAppendAllClicked}, {"添加全部 2", onPlaylistAppendAllClicked},
        {"添加全部 3", onPlaylistAppendAllClicked}, {"添加全部 4", onPlaylistAppendAllClicked},
        {"播放全部", onPlaylistPlayAllClicked},
    };
    std::printf("%-12s %8s %8s %10s %9s\n", "press", "rows", "lines", "busy (ms)", "gap (ms)");
    bool met = true;
    for (const Press& p : presses) {
        testpeer::Heartbeat heartbeat;
        p.press();
        settle(playList);
        const qint64 busy = heartbeat.longestBusyMs();
        const qint64 gap = heartbeat.longestGapMs();
        met = met && busy < kGoalBusyMs;
        // Outside the measure: a long saved list is written on a worker.
        while (savedLines() != playList->rowCount()) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("%-12s %8d %8d %10lld %9lld\n", p.what, playList->rowCount(),
                    savedLines(), static_cast<long long>(busy), static_cast<long long>(gap));
    }
    std::printf("goal: the window thread busy under %lld ms at a stretch: %s\n", static_cast<long long>(kGoalBusyMs),
                met ? "met" : "NOT met");

    answer.stop();
    stopAndJoinAllWorkers();
    delete mainWindow;
    mainWindow = nullptr;
    return 0;
}
