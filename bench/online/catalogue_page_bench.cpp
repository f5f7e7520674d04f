// The playlist page with a 1,000-track playlist served by kelvo-api-server,
// offscreen with the real main window: the time from the click to the last
// row drawn, split into request + parse (the worker's load) and filling the
// list (the window thread's part), each the median of the runs. Then the
// largest gap of a 10 ms heartbeat on the window thread while a search and a
// playlist load wait for a server that answers after 2 s.
//
//   QT_QPA_PLATFORM=offscreen build/bench/online/catalogue_page_bench [runs]

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/program/window_assembly.h"
#include "foundation/workers.h"
#include "kit/edit_box.h"
#include "kit/super_list.h"
#include "online/catalogue.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "server/api_server.h"
#include "tests/support/test_env.h"

namespace {

// The id the in-process server serves and the page requests. It reaches the page as text through
// playSongRecord.
constexpr std::int64_t kPlaylistId = 900001;
// Also the row count the page wait in main looks for.
constexpr int kTracks = 1000;

// One user owning one playlist of kTracks songs. Song ids are 100000 + i, artists cycle through 50
// and albums through 80. Song 123, for example, has artist id 523 and album id 743.
Catalogue thousandTrackCatalogue() {
    Catalogue c;
    CatalogueUser creator;
    creator.id = 1;
    creator.nickname = "基准用户";
    creator.playlistIds = {kPlaylistId};
    c.users.push_back(creator);
    CataloguePlaylist playlist;
    playlist.id = kPlaylistId;
    playlist.name = "一千首";
    playlist.creatorId = 1;
    playlist.createTimeMs = 1700000000000;
    playlist.description = "基准歌单";
    for (int i = 0; i < kTracks; ++i) {
        CatalogueSong s;
        s.id = 100000 + i;
        s.name = "歌曲 " + std::to_string(i) + " 的名字";
        s.artists = {{500 + i % 50, "歌手 " + std::to_string(i % 50)}};
        s.albumId = 700 + i % 80;
        s.album = "专辑 " + std::to_string(i % 80);
        c.songs.push_back(s);
        playlist.trackIds.push_back(s.id);
    }
    c.playlists.push_back(playlist);
    return c;
}

// Runs the event loop in slices of at most 1 ms until done holds. Returns false once limitMs has
// passed, and the callers here carry on either way.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's vector as it was. With an even count it picks the
// upper middle, index 2 of 4. At least one run is guaranteed, so v is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The largest gap between the ticks of a 10 ms timer while fn's load runs.
double heartbeatGapMs(const std::function<void()>& start, const std::function<bool()>& done) {
    // The gap is measured in three parts: between timer ticks, across start() itself, and from the
    // last tick to done.
    auto last = std::chrono::steady_clock::now();
    double worst = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst = std::max(worst, msSince(last));
        last = std::chrono::steady_clock::now();
    });
    beat.start();
    last = std::chrono::steady_clock::now();
    start();
    // start() runs on the window thread. A timer cannot tick while it blocks, so its whole
    // duration counts as one gap.
    worst = std::max(worst, msSince(last));
    last = std::chrono::steady_clock::now();
    pumpUntil(done);
    // Covers the stretch from the final tick until done became true.
    worst = std::max(worst, msSince(last));
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Defaults to 15. A non-numeric argument gives 0 from atoi, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QApplication app(argc, argv);
    testenv::TempDir music;
    firstMusicDirectory = music.path().string();
    musicDirectories = {firstMusicDirectory};

    std::string error;
    // Port 0 lets the server pick a free port; baseAddress() reports the one it chose.
    auto server = ApiServer::create(thousandTrackCatalogue(), {.listenAddress = "127.0.0.1", .port = 0, .publicBase = {}},
                                    &error);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    server->start();
    apiBaseUrl = server->baseAddress();
    // These base addresses point at the same server, so every service the app reaches is answered
    // from the local catalogue.
    for (const char* name : {"KELVO_SERVICE_BASE", "KELVO_MUSIC_WEB_BASE", "KELVO_SONGINFO_BASE"})
        setenv(name, apiBaseUrl.c_str(), 1);

    mainWindow = createMainWindow();
    mainWindow->resize(972, 580);
    mainWindow->show();
    QApplication::processEvents();
    auto* tracks = mainWindow->control<kit::SuperList>("歌单列表");
    auto* mask = mainWindow->control<QWidget>("加载圈背景");
    const std::string id = std::to_string(kPlaylistId);
    const CatalogueSources sources{apiBaseUrl, firstMusicDirectory, nullptr};

    std::vector<double> whole, load, fill;
    // runs + 1 passes; the first is dropped as a warm-up.
    for (int run = 0; run <= runs; ++run) {
        // Through the page: click to the last row drawn.
        auto t0 = std::chrono::steady_clock::now();
        playSongRecord(makeSongRecord("playlist", "", id));
        // Waits until the loading mask is hidden and every row is present. repaint() then draws at
        // once, so drawing counts in w.
        pumpUntil([&] { return !mask->isVisible() && tracks->rowCount() == kTracks; });
        tracks->repaint();
        const double w = msSince(t0);
        // The same two halves timed alone, in the same run.
        t0 = std::chrono::steady_clock::now();
        // Called directly on this thread, so the request and parse are timed apart from the page
        // machinery.
        PlaylistPage page = loadPlaylistPage(id, sources);
        const double l = msSince(t0);
        t0 = std::chrono::steady_clock::now();
        showPlaylistView(page);
        tracks->repaint();
        const double f = msSince(t0);
        if (run == 0) continue;  // warm-up: caches, fonts, first connection
        whole.push_back(w);
        load.push_back(l);
        fill.push_back(f);
    }
    std::printf("1,000-track playlist, median of %d runs (ms)\n", runs);
    std::printf("  request + parse (worker)      %8.2f\n", median(load));
    std::printf("  filling the list (window)     %8.2f   goal: <= request + parse  %s\n", median(fill),
                median(fill) <= median(load) ? "met" : "NOT met");
    std::printf("  click to last row drawn       %8.2f   goal: < 150              %s\n", median(whole),
                median(whole) < 150 ? "met" : "NOT met");

    // The result page drawn once before (its first drawing loads fonts), as
    // the playlist page was above.
    auto* results = mainWindow->control<kit::SuperList>("搜索结果");
    // This search still goes to the catalogue server, because apiBaseUrl is switched only further
    // down.
    mainWindow->control<kit::EditBox>("编辑框_云搜索")->setText("歌曲");
    onCloudSearchClick();
    pumpUntil([&] { return !mask->isVisible() && results->rowCount() > 0; });
    results->repaint();

    // A server that answers every request after 2 s.
    httplib::Server slow;
    // Each request waits 2 s on the server's thread, then gets a fixed reply: one song and a
    // playlist with no tracks.
    slow.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        res.set_content(R"({"code":200,"result":{"songs":[{"id":1,"name":"s"}]},"playlist":{"name":"p","tracks":[]}})",
                        "application/json");
    });
    // Binds to a free port first, then listens on its own thread. The loop waits until the server
    // runs, so the first request finds it listening.
    const int port = slow.bind_to_any_port("127.0.0.1");
    std::thread slowThread([&] { slow.listen_after_bind(); });
    while (!slow.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only apiBaseUrl moves to the slow server; the environment variables still name the first
    // one.
    apiBaseUrl = "http://127.0.0.1:" + std::to_string(port);
    std::vector<double> searchGaps, playlistGaps;
    for (int run = 0; run < 3; ++run) {
        // Clearing the rows makes done wait for the new reply's single row, not the earlier
        // results.
        results->deleteAllRows();
        searchGaps.push_back(heartbeatGapMs(
            [] {
                mainWindow->control<kit::EditBox>("编辑框_云搜索")->setText("慢");
                onCloudSearchClick();
            },
            [&] { return !mask->isVisible() && results->rowCount() == 1; }));
        // Playlist "7" is not in the catalogue; the slow server answers any path.
        playlistGaps.push_back(heartbeatGapMs([] { playSongRecord(makeSongRecord("playlist", "", "7")); },
                                              [&] { return !mask->isVisible(); }));
    }
    // Expects exactly three gaps: after sorting, gaps[1] is the median and gaps[2] the worst.
    auto report = [](const char* what, std::vector<double> gaps) {
        std::sort(gaps.begin(), gaps.end());
        std::printf("  %-28s  median %6.2f  worst %6.2f   %s\n", what, gaps[1], gaps[2],
                    gaps[1] < 50 ? "met" : "NOT met");
    };
    std::printf("largest gap of a 10 ms window-thread heartbeat, server answering after 2 s, 3 loads each (goal < 50 ms)\n");
    report("search", searchGaps);
    report("playlist load", playlistGaps);

    // Workers are stopped and joined before the window is deleted. The slow server stops next, and
    // its thread is joined because listen_after_bind returns only after stop().
    stopAndJoinAllWorkers();
    delete mainWindow;
    mainWindow = nullptr;
    slow.stop();
    slowThread.join();
    return 0;
}
