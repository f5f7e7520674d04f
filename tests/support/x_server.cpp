#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/process.h"

extern char** environ;

namespace testenv {

std::vector<std::string> onPrivateXServer(const std::vector<std::string>& argv, const std::string& serverArgs,
                                          bool sessionBus) {
    std::vector<std::string> line = {"bash", KELVO_WITH_XVFB};
    if (!serverArgs.empty()) line.insert(line.end(), {"-s", serverArgs});
    if (!sessionBus) line.push_back("--no-bus");
    line.push_back("--");
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

ReportingServer::ReportingServer(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end stays open in the server only (as fd 3, without
    // close-on-exec); the server ends with this process even if it is killed.
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
    std::vector<char*> args;
    for (auto& a : argv) {
        if (auto at = a.find("{fd}"); at != std::string::npos) a = a.substr(0, at) + "3" + a.substr(at + 4);
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        pid_ = 0;
        close(fds[0]);
        return;
    }
    // The line arrives once the server accepts clients; EOF when it failed.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const int ready = poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.find('\n') != std::string::npos) report_ = line.substr(0, line.find('\n'));
}

ReportingServer::~ReportingServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitProgram(pid_);
    }
}

namespace {
std::vector<std::string> xvfbLine(const std::vector<std::string>& serverArgs) {
    // -noreset: a client connecting while the server resets after its last
    // client left would be refused.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
    return argv;
}
}  // namespace

XServer::XServer(const std::vector<std::string>& serverArgs) : server_(xvfbLine(serverArgs)) {
    const std::string& number = server_.report();
    if (!number.empty() && number.size() < 8 && number.find_first_not_of("0123456789") == std::string::npos)
        name_ = ":" + number;
}

// Listens on an abstract socket of a name of its own choosing.
SessionBus::SessionBus()
    : server_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=/tmp",
               "--print-address={fd}"}) {}

}  // namespace testenv
