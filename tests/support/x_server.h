#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testenv {

// The command line that runs argv on an X server of its own with a session
// bus of its own (scripts/with_xvfb.sh): the server picks a display no other
// process holds, so tests started together never share one. serverArgs go to
// Xvfb ("-screen 0 1280x800x24" when empty); without a bus,
// DBUS_SESSION_BUS_ADDRESS names none.
std::vector<std::string> onPrivateXServer(const std::vector<std::string>& argv, const std::string& serverArgs = "",
                                          bool sessionBus = true);

// An Xvfb for this process, on a display it chose itself (-displayfd); ended
// with the object.
class XServer {
public:
    explicit XServer(const std::vector<std::string>& serverArgs = {"-screen", "0", "1280x800x24"});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Accepts clients (false when it did not start within the time-out).
    bool ready() const { return !name_.empty(); }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = 0;
    std::string name_;
};

}  // namespace testenv
