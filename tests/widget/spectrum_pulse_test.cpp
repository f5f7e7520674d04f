// End to end on a real PulseAudio server of the test's own: the engine plays a
// 440 Hz tone through SDL's pulseaudio output into the default sink, and the
// spectrum records that sink's monitor. The server's default recording device
// hums at another frequency, so the 440 Hz band can only win through the
// monitor.
//
// With KELVO_SPECTRUM_TONE set this program only plays that file through the
// engine until it is ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "widget/spectrum/spectrum.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 440 Hz at half of full scale, 44100 Hz mono 16-bit WAV.
void writeTone(const fs::path& file, int seconds) {
    const std::uint32_t rate = 44100, frames = rate * static_cast<std::uint32_t>(seconds), dataBytes = frames * 2;
    std::string wav;
    auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    u32(36 + dataBytes);
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    wav += "data";
    u32(dataBytes);
    for (std::uint32_t f = 0; f < frames; ++f)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
            16383 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / rate))));
    testenv::writeFile(file, wav);
}

// The lines `pactl list short KIND` prints (one per object), -1 on failure.
int pactlCount(const testenv::TempDir& dir, const std::string& kind) {
    const fs::path out = dir / ("pactl-" + kind);
    if (!testenv::waitProgram(testenv::startProgram({"pactl", "list", "short", kind}, out.string()))) return -1;
    std::istringstream lines(testenv::readFile(out));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ++n;
    return n;
}

// A started program, ended with SIGTERM and waited for when this goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            testenv::waitProgram(pid_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_;
};

// A PulseAudio server in the test's private runtime folder: a null sink is the
// default output, and the default recording device a source that hums at 224 Hz.
// (SDL 2.26 cannot open a server without any output at all.)
class SoundServer {
public:
    SoundServer() : server_(start(dir_, socket_)) {
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }

    // Answers requests: its sink is listed.
    bool ready() const {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (server_.started() && fs::exists(socket_) && pactlCount(dir_, "sinks") == 1) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    const testenv::TempDir& dir() const { return dir_; }

private:
    // Writes the server's script into dir, names its socket and starts it.
    static pid_t start(const testenv::TempDir& dir, std::string& socket) {
        const fs::path run = std::getenv("XDG_RUNTIME_DIR");
        socket = (run / "pulse-native").string();
        testenv::writeFile(dir / "server.pa",
                           "load-module module-sine-source source_name=microphone frequency=224\n"
                           "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                               socket +
                               "\nset-default-source microphone\n"
                               "load-module module-null-sink sink_name=speakers\nset-default-sink speakers\n");
        setenv("PULSE_RUNTIME_PATH", (run / "pulse").c_str(), 1);
        return testenv::startProgram({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                      "--use-pid-file=no", "--file=" + (dir / "server.pa").string()});
    }

    // In this order: start() fills socket_ and writes into dir_.
    testenv::TempDir dir_;
    std::string socket_;
    Child server_;
};

// Keeps the tallest band of each block and its value.
class Peaks {
public:
    SpectrumProc proc() {
        return [this](const float* v) {
            const int band = static_cast<int>(std::max_element(v, v + kSpectrumBands) - v);
            std::lock_guard lock(mutex_);
            peaks_.emplace_back(band, v[band]);
            changed_.notify_all();
        };
    }
    // Waits for `run` blocks in a row whose tallest band is `band` at `atLeast` or more.
    bool waitForRun(int band, float atLeast, int run, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            int inRow = 0;
            for (const auto& [b, value] : peaks_) inRow = (b == band && value >= atLeast) ? inRow + 1 : 0;
            return inRow >= run;
        });
    }
    std::string last() {
        std::lock_guard lock(mutex_);
        if (peaks_.empty()) return "no block";
        return "band " + std::to_string(peaks_.back().first) + " at " + std::to_string(peaks_.back().second);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, float>> peaks_;
};

// A second copy of this program that plays the file through the engine.
pid_t startPlayer(const fs::path& tone) {
    setenv("KELVO_SPECTRUM_TONE", tone.c_str(), 1);
    pid_t pid = testenv::startProgram({"/proc/self/exe"});
    unsetenv("KELVO_SPECTRUM_TONE");
    return pid;
}

// 440 Hz is bin 440 / (2205 / 256) = 51.08: band 52, gain 30.
TEST(SpectrumOnASoundServer, ATonePlayedThroughTheEngineIsTallestInItsBand) {
    SoundServer server;
    ASSERT_TRUE(server.ready());
    writeTone(server.dir() / "tone.wav", 60);
    Child player(startPlayer(server.dir() / "tone.wav"));
    ASSERT_TRUE(player.started());

    Peaks peaks;
    startSpectrumCapture(peaks.proc());
    EXPECT_EQ(pactlCount(server.dir(), "source-outputs"), 1);
    // Half of full scale gives about 0.5 x 30 in its band; a tenth of that
    // is far above what the resampler leaves elsewhere.
    EXPECT_TRUE(peaks.waitForRun(51, 1.5f, 5, 30s)) << peaks.last();
    stopSpectrumCapture();
    // The recording device is closed: the server has no recording stream left.
    EXPECT_EQ(pactlCount(server.dir(), "source-outputs"), 0);
}

// A recording device the user chose with PULSE_SOURCE is kept, and the
// variable stays as it was. 224 Hz is bin 26.0: band 27, gain 20.
TEST(SpectrumOnASoundServer, TheUsersOwnChoiceOfSourceIsKept) {
    SoundServer server;
    ASSERT_TRUE(server.ready());
    setenv("PULSE_SOURCE", "microphone", 1);
    Peaks peaks;
    startSpectrumCapture(peaks.proc());
    EXPECT_TRUE(peaks.waitForRun(26, 0.2f, 5, 30s)) << peaks.last();
    stopSpectrumCapture();
    EXPECT_STREQ(std::getenv("PULSE_SOURCE"), "microphone");
    unsetenv("PULSE_SOURCE");
}

int playTone(const char* file) {
    if (!engine::init()) return 1;
    engine::Handle stream = engine::streamCreateFile(file);
    if (stream == 0 || !engine::channelPlay(stream)) return 1;
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* tone = std::getenv("KELVO_SPECTRUM_TONE")) return playTone(tone);
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
