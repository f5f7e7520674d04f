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

XServer::XServer(const std::vector<std::string>& serverArgs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end stays open in the server only (as fd 3, without
    // close-on-exec); the server ends with this process even if it is killed.
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "TERM", "--", "Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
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
    // The number arrives once the server accepts clients; EOF when it failed.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos) {
        const int ready = poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') number.pop_back();
    if (!number.empty() && number.size() < 8 &&
        number.find_first_not_of("0123456789") == std::string::npos)
        name_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitProgram(pid_);
    }
}

}  // namespace testenv
