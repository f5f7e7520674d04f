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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef PERCHLET_BINARY
#include <xcb/xcb.h>
#endif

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
#include "foundation/extension_message_kinds.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/x_server.h"
#include "widget/spectrum/spectrum.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 440 Hz at the amplitude (full scale 1.0), 44100 Hz mono 16-bit WAV.
void writeTone(const fs::path& file, int seconds, double amplitude) {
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
            32767 * amplitude * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / rate))));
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
    writeTone(server.dir() / "tone.wav", 60, 0.5);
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

#ifdef PERCHLET_BINARY
// Runs a program to its end; true when it ended with 0.
bool runQuietly(const std::vector<std::string>& argv) {
    const pid_t pid = testenv::startProgram(argv, "/dev/null");
    return pid > 0 && testenv::waitProgram(pid);
}

// A screen of Xvfb's own for Perchlet, 1920x1080, on a display the server
// chose itself.
class Screen {
public:
    bool ready() const { return server_.ready(); }
    std::string name() const { return server_.name(); }

private:
    testenv::XServer server_{{"-screen", "0", "1920x1080x24"}};
};

// The heights of Perchlet's 128 bars as the screen shows them: the panel lies
// along the bottom from x = 2, bars 15 pixels wide, green on black.
std::vector<int> barHeightsOnScreen(xcb_connection_t* c, xcb_window_t root) {
    constexpr int kWidth = 1920, kHeight = 1080, kPanel = 250;
    std::vector<int> heights;
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, kHeight - kPanel, kWidth, kPanel, ~0u);
    xcb_get_image_reply_t* image = xcb_get_image_reply(c, cookie, nullptr);
    if (!image) return heights;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    for (int band = 0; band < kSpectrumBands; ++band) {
        const int x = 2 + 15 * band + 8;
        int h = 0;
        for (int y = kPanel - 1; y >= 0; --y, ++h) {
            const std::uint32_t p = pixels[y * kWidth + x];
            const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF;
            if (green < 100 || green <= red) break;
        }
        heights.push_back(h);
    }
    std::free(image);
    return heights;
}

// Kelvo's side of the extension socket: listens where Perchlet looks for it.
int listenAsHost(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "kelvo";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder / (name + ".sock")).c_str(), sizeof(address.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Perchlet itself, behind the desktop icons of a screen of its own, records
// the default output's monitor while the engine plays a quiet 440 Hz tone
// there: the tallest bar on the screen is band 52. The tone is quiet so that
// no bar is cut by the panel's top (0.06 x 30 x 80 = 144 pixels).
TEST(SpectrumOnASoundServer, PerchletShowsTheToneTallestInItsBand) {
    SoundServer server;
    ASSERT_TRUE(server.ready());
    Screen screen;
    ASSERT_TRUE(screen.ready());
    writeTone(server.dir() / "tone.wav", 60, 0.06);
    Child player(startPlayer(server.dir() / "tone.wav"));
    ASSERT_TRUE(player.started());

    xcb_connection_t* c = xcb_connect(screen.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const int host = listenAsHost("spectrum-test");
    ASSERT_GE(host, 0);
    setenv("DISPLAY", screen.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Child perchlet(testenv::startProgram({PERCHLET_BINARY, "spectrum-test", std::to_string(root)}));
    ASSERT_TRUE(perchlet.started());

    int inRow = 0;
    std::vector<int> heights;
    auto end = std::chrono::steady_clock::now() + 40s;
    while (inRow < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        heights = barHeightsOnScreen(c, root);
        if (heights.size() != kSpectrumBands) continue;
        const auto tallest = std::max_element(heights.begin(), heights.end());
        inRow = (tallest - heights.begin() == 51 && *tallest > 40 && *tallest < 250) ? inRow + 1 : 0;
    }
    std::string shown;
    for (std::size_t i = 45; i < heights.size() && i < 58; ++i) shown += " " + std::to_string(heights[i]);
    EXPECT_EQ(inRow, 3) << "bars 46..58:" << shown;

    // With a song, a lyric line and a desktop picture behind it (through a
    // compositor): a picture of the screen.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"); shots && inRow == 3) {
        const int peer = accept4(host, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        auto send = [peer](const std::string& bytes) {
            ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
            std::this_thread::sleep_for(300ms);  // one message per poll of Perchlet's
        };
        send(ExtensionMessageKind::Command + std::string("[XUpdateX](X1X)晨光序曲"));
        send(ExtensionMessageKind::Command + std::string("[XUpdateX](X2X)林间乐队"));
        std::string line(1, ExtensionMessageKind::LyricLine);
        for (char16_t ch : std::u16string(u"清晨的第一缕光")) {
            line.push_back(static_cast<char>(ch & 0xFF));
            line.push_back(static_cast<char>(ch >> 8));
        }
        send(line + std::string(2, '\0'));
        fs::create_directories(shots);
        const std::string wallpaper = (server.dir() / "wallpaper.png").string();
        ASSERT_TRUE(runQuietly({"convert", "-size", "1920x1080", "gradient:#1d4e89-#f6ae2d", wallpaper}));
        ASSERT_TRUE(runQuietly({"hsetroot", "-fill", wallpaper}));
        Child compositor(testenv::startProgram({"xcompmgr"}));
        std::this_thread::sleep_for(1500ms);  // the compositor's first frame and the lyric's fade
        EXPECT_TRUE(runQuietly({"import", "-window", "root", std::string(shots) + "/perchlet_spectrum.png"}));
        close(peer);
    }
    xcb_disconnect(c);
    close(host);
}
#endif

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
