#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process that takes the lock, reports its state through a pipe and
// then either waits to be killed or replaces itself with `sleep` (exec).
struct LockHolder {
    pid_t pid = -1;
    InstanceLockState state = InstanceLockState::Unavailable;

    static LockHolder start(const std::string& folder, const std::string& id, bool execAfter) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        LockHolder h;
        h.pid = fork();
        if (h.pid == 0) {
            close(fds[0]);
            auto r = acquireInstanceLockIn(folder, id);
            char c = static_cast<char>(r.state);
            if (write(fds[1], &c, 1) != 1) _exit(3);
            close(fds[1]);
            if (execAfter) {
                execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                _exit(4);
            }
            for (;;) pause();
        }
        close(fds[1]);
        char c = 0;
        if (read(fds[0], &c, 1) == 1) h.state = static_cast<InstanceLockState>(c);
        close(fds[0]);
        return h;
    }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~LockHolder() { kill(); }
};

// The state a fresh, unrelated program sees: util-linux `flock -n` on the same
// file (exit 0 = it could lock, 1 = held). Running it through exec also drops
// anything this test process holds, as a real second copy would.
InstanceLockState probe(const std::string& folder, const std::string& id) {
    std::string file = folder + "/" + instanceLockFileName(id);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("flock", "flock", "-n", "-E", "1", file.c_str(), "true", static_cast<char*>(nullptr));
        _exit(9);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return InstanceLockState::Unavailable;
    if (WEXITSTATUS(status) == 0) return InstanceLockState::Acquired;
    if (WEXITSTATUS(status) == 1) return InstanceLockState::HeldByOther;
    return InstanceLockState::Unavailable;
}

const std::string kId = "Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426";

TEST(InstanceLock, SecondProcessSeesTheLockAndKilledHolderLeavesNone) {
    testenv::TempDir dir;
    LockHolder first = LockHolder::start(dir.path().string(), kId, false);
    ASSERT_EQ(first.state, InstanceLockState::Acquired);
    EXPECT_EQ(probe(dir.path().string(), kId), InstanceLockState::HeldByOther);
    LockHolder other = LockHolder::start(dir.path().string(), "Kel_Music|ED62C6C1-1E38-3345-9307-573732FD2F6D", false);
    EXPECT_EQ(other.state, InstanceLockState::Acquired) << "another id is another lock";
    LockHolder second = LockHolder::start(dir.path().string(), kId, false);
    EXPECT_EQ(second.state, InstanceLockState::HeldByOther);
    first.kill();
    EXPECT_EQ(probe(dir.path().string(), kId), InstanceLockState::Acquired);
}

TEST(InstanceLock, ExecutedChildDoesNotInheritTheLock) {
    testenv::TempDir dir;
    // The holder execs `sleep`: the descriptor is close-on-exec, so the lock is gone
    // although the same process lives on.
    LockHolder holder = LockHolder::start(dir.path().string(), kId, true);
    ASSERT_EQ(holder.state, InstanceLockState::Acquired);
    bool freed = false;
    for (int i = 0; i < 200 && !freed; ++i) {
        freed = probe(dir.path().string(), kId) == InstanceLockState::Acquired;
        if (!freed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(freed);
    EXPECT_EQ(waitpid(holder.pid, nullptr, WNOHANG), 0) << "the exec'd process still runs";
}

TEST(InstanceLock, SameProcessAskingAgainKeepsItsLock) {
    testenv::TempDir dir;
    EXPECT_EQ(acquireInstanceLockIn(dir.path().string(), "again").state, InstanceLockState::Acquired);
    EXPECT_EQ(acquireInstanceLockIn(dir.path().string(), "again").state, InstanceLockState::Acquired);
    EXPECT_EQ(probe(dir.path().string(), "again"), InstanceLockState::HeldByOther);
}

TEST(InstanceLock, FileNamesKeepOnlySafeCharacters) {
    EXPECT_EQ(instanceLockFileName(kId), "Kel_Music_8ACC4838-470A-791D-5C22-D39EFE7A3426.lock");
    EXPECT_EQ(instanceLockFileName("../x/y"), ".._x_y.lock");
    EXPECT_EQ(instanceLockFileName("歌"), "___.lock");
}

TEST(InstanceLock, UnusableFolderIsReportedNotTreatedAsHeld) {
    testenv::TempDir dir;
    auto r = acquireInstanceLockIn((dir.path() / "missing").string(), kId);
    EXPECT_EQ(r.state, InstanceLockState::Unavailable);
    EXPECT_FALSE(r.error.empty());
}

TEST(RuntimeDir, UsesXdgRuntimeDirAndMakesItPrivate) {
    auto r = runtimeDir();
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, std::string(getenv("XDG_RUNTIME_DIR")) + "/kelvo");
    struct stat st {};
    ASSERT_EQ(stat(r.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RuntimeDir, RefusesWhatIsNotAPrivateDirectoryOfOurs) {
    testenv::TempDir dir;
    // A folder someone left open is tightened; a file or a symlink is refused.
    fs::path open = dir / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    auto tightened = ensurePrivateDir(open.string());
    ASSERT_TRUE(tightened.ok()) << tightened.error;
    EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);

    testenv::writeFile(dir / "file", "x");
    EXPECT_FALSE(ensurePrivateDir((dir / "file").string()).ok());

    fs::create_directory_symlink(open, dir / "link");
    EXPECT_FALSE(ensurePrivateDir((dir / "link").string()).ok());
}

TEST(RuntimeDir, FallsBackToATmpFolderNamedByUid) {
    std::string saved = getenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    auto r = runtimeDir();
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, "/tmp/kelvo-" + std::to_string(geteuid()));
}

}  // namespace
