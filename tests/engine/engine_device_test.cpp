#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A PulseAudio server of this test's own with two null sinks, the second the
// default output, reached through a socket in a private folder. The
// environment points there while it lives.
class SoundServer {
public:
    // Without outputs the server has no sink at all.
    SoundServer(const std::string& otherSink, const std::string& defaultSink, bool outputs = true) {
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_SERVER", "SDL_AUDIODRIVER"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        socket_ = (dir_ / "run" / "native").string();
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir_ / "run" / "pulse").c_str(), 1);
        const std::string sinks =
            "load-module module-null-sink sink_name=other sink_properties=device.description=" + otherSink + "\n" +
            "load-module module-null-sink sink_name=chosen sink_properties=device.description=" + defaultSink + "\n" +
            "set-default-sink chosen\n";
        testenv::writeFile(dir_ / "server.pa", (outputs ? sinks : std::string()) +
                                                   "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                                   socket_ + "\n");
        std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--file=" + (dir_ / "server.pa").string()};
        pid_ = testenv::startProgram(argv);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }
    ~SoundServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            testenv::waitProgram(pid_);
        }
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const {
        return pid_ > 0 && fixtures::waitUntil([&] { return fs::exists(socket_); }, testenv::kHangLimit);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    testenv::TempDir dir_;
    std::string socket_;
    pid_t pid_ = 0;
};

// The volume popup shows the sound server's own name for its default output,
// whichever device the server lists first.
TEST(EngineDeviceName, TheDefaultOutputHasTheSoundServersName) {
    SoundServer server("其他输出", "测试输出");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(engine::deviceName(1).value_or("<none>"), "测试输出");
}

// A sound server without any output: the engine does not start (the player
// says it has no device) and nothing crashes, the device name and recording
// included.
TEST(EngineNoOutput, AServerWithoutOutputsRefusesTheStart) {
    SoundServer server("", "", false);
    ASSERT_TRUE(server.ready());
    EXPECT_FALSE(engine::init());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kDriver);
    EXPECT_FALSE(engine::deviceName(1).has_value());
    ASSERT_TRUE(engine::recordInit(0));
    EXPECT_EQ(engine::recordStart(2205, 2, 32, [](engine::Handle, const void*, std::uint32_t) { return true; }), 0u);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kDriver);
    engine::recordFree();
}

double ms(std::int64_t bytes) { return static_cast<double>(bytes) * 1000.0 / (44100.0 * 8); }

// Through the sound server the position is the frame being heard: right at
// a seek's target, standing after a pause, and the length at the end.
TEST(EngineHeardPosition, SeekPauseAndEndThroughTheSoundServer) {
    SoundServer server("其他输出", "测试输出");
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(engine::init()) << int(engine::errorGetCode());
    engine::Handle h = engine::streamCreateFile(fixtures::tone("wav", 1.5).string());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return ms(engine::channelGetPosition(h)) > 200; }, testenv::kHangLimit));

    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 0.9)));
    EXPECT_NEAR(ms(engine::channelGetPosition(h)), 900.0, 1.0);
    ASSERT_TRUE(fixtures::waitUntil([&] { return ms(engine::channelGetPosition(h)) > 950; }, testenv::kHangLimit));

    ASSERT_TRUE(engine::channelPause(h));
    const double atPause = ms(engine::channelGetPosition(h));
    std::int64_t pausedAt = -1;
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            const std::int64_t now = engine::channelGetPosition(h);
            return std::exchange(pausedAt, now) == now;
        },
        testenv::kHangLimit));
    // The frames the server still held when the pause came are heard, and the
    // position follows them; it stands where they end. Between the server's
    // reports the position is an estimate, and a server starved of the CPU
    // plays behind it, so it may stand a few milliseconds short of the last
    // estimate. (How far the held frames carry it is measured in bench/heard.)
    EXPECT_GT(ms(pausedAt), atPause - 20.0);
    EXPECT_LT(ms(pausedAt), atPause + 450.0);
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kPaused);

    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; },
                                    testenv::kHangLimit));
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));
    EXPECT_NEAR(ms(engine::channelGetLength(h)), 1500.0, 50.0);
    EXPECT_TRUE(engine::free());
}

}  // namespace
