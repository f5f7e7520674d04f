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

// A server for this process that reports where it listens on a pipe once it
// accepts clients; ended with the object (and with this process).
class ReportingServer {
public:
    // "{fd}" in argv stands for the pipe's descriptor.
    explicit ReportingServer(std::vector<std::string> argv);
    ~ReportingServer();
    ReportingServer(const ReportingServer&) = delete;
    ReportingServer& operator=(const ReportingServer&) = delete;

    // The first line it reported ("" when it did not start within the time-out).
    const std::string& report() const { return report_; }

private:
    pid_t pid_ = 0;
    std::string report_;
};

// A session bus of this process's own; address() is for DBUS_SESSION_BUS_ADDRESS.
class SessionBus {
public:
    SessionBus();
    bool ready() const { return server_.report().rfind("unix:", 0) == 0; }
    const std::string& address() const { return server_.report(); }

private:
    ReportingServer server_;
};

// An Xvfb for this process, on a display it chose itself (-displayfd); ended
// with the object.
class XServer {
public:
    explicit XServer(const std::vector<std::string>& serverArgs = {"-screen", "0", "1280x800x24"});

    // Accepts clients (false when it did not start within the time-out).
    bool ready() const { return !name_.empty(); }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    ReportingServer server_;
    std::string name_;
};

}  // namespace testenv
