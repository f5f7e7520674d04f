/*
 * Starts programs with posix_spawnp from string vectors whose storage stays alive in local vectors
 * until the spawn returns, sets the three standard streams through file actions, and waitProgram
 * reaps the child and reports whether it exited with 0.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace testenv {

namespace {

// An empty name discards the stream into /dev/null; a named file is created or truncated with
// owner-only permissions.
void openOutput(posix_spawn_file_actions_t& actions, int fd, const std::string& file) {
    if (file.empty())
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                   const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> vars;
    // An inherited variable is dropped when env holds one of the same name, so env {"DISPLAY=:5"}
    // replaces DISPLAY instead of passing it twice.
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& added) {
            const std::size_t eq = added.find('=');
            return var.substr(0, var.find('=')) == std::string_view(added).substr(0, eq);
        });
        if (!replaced) vars.emplace_back(var);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // These pointers point into vars, which must not grow after this.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    openOutput(actions, 1, outFile);
    openOutput(actions, 2, errFile);
    pid_t pid = 0;
    // A nonzero rc means no child, and 0 is returned.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool waitProgram(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    // An interrupted wait is retried; any other failure gives false.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testenv
