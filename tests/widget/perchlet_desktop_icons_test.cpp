// Perchlet among the desktop's own windows, on an X server of this test with
// openbox: with a desktop-icons program (pcmanfm --desktop, which paints the
// wallpaper and the icons in one window) and no compositor, Perchlet's window
// is below the icons' window and below every ordinary window; a click on an
// icon opens it and a right click on the empty desktop opens the desktop
// menu. With no icons program, a right click on the desktop reaches the
// window manager, whose menu opens although Perchlet covers the screen.
//
// This test is Kelvo's side of the socket: it serves the socket Perchlet
// connects to and keeps a window for its host watch.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/local_socket.h"
#include "platform/runtime_dir.h"
#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using owndisplay::output;
using owndisplay::waitUntil;

class PerchletAndDesktopIcons : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::isolateUserEnvironment();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ASSERT_TRUE(desktop.start()) << "no X server or window manager";
    }
    void TearDown() override {
        owndisplay::endProcess(icons);
        owndisplay::endProcess(perchlet);
        owndisplay::endProcess(host);
    }

    // Starts the icons program on a Desktop folder holding one folder; its
    // desktop window's id.
    std::string startDesktopIcons() {
        fs::create_directories(testenv::isolatedRoot() / "home" / "Desktop" / "IconFolder");
        icons = testenv::startProgram({"pcmanfm", "--desktop"});
        std::string window;
        waitUntil(
            [&] {
                const auto found = owndisplay::desktopWindowsOfClass("pcmanfm");
                if (!found.empty()) window = found.front();
                return !window.empty();
            },
            30s);
        return window;
    }

    // Starts Perchlet against a socket of this test; its window's id.
    std::string startPerchlet() {
        host = testenv::startProgram({"xmessage", "-title", "PerchletHost", "host"});
        std::string hostId;
        waitUntil(
            [&] {
                hostId = output({"xdotool", "search", "--name", "^PerchletHost$"});
                return !hostId.empty();
            },
            20s);
        hostId = hostId.substr(0, hostId.find('\n'));
        LocalServerResult listening = LocalServer::listenIn(runtimeDir().path, "KelMusicPerchlet_12", SOCK_SEQPACKET);
        if (!listening.server) return {};
        perchlet = testenv::startProgram({PERCHLET_BINARY, "KelMusicPerchlet_12", hostId});
        peer = listening.server->accept(15s);
        if (!peer.valid()) return {};
        std::string window;
        waitUntil(
            [&] {
                const auto found = owndisplay::desktopWindowsOfClass("perchlet");
                if (!found.empty()) window = found.front();
                return !window.empty();
            },
            30s);
        return window;
    }

    owndisplay::Desktop desktop;
    pid_t icons = 0;
    pid_t perchlet = 0;
    pid_t host = 0;
    UniqueFd peer;
};

TEST_F(PerchletAndDesktopIcons, BelowTheIconsWhileTheIconsAndTheDesktopMenuTakeClicks) {
    const std::string iconsWindow = startDesktopIcons();
    ASSERT_FALSE(iconsWindow.empty()) << "pcmanfm showed no desktop";
    const std::string window = startPerchlet();
    ASSERT_FALSE(window.empty()) << "Perchlet showed no window";
    const std::string hostWindow = output({"xdotool", "search", "--name", "^PerchletHost$"});

    // Without a compositor Perchlet's see-through parts would be drawn opaque
    // over the icons: it goes below them.
    EXPECT_TRUE(waitUntil(
        [&] {
            return owndisplay::stackingIndex(window) >= 0 &&
                   owndisplay::stackingIndex(window) < owndisplay::stackingIndex(iconsWindow);
        },
        testenv::kHangLimit))
        << "Perchlet " << owndisplay::stackingIndex(window) << ", icons " << owndisplay::stackingIndex(iconsWindow);
    EXPECT_LT(owndisplay::stackingIndex(window), owndisplay::stackingIndex(hostWindow.substr(0, hostWindow.find('\n'))))
        << "below the ordinary windows";

    EXPECT_TRUE(owndisplay::clickOpensAWindow(900, 600, 3)) << "the desktop menu did not open";
    // The first icon sits at the top left; a double click opens its folder.
    output({"xdotool", "mousemove", "60", "35", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitUntil(
        [] {
            return !output({"xdotool", "search", "--onlyvisible", "--name", "IconFolder"}).empty();
        },
        testenv::kHangLimit))
        << "the icon did not take the double click";
}

TEST_F(PerchletAndDesktopIcons, WithoutAnIconsProgramTheWindowManagerTakesTheDesktopClicks) {
    ASSERT_TRUE(owndisplay::clickOpensAWindow(900, 600, 3)) << "openbox shows no desktop menu even alone";
    const std::string window = startPerchlet();
    ASSERT_FALSE(window.empty()) << "Perchlet showed no window";
    EXPECT_TRUE(owndisplay::clickOpensAWindow(900, 600, 3))
        << "with Perchlet on, the window manager's desktop menu did not open";
    EXPECT_TRUE(owndisplay::clickOpensAWindow(300, 700, 3)) << "nor over the spectrum's place";
}

}  // namespace
