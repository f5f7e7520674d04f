// Perchlet on a real X server (run on an X server of its own, with openbox as the
// window manager): Kelvo starts it when the switch is on; its window is a
// desktop window below the others, out of the taskbar and pager; it shows the
// title, artist and lyric line of the song Kelvo plays from the demo
// catalogue (served by the test process on a port the system picks); it ends
// soon after Kelvo is killed. Started by hand with the wrong arguments or
// without a server it ends with 0 and shows nothing.
//
// Perchlet writes what its labels show to the property _KELVO_PERCHLET_LABELS
// of its window when PERCHLET_EXPOSE_LABELS is set (title, artist, lyric,
// spectrum shown, one per line); the test reads it with xprop.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/program/command_pipe_message.h"
#include "app/program/startup.h"
#include "foundation/extension_message_kinds.h"
#include "foundation/settings.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"
#include "playback/song_record.h"
#include "tests/support/demo_server.h"
#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "widget/host_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using owndisplay::output;
using owndisplay::waitUntil;
using owndisplay::windowPid;

// Perchlet's window: the window of class perchlet that is of the desktop type.
std::string perchletWindow() {
    const std::vector<std::string> found = owndisplay::desktopWindowsOfClass("perchlet");
    return found.empty() ? std::string() : found.front();
}

// What the labels show: title, artist, lyric line, spectrum shown ("1"/"0").
std::vector<std::string> shownLabels(const std::string& window) {
    return owndisplay::propertyLines(window, "_KELVO_PERCHLET_LABELS");
}

// A child that ended: its exit code, or -1 while it runs (-2 on a signal).
int exitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

class PerchletDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Perchlet is started detached by Kelvo: once Kelvo is gone it becomes our child.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        testenv::isolateUserEnvironment();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("PERCHLET_EXPOSE_LABELS", "1", 1);
        windowManager = testenv::startProgram({"openbox"});
        ASSERT_GT(windowManager, 0);
        ASSERT_TRUE(waitUntil(
            [] {
                return output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
            },
            testenv::kHangLimit));
    }
    static void TearDownTestSuite() {
        if (windowManager > 0) kill(windowManager, SIGTERM);
        waitpid(windowManager, nullptr, 0);
    }
    static pid_t windowManager;
};
pid_t PerchletDesktop::windowManager = 0;

