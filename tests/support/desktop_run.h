#pragma once
// What the desktop tests that start themselves again for a run (on an X
// server of the run's own, going through Kelvo's start-up) share: the run's
// checks, printed as they happen and counted; a wait that keeps the run's
// events flowing; and, for the test process, the start of such a run with its
// own environment and a log of all it printed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/globals.h"
#include "app/companions/taskbar_thumbnails.h"
#include "app/main_window/main_window.h"
#include "app/program/startup.h"
#include "app/program/window_assembly.h"
#include "foundation/utilities.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace desktoprun {

// ---- inside the run -------------------------------------------------------

inline int failures = 0;

// To stdout, flushed: the test process reads the run's output back as its log.
inline void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Handles the run's events until done() holds; false once limit passed.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Kelvo's start-up in this process, up to its main window on the screen and
// the steps that follow its first frame (the last of them makes the taskbar
// buttons). beforeStart runs once the main window and its controls are made,
// before the start-up sequence.
inline void startKelvo(int argc, char** argv, const std::function<void()>& beforeStart = {}) {
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QApplication::setQuitOnLastWindowClosed(false);
    initGlobals();
    initOsVersionModule();
    mainWindow = createMainWindow();
    if (beforeStart) beforeStart();
    mainWindow->onCreated = onMainWindowCreated;
    mainWindow->load();
    waitFor([] { return mainWindow->isVisible() && taskbarThumbnails; }, std::chrono::seconds(30));
}

// ---- the test process -----------------------------------------------------

struct Run {
    std::vector<std::string> argv;
    // Variables of this process left out of the run's environment, by the
    // start of "NAME=VALUE"; then addEnv ("NAME=VALUE") is added.
    std::vector<std::string> dropEnv;
    std::vector<std::string> addEnv;
    // Gets the run's stdout and stderr.
    std::filesystem::path logFile;
    std::chrono::seconds limit{120};
    // A run that hangs past limit is then killed with everything it started.
    bool ownProcessGroup = false;
};

// Starts the run and waits for it: its exit code (128 + the signal when one
// ended it), -1 when it did not start or hung; log gets what it printed.
inline int runWithLog(const Run& run, std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        bool dropped = false;
        for (const std::string& prefix : run.dropEnv) dropped = dropped || kv.rfind(prefix, 0) == 0;
        if (!dropped) env.push_back(kv);
    }
    env.insert(env.end(), run.addEnv.begin(), run.addEnv.end());
    std::vector<std::string> argv = run.argv;
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (run.ownProcessGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + run.limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(run.ownProcessGroup ? -pid : pid, SIGKILL);
            waitpid(pid, &status, 0);
            log = testenv::readFile(run.logFile) + "\n(timed out)";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = testenv::readFile(run.logFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The test process's part of main: the tests in a private user environment,
// which is removed after them.
inline int runTests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}

}  // namespace desktoprun
