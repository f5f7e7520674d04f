// Kelvo and Perchlet in a Wayland session: a headless weston with XWayland,
// Qt's Wayland plugin installed, WAYLAND_DISPLAY set and no QT_QPA_PLATFORM.
// Kelvo must come up on XWayland (its window is an X window of its own
// process), hand Perchlet that window's id, and Perchlet must stay while
// Kelvo runs and end within the host watch's period once Kelvo is gone.
//
// Everything is the test's own: the runtime folder (and in it the Wayland
// socket), the X display (weston takes a free one under the X lock files and
// logs which), the session bus (the test runs under dbus-run-session), the
// sound server (none: PULSE_SERVER names a socket nobody serves) and the
// service address (a port the test holds where nothing answers).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/settings.h"
#include "tests/support/closed_port.h"
#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "widget/widget_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using owndisplay::output;
using owndisplay::waitUntil;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// A child process; once it ended (and was reaped) its id is no longer used.
struct Child {
    pid_t pid = 0;
    int code = -1;  // the exit code once ended, -2 on a signal

    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        pid = 0;
        return false;
    }
    void end(int signal) {
        if (!running()) return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

std::vector<std::string> commandLine(pid_t pid) {
    std::string raw = testenv::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find('\0', at);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Perchlet is started detached by Kelvo: it becomes our child.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const fs::path root = testenv::isolatedRoot();
        ASSERT_FALSE(root.empty());
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("XAUTHORITY");
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("PULSE_SERVER", ("unix:" + (root / "no-sound-server").string()).c_str(), 1);
        // No service answers there: Kelvo's online calls fail at once.
        ASSERT_NE(noService_.port(), 0);
        setenv("KELVO_SERVICE_BASE", noService_.url().c_str(), 1);

        // The Wayland socket goes into the private runtime folder.
        const fs::path log = root / "weston.log";
        weston_.pid = testenv::startProgram({"weston", "--backend=headless-backend.so", "--xwayland", "--no-config",
                                         "--socket=kelvo-wayland", "--idle-time=0", "--width=1280", "--height=800",
                                         "--log=" + log.string()});
        ASSERT_GT(weston_.pid, 0) << "weston did not start";
        const std::regex listening("xserver listening on display (:[0-9]+)");
        std::smatch found;
        std::string text;
        const bool ready = waitUntil(
            [&] {
                text = testenv::readFile(log);
                return std::regex_search(text, found, listening) || !weston_.running();
            },
            30s);
        ASSERT_TRUE(ready && !found.empty()) << "weston gave no X display:\n" << text;
        display_ = found[1].str();
        setenv("WAYLAND_DISPLAY", "kelvo-wayland", 1);
        setenv("DISPLAY", display_.c_str(), 1);
        // XWayland starts on the first X client; this one waits for it.
        ASSERT_TRUE(waitUntil([] { return !output({"xdotool", "getdisplaygeometry"}).empty(); }, 30s))
            << "XWayland did not answer on " << display_;
    }

    void TearDown() override {
        kelvo_.end(SIGKILL);
        perchlet_.end(SIGKILL);
        weston_.end(SIGTERM);
        // XWayland and weston's own clients, orphaned to us when weston ended.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    testenv::ClosedPort noService_;
    Child weston_;
    Child kelvo_;
    Child perchlet_;
    std::string display_;
};

TEST_F(WaylandSession, KelvoRunsOnXWaylandAndPerchletLivesExactlyAsLongAsKelvo) {
    testenv::TempDir music;
    writeSetting("eula", "1.3");
    writeSetting("direct", music.path().string());
    writeSetting("Moudle\\switch", "真");
    writeSetting("disableClosingPrompt", "真");
    kelvo_.pid = testenv::startProgram({KELVO_BINARY});
    ASSERT_GT(kelvo_.pid, 0);
    const std::string kelvoPid = std::to_string(kelvo_.pid);

    // On Wayland Kelvo's windows would not be X windows at all.
    std::vector<std::string> kelvoWindows;
    waitUntil(
        [&] {
            kelvoWindows = lines(output({"xdotool", "search", "--onlyvisible", "--pid", kelvoPid}));
            return !kelvoWindows.empty() || !kelvo_.running();
        },
        60s);
    ASSERT_FALSE(kelvoWindows.empty()) << "Kelvo shows no window on XWayland's display " << display_
                                       << " (it ran as a Wayland client, or ended)";

    // Perchlet: the process whose window is of class perchlet.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& id : lines(output({"xdotool", "search", "--class", "perchlet"}))) {
                const std::string pid = output({"xprop", "-id", id, "_NET_WM_PID"});
                const std::size_t eq = pid.find("= ");
                if (eq != std::string::npos) perchlet_.pid = std::atoi(pid.c_str() + eq + 2);
            }
            return perchlet_.pid > 0;
        },
        30s))
        << "Kelvo never started Perchlet";
    const std::vector<std::string> args = commandLine(perchlet_.pid);
    ASSERT_EQ(args.size(), 3u);
    const std::vector<std::string> allKelvoWindows = lines(output({"xdotool", "search", "--pid", kelvoPid}));
    EXPECT_NE(std::find(allKelvoWindows.begin(), allKelvoWindows.end(), args[2]), allKelvoWindows.end())
        << "Perchlet's host " << args[2] << " is not one of Kelvo's X windows";

    // Perchlet checks its host every period; three periods pass with it alive.
    EXPECT_FALSE(waitUntil([&] { return !perchlet_.running(); }, std::chrono::milliseconds(3 * kHostCheckIntervalMs)))
        << "Perchlet ended while Kelvo ran";
    ASSERT_TRUE(kelvo_.running()) << "Kelvo ended by itself";
    ASSERT_TRUE(perchlet_.running());

    kelvo_.end(SIGKILL);
    const auto killed = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return !perchlet_.running(); }, testenv::kHangLimit)) << "Perchlet outlived Kelvo";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::printf("perchlet ended %lld ms after kelvo was killed\n", static_cast<long long>(took.count()));
    EXPECT_EQ(perchlet_.code, 0);
    // One period, and time for a loaded machine to run the check and end.
    EXPECT_LE(took.count(), kHostCheckIntervalMs + 1500);
}

}  // namespace
