#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/wait.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A PulseAudio server of this test's own with two null sinks, the second the
// default output, reached through a socket in a private folder. The
// environment points there while it lives.
class SoundServer {
public:
    SoundServer(const std::string& otherSink, const std::string& defaultSink) {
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
        testenv::writeFile(dir_ / "server.pa",
                           "load-module module-null-sink sink_name=other sink_properties=device.description=" +
                               otherSink + "\n" +
                               "load-module module-null-sink sink_name=chosen sink_properties=device.description=" +
                               defaultSink + "\n" + "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                               socket_ + "\n" + "set-default-sink chosen\n");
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
        return pid_ > 0 && fixtures::waitUntil([&] { return fs::exists(socket_); }, 20s);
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

}  // namespace
