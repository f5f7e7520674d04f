// A real kelvo playing a song when its X server goes away (a session ends,
// Xvfb is killed): it ends without a crash, with exit status 1 as for any
// lost display, and the play position it had is saved for the next start.
// SDL's disk output tells how far the song has played.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "tests/online/update_server.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// The engine's output rate; SDL's disk output takes its frames as they are.
constexpr double kFramesPerSecond = 44100.0;

// What a child ended with: its exit status, or 128 + the signal that ended it;
// nothing while it runs past the limit.
std::optional<int> endOf(pid_t pid, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool waitUntil(const std::function<bool()>& ready, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code ignored;
    const std::uintmax_t size = fs::file_size(file, ignored);
    return ignored ? 0 : size;
}

// Without a session bus, and on one, where kelvo also holds its media keys
// (that end crashed in the destructors of static objects).
class XServerGone : public testing::TestWithParam<bool> {};

TEST_P(XServerGone, APlayingKelvoEndsWithoutACrashAndKeepsThePosition) {
    const bool onABus = GetParam();
    const fs::path dir = testenv::isolatedRoot() / (onABus ? "bus" : "no-bus");
    const fs::path song = dir / "home" / "Music" / "Kelvo Tester - Long Song.wav";
    fs::create_directories(song.parent_path());
    ASSERT_TRUE(audiofix::makeTone(song, 60.0));
    writeSetting("eula", "1.3");
    writeSetting("lastPlayPosition", "0");
    // The start-up update check finds itself current on a server of the test.
    updatetest::UpdateServer updates(updatetest::newVersionManifest("2.5.4.1"), "x", std::nullopt);

    std::optional<testenv::SessionBus> bus;
    if (onABus) {
        bus.emplace();
        ASSERT_TRUE(bus->ready());
    }
    auto screen = std::make_unique<testenv::XServer>();
    ASSERT_TRUE(screen->ready());
    const fs::path output = dir / "out.raw";
    const pid_t kelvo = fork();
    if (kelvo == 0) {
        setenv("DISPLAY", screen->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        setenv("KELVO_SERVICE_BASE", updates.base().c_str(), 1);
        setenv("KELVO_UPDATE_BASE", updates.base().c_str(), 1);
        const std::string address = bus ? bus->address() : "unix:path=" + (dir / "no-bus").string();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        execl(KELVO_BINARY, KELVO_BINARY, song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(kelvo, 0);

    // Played for a while: the output holds more than two seconds.
    const bool played = waitUntil([&] { return sizeOf(output) > 2 * 8 * kFramesPerSecond; }, 60s);
    if (!played) {
        kill(kelvo, SIGKILL);
        waitpid(kelvo, nullptr, 0);
    }
    ASSERT_TRUE(played) << "kelvo played nothing";
    ASSERT_FALSE(endOf(kelvo, 0ms)) << "kelvo ended on its own";

    screen.reset();  // the X server ends; kelvo's connection breaks
    const std::uintmax_t playedBytes = sizeOf(output);

    const std::optional<int> status = endOf(kelvo, 30s);
    if (!status) {
        kill(kelvo, SIGKILL);
        waitpid(kelvo, nullptr, 0);
    }
    ASSERT_TRUE(status) << "kelvo did not end when its X server went away";
    EXPECT_EQ(*status, 1) << "kelvo ended with " << *status << " (over 128: the signal that ended it)";

    // The saved position lies between what had been played when the server
    // went and what had been played when kelvo ended (float stereo at 44100
    // Hz, 8 bytes a frame), give or take the output's buffers.
    const double fromMs = static_cast<double>(playedBytes) / (8 * kFramesPerSecond) * 1000.0;
    const double toMs = static_cast<double>(sizeOf(output)) / (8 * kFramesPerSecond) * 1000.0;
    const int savedMs = std::atoi(readSetting("lastPlayPosition", "0").c_str());
    EXPECT_GT(savedMs, 1000);
    EXPECT_GE(savedMs, fromMs - 1500) << "saved " << savedMs << " ms, played " << fromMs << " to " << toMs << " ms";
    EXPECT_LE(savedMs, toMs + 1500) << "saved " << savedMs << " ms, played " << fromMs << " to " << toMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Sessions, XServerGone, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OnABus" : "WithoutABus"; });

}  // namespace
