// Playback benchmarks.
//   playback_bench scan FOLDER...      the folder scan's work (duration, size,
//                                      record per file), timed
//   playback_bench first-samples FILE [REST_MS]
//                                      from the local list's double-click
//                                      handler to the first samples of the song
//                                      handed to the output (SDL's disk driver
//                                      writes what the output is handed), each
//                                      REST_MS (150) after a stop: 2500 lets the
//                                      output device rest first

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "playback/audio_player.h"
#include "playback/music_folders.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int scan(const std::vector<std::string>& folders) {
    auto start = Clock::now();
    long count = 0;
    long long totalMs = 0;
    scanFolderRows(folders, nullptr, [&](LocalSongRow row) {
        ++count;
        // mm:ss back to whole seconds, for the comparison with mutagen's sum.
        int m = 0, s = 0;
        if (std::sscanf(row.duration.c_str(), "%d:%d", &m, &s) == 2) totalMs += (m * 60LL + s) * 1000;
    });
    std::printf("kelvo:   %ld files, durations %lld s (whole seconds per file), %.0f ms\n", count, totalMs / 1000,
                msSince(start));
    return 0;
}

// Watches the disk driver's output file for the first sample that is not silence.
class OutputWatch {
public:
    explicit OutputWatch(std::string file) : file_(std::move(file)) {}
    // From now on: the moment the first non-silent byte appears after the current end.
    Clock::time_point waitForSound(Clock::time_point since) {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::streamoff offset = in.tellg();
        std::vector<char> buf(1 << 16);
        while (msSince(since) < 3000) {
            in.clear();
            // The disk driver starts its file afresh when the device opens again.
            in.seekg(0, std::ios::end);
            if (in.tellg() < offset) offset = 0;
            in.seekg(offset);
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            std::streamsize n = in.gcount();
            for (std::streamsize i = 0; i < n; ++i)
                if (buf[static_cast<size_t>(i)] != 0) return Clock::now();
            offset += n;
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return Clock::time_point{};
    }

private:
    std::string file_;
};

int firstSamples(int argc, char** argv, const std::string& file, const std::string& diskFile, int restMs) {
    QApplication app(argc, argv);
    initGlobals();
    writeSetting("play/fadeInOut", "假");
    if (!audioPlayer.init(0)) {
        std::fprintf(stderr, "no audio output\n");
        return 1;
    }
    mainWindow = createMainWindow();
    LocalListView* local = localListView();
    local->appendRow({"1", "bench.mp3", "", "", makeSongRecord("basic", file)});
    OutputWatch watch(diskFile);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        audioPlayer.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));  // the output is silent (or resting) again
        auto start = Clock::now();
        onLocalSongActivated(0);
        Clock::time_point heard = watch.waitForSound(start);
        if (heard == Clock::time_point{}) {
            std::fprintf(stderr, "no sound reached the output\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(heard - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("double-click to first samples at the output, %d ms after a stop: median %.1f ms, best %.1f ms, worst "
                "%.1f ms (%zu runs)\n",
                restMs, times[times.size() / 2], times.front(), times.back(), times.size());
    audioPlayer.free();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "scan") return scan({argv + 2, argv + argc});
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "first-samples") {
        const char* disk = std::getenv("SDL_DISKAUDIOFILE");
        return firstSamples(argc, argv, argv[2], disk ? disk : "sdlaudio.raw", argc == 4 ? std::atoi(argv[3]) : 150);
    }
    std::fprintf(stderr, "usage: playback_bench scan FOLDER... | first-samples FILE.mp3 [REST_MS]\n");
    return 2;
}