TEST_F(PerchletDesktop, KelvoStartsItAndItShowsTheSongThenEndsWithKelvo) {
    testenv::TempDir music;
    writeSetting("eula", "1.3");
    writeSetting("direct", music.path().string());
    writeSetting("Moudle\\switch", "真");
    writeSetting("disableClosingPrompt", "真");
    std::string error;
    const auto server = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error);
    ASSERT_TRUE(server) << error;
    pid_t kelvo = testenv::startProgram({KELVO_BINARY});
    ASSERT_GT(kelvo, 0);

    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = perchletWindow()).empty(); }, 30s)) << "Kelvo never started Perchlet";
    const std::string type = output({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"});
    EXPECT_NE(type.find("_NET_WM_WINDOW_TYPE_DESKTOP"), std::string::npos) << type;
    for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(type.find(state), std::string::npos) << state << " in " << type;
    // Placed over the screen once it was created: on a busy machine the window may still be where it first showed.
    std::string info;
    EXPECT_TRUE(waitUntil(
        [&] {
            info = output({"xwininfo", "-id", window});
            return info.find("-geometry 1280x800+0+0") != std::string::npos;
        },
        testenv::kHangLimit))
        << "covers the screen: " << info;
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << "an ARGB window";

    const pid_t perchlet = windowPid(window);
    ASSERT_GT(perchlet, 0);
    std::string cmdline = testenv::readFile("/proc/" + std::to_string(perchlet) + "/cmdline");
    EXPECT_NE(cmdline.find(std::string("KelMusicPerchlet_")), std::string::npos) << "socket name as first argument";

    // A song from the demo catalogue through Kelvo's command pipe.
    const std::string record = makeSongRecord("netease", "", "186001", "晨光序曲", "林间乐队");
    const std::string commandSocket = localSocketPath(runtimeDir().path, instanceId);
    UniqueFd pipe = connectLocalSocket(commandSocket, 10s);
    ASSERT_TRUE(pipe.valid());
    ASSERT_TRUE(sendAll(pipe.get(), commandPipeBytes("[INTO]" + record)));
    pipe = UniqueFd();

    std::vector<std::string> labels;
    const std::vector<std::string> sung = {"林间乐队 - 晨光序曲", "清晨的第一缕光", "晨光序曲", "（间奏）"};
    auto lyricSung = [&] {
        if (labels.size() != 4) return false;
        std::string line = labels[2];
        // The lyric rows keep the carriage return of the song's lines (xprop shows it as \015).
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, "\\015") == 0) line.resize(line.size() - 4);
        return std::find(sung.begin(), sung.end(), line) != sung.end();
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            labels = shownLabels(window);
            return labels.size() == 4 && labels[0] == "晨光序曲" && labels[1] == "林间乐队" && lyricSung();
        },
        40s))
        << "shown: " << (labels.empty() ? "nothing" : labels[0] + " | " + labels[1] + " | " + labels[2]);

    // A desktop picture behind it, drawn by a compositor, and a picture of the screen.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR")) {
        fs::create_directories(shots);
        const std::string wallpaper = (testenv::isolatedRoot() / "wallpaper.png").string();
        output({"convert", "-size", "1280x800", "gradient:#1d4e89-#f6ae2d", wallpaper});
        output({"hsetroot", "-fill", wallpaper});
        pid_t compositor = testenv::startProgram({"xcompmgr"});
        std::this_thread::sleep_for(1500ms);
        output({"import", "-window", "root", std::string(shots) + "/perchlet.png"});
        if (compositor > 0) {
            kill(compositor, SIGTERM);
            waitpid(compositor, nullptr, 0);
        }
    }

    const std::string status = testenv::readFile("/proc/" + std::to_string(perchlet) + "/status");
    const std::size_t rss = status.find("VmRSS:");
    std::printf("perchlet %s\n", rss == std::string::npos ? "?" : status.substr(rss, status.find('\n', rss) - rss).c_str());
    ASSERT_EQ(kill(kelvo, SIGKILL), 0);
    waitpid(kelvo, nullptr, 0);
    const auto killed = Clock::now();
    int code = -1;
    EXPECT_TRUE(waitUntil([&] { return (code = exitCode(perchlet)) != -1; }, testenv::kHangLimit));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::printf("perchlet ended %lld ms after kelvo was killed\n", static_cast<long long>(took.count()));
    EXPECT_EQ(code, 0);
    EXPECT_LE(took.count(), 2500) << "Perchlet must end within 2.5 s of Kelvo's end";
}

TEST_F(PerchletDesktop, WrongArgumentsOrNoServerEndWithZeroAndNoWindow) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {PERCHLET_BINARY}, {PERCHLET_BINARY, "KelMusicPerchlet_1"}, {PERCHLET_BINARY, "a", "1", "b"}}) {
        SCOPED_TRACE(args.size());
        pid_t pid = testenv::startProgram(args);
        ASSERT_GT(pid, 0);
        int code = -1;
        EXPECT_TRUE(waitUntil([&] { return (code = exitCode(pid)) != -1; }, testenv::kHangLimit));
        EXPECT_EQ(code, 0);
    }

    // Nobody serves the socket: it waits for it, without a window, then ends.
    pid_t pid = testenv::startProgram({PERCHLET_BINARY, "KelMusicPerchlet_999", "1"});
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    int code = -1;
    bool windowSeen = false;
    waitUntil(
        [&] {
            windowSeen = windowSeen || !output({"xdotool", "search", "--onlyvisible", "--class", "perchlet"}).empty();
            return (code = exitCode(pid)) != -1;
        },
        15s);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(windowSeen);
    EXPECT_GE(Clock::now() - start, 4500ms) << "it waits up to 5 s for the server";
}

