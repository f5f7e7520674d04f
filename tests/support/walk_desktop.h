#pragma once
// The desktop a user walks in, for the runs that start Kelvo in their own
// process: an X server with openbox (owndisplay::Desktop), trayer on the top
// edge, and a PulseAudio server with a null sink on a socket of the run's
// own that Kelvo's sound goes to; the sink's monitor recorded; the place of
// the tray icon.

#include <signal.h>
#include <sys/wait.h>

#include <QPoint>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace walkdesktop {

using namespace std::chrono_literals;

class Afternoon {
public:
    // False when a part of the desktop did not come up.
    bool start(const std::string& screen = "1366x768x24") {
        if (!desktop_.start(screen)) return false;
        // Each helper ends with this process, however it ends.
        trayer_ = testenv::startProgram({"setpriv", "--pdeathsig", "TERM", "--", "trayer", "--edge", "top", "--align",
                                         "right", "--widthtype", "request", "--height", "24", "--SetDockType", "true",
                                         "--SetPartialStrut", "true", "--expand", "false"});
        const std::string socket = (pulseDir_ / "native").string();
        setenv("PULSE_RUNTIME_PATH", pulseDir_.path().c_str(), 1);
        setenv("PULSE_STATE_PATH", pulseDir_.path().c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        pulse_ = testenv::startProgram({"setpriv", "--pdeathsig", "TERM", "--", "pulseaudio", "-n", "--daemonize=no",
                                        "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", "-L",
                                        "module-null-sink sink_name=" + sink(), "-L",
                                        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const bool sound = owndisplay::waitUntil(
            [] {
                return testenv::waitProgram(testenv::startProgram({"pactl", "info"}));
            },
            testenv::kHangLimit);
        const bool panel = owndisplay::waitUntil(
            [] {
                return !owndisplay::output({"xdotool", "search", "--classname", "^panel$"}).empty();
            },
            testenv::kHangLimit);
        return trayer_ > 0 && pulse_ > 0 && sound && panel;
    }
    // The helpers end before the X server (a member, ended after this).
    ~Afternoon() {
        owndisplay::endProcess(trayer_);
        owndisplay::endProcess(pulse_);
    }
    // The null sink Kelvo's sound goes to.
    std::string sink() const { return "afternoon"; }

private:
    owndisplay::Desktop desktop_;
    testenv::TempDir pulseDir_;
    pid_t trayer_ = 0;
    pid_t pulse_ = 0;
};

// The middle of the icon in trayer's panel; (-1, -1) while the panel has none.
inline QPoint trayIconPoint() {
    const std::string text =
        owndisplay::output({"xdotool", "search", "--classname", "^panel$", "getwindowgeometry", "--shell"});
    int x = 0, y = 0, w = 0, h = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &w);
        std::sscanf(line.c_str(), "HEIGHT=%d", &h);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return w >= 20 ? QPoint(x + w / 2, y + h / 2) : QPoint(-1, -1);
}

// What a sink's monitor hears from construction on, recorded by parec into a
// file: 16-bit stereo at 44100 Hz.
class MonitorRecording {
public:
    MonitorRecording(const std::string& sink, std::filesystem::path file) : file_(std::move(file)) {
        recorder_ = testenv::startProgram({"setpriv", "--pdeathsig", "TERM", "--", "parec", "-d", sink + ".monitor",
                                           "--raw", "--format=s16le", "--rate=44100", "--channels=2"},
                                          file_.string());
    }
    ~MonitorRecording() { stop(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // Frames recorded so far; they come at the sound server's pace.
    std::size_t frames() const {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(file_, ignored);
        return ignored ? 0 : static_cast<std::size_t>(size / 4);
    }
    void stop() {
        owndisplay::endProcess(recorder_);
        recorder_ = 0;
    }
    // The loudest sample recorded, 0 to 32768; read after stop().
    int loudest() const {
        const std::string bytes = testenv::readFile(file_);
        int peak = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                          static_cast<std::uint8_t>(bytes[i + 1]) << 8);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        return peak;
    }

private:
    std::filesystem::path file_;
    pid_t recorder_ = 0;
};

}  // namespace walkdesktop
