#pragma once
// A desktop of a test's own: an Xvfb on a display number the X server picks
// itself (testenv::XServer, so parallel tests never race for one), openbox on it,
// and small readers of what the X server holds (through xprop, xwininfo and
// xdotool, as a user's tools would see it).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/x_server.h"

namespace owndisplay {

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs a program to its end and gives its output.
inline std::string output(const std::vector<std::string>& argv) {
    static int n = 0;
    const std::string file = (testenv::isolatedRoot() / ("x-out" + std::to_string(getpid()) + "-" + std::to_string(++n))).string();
    pid_t pid = testenv::startProgram(argv, file);
    if (pid <= 0) return {};
    testenv::waitProgram(pid);
    std::string text = testenv::readFile(file);
    std::filesystem::remove(file);
    return text;
}

inline void endProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Xvfb (testenv::XServer) and openbox; DISPLAY points at them while the
// object lives.
class Desktop {
public:
    // False when the X server or the window manager did not come up.
    bool start(const std::string& screen = "1280x800x24") {
        server_.emplace(std::vector<std::string>{"-screen", "0", screen});
        if (!server_->ready()) return false;
        setenv("DISPLAY", server_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        windowManager_ = testenv::startProgram({"openbox"});
        return windowManager_ > 0 && waitUntil(
                                         [] {
                                             return output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                                                        .find("window id") != std::string::npos;
                                         },
                                         std::chrono::seconds(20));
    }
    // The window manager ends before its X server (a member, ended after this).
    ~Desktop() { endProcess(windowManager_); }
    std::string display() const { return server_ ? server_->name() : std::string(); }

private:
    std::optional<testenv::XServer> server_;
    pid_t windowManager_ = 0;
};

// The windows of a class that are of the desktop type.
inline std::vector<std::string> desktopWindowsOfClass(const std::string& windowClass) {
    std::vector<std::string> found;
    std::istringstream ids(output({"xdotool", "search", "--class", windowClass}));
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        if (output({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DESKTOP") != std::string::npos)
            found.push_back(id);
    }
    return found;
}

// The managed windows from bottom to top, as decimal ids.
inline std::vector<unsigned long> stackingBottomToTop() {
    std::vector<unsigned long> ids;
    std::string text = output({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::size_t at = text.find('#');
    while (at != std::string::npos) {
        std::size_t hex = text.find("0x", at);
        if (hex == std::string::npos) break;
        ids.push_back(std::stoul(text.substr(hex), nullptr, 16));
        at = text.find(',', hex);
    }
    return ids;
}

inline int stackingIndex(const std::string& window) {
    const std::vector<unsigned long> ids = stackingBottomToTop();
    auto it = std::find(ids.begin(), ids.end(), std::stoul(window));
    return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

// The top-level windows that are mapped and viewable now.
inline std::vector<std::string> viewableTopLevels() {
    std::vector<std::string> found;
    std::istringstream lines(output({"xwininfo", "-root", "-children"}));
    for (std::string line; std::getline(lines, line);) {
        std::size_t hex = line.find("0x");
        if (hex == std::string::npos || line.find("Root window") != std::string::npos ||
            line.find("Parent window") != std::string::npos)
            continue;
        const std::string id = line.substr(hex, line.find(' ', hex) - hex);
        if (output({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos) found.push_back(id);
    }
    return found;
}

// Clicks at a point and waits for a top-level window that was not there
// before (a menu); it is closed again with Escape. False when none came.
inline bool clickOpensAWindowOnce(int x, int y, int button) {
    const std::vector<std::string> before = viewableTopLevels();
    output({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
    const bool opened = waitUntil(
        [&] {
            for (const std::string& w : viewableTopLevels())
                if (std::find(before.begin(), before.end(), w) == before.end()) return true;
            return false;
        },
        testenv::kHangLimit);
    output({"xdotool", "key", "Escape"});
    waitUntil([&] { return viewableTopLevels().size() <= before.size(); }, std::chrono::seconds(5));
    return opened;
}

// The same, clicking again for a while: a window manager that has just
// started, or just framed a window, may not answer the first click.
inline bool clickOpensAWindow(int x, int y, int button) {
    for (int attempt = 0; attempt < 5; ++attempt)
        if (clickOpensAWindowOnce(x, y, button)) return true;
    return false;
}

// The lines of a window's text property, as xprop shows it (a line ends at
// "\\n"); empty when the window has no such property.
inline std::vector<std::string> propertyLines(const std::string& window, const std::string& property) {
    std::string text = output({"xprop", "-id", window, property});
    std::size_t q = text.find('"');
    if (q == std::string::npos) return {};
    text = text.substr(q + 1, text.rfind('"') - q - 1);
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t nl = text.find("\\n", at);
        parts.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 2;
    }
    return parts;
}

inline pid_t windowPid(const std::string& window) {
    std::string text = output({"xprop", "-id", window, "_NET_WM_PID"});
    std::size_t eq = text.find("= ");
    return eq == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(text.c_str() + eq + 2));
}

}  // namespace owndisplay