// Whatever Kelvo's side of the pipe sends, and however fast, Perchlet takes
// it and keeps showing lines: after a flood of long lyric lines for a few
// seconds, the next line is shown. (What the flood costs it in CPU is
// measured by bench/perchlet/pipe_flood.py.)
TEST_F(PerchletDesktop, AFloodOnItsPipeIsTakenAndTheNextLineShown) {
    const std::string name = "KelMusicPerchletFlood";
    const std::string path = localSocketPath(runtimeDir().path, name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    UniqueFd server(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 1), 0);
    const std::string root = output({"xwininfo", "-root"});
    const std::size_t hex = root.find("0x");
    ASSERT_NE(hex, std::string::npos) << root;
    const std::string rootId = std::to_string(std::stoul(root.substr(hex), nullptr, 16));

    pid_t pid = testenv::startProgram({PERCHLET_BINARY, name, rootId});
    ASSERT_GT(pid, 0);
    pollfd incoming{server.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 20000), 1) << "perchlet did not connect";
    UniqueFd peer(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.valid());
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = perchletWindow()).empty(); }, testenv::kHangLimit));

    // Lines of 4000 characters, as fast as the socket takes them.
    std::u16string text(4000, u'洪');
    std::string line(1, ExtensionMessageKind::LyricLine);
    line.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    line.append(2, '\0');
    const auto start = Clock::now();
    constexpr auto kFlood = 5s;
    std::size_t sent = 0;
    while (Clock::now() - start < kFlood) {
        const ssize_t n = ::send(peer.get(), line.data() + sent % line.size(), line.size() - sent % line.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        else std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(sent, 1u << 20) << "the flood was taken";
    std::vector<std::string> labels = shownLabels(window);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels[2].substr(0, 3), "洪") << "it still shows the lines";
    // One line more, once the socket has room for it.
    const std::u16string after = u"洪水过后";
    std::string next(1, ExtensionMessageKind::LyricLine);
    next.append(reinterpret_cast<const char*>(after.data()), after.size() * 2);
    next.append(2, '\0');
    pollfd writable{peer.get(), POLLOUT, 0};
    ASSERT_EQ(::poll(&writable, 1, 20000), 1) << "perchlet stopped reading";
    ASSERT_EQ(::send(peer.get(), next.data(), next.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
              static_cast<ssize_t>(next.size()));
    EXPECT_TRUE(waitUntil(
        [&] {
            labels = shownLabels(window);
            return labels.size() >= 3 && labels[2] == "洪水过后";
        },
        testenv::kHangLimit))
        << "the line after the flood is not shown";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

TEST_F(PerchletDesktop, TheHostIsItsWindowOrAnyWindowWhoseTitleHoldsTheText) {
    pid_t host = testenv::startProgram({"xmessage", "-title", "Kelvo host 424242", "host"});
    ASSERT_GT(host, 0);
    std::string id;
    ASSERT_TRUE(waitUntil(
        [&] {
            id = output({"xdotool", "search", "--name", "Kelvo host 424242"});
            return !id.empty();
        },
        testenv::kHangLimit));
    id = id.substr(0, id.find('\n'));
    EXPECT_EQ(findWindowByHandleOrTitle(id), static_cast<std::uint32_t>(std::stoul(id))) << "found by its id";
    EXPECT_NE(findWindowByHandleOrTitle("424242"), 0u) << "no window has that id, but a title holds the digits";
    EXPECT_EQ(findWindowByHandleOrTitle("999999999"), 0u);
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return findWindowByHandleOrTitle(id) == 0; }, testenv::kHangLimit))
        << "the host is gone";
    EXPECT_EQ(findWindowByHandleOrTitle("424242"), 0u);
}

}  // namespace
