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
#include "tests/support/time_limit.h"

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
    const auto until = std::chrono::steady_clock::now() + testenv::kHangLimit;
    while (!freed && std::chrono::steady_clock::now() < until) {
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

// Without a session runtime dir the shared name in /tmp may already be
// another user's (a folder, or a link to anywhere): the program then keeps
// its sockets and lock in a folder of its own in the cache, the same one for
// every copy, and leaves the stranger's entry alone.
TEST(RuntimeDir, ASharedNameTakenByAnotherUserLeavesUsAPrivatePlace) {
    testenv::TempDir dir;
    const std::string savedCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    fs::create_directory(dir / "theirs");
    const struct {
        const char* name;
        bool needsRoot;  // to give the entry away
        void (*plant)(const fs::path& shared, const fs::path& theirs);
    } cases[] = {
        {"their folder", true,
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
             ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
         }},
        {"a link to a folder", false,
         [](const fs::path& shared, const fs::path& theirs) { fs::create_directory_symlink(theirs, shared); }},
        {"a dangling link", false,
         [](const fs::path& shared, const fs::path& theirs) { fs::create_symlink(theirs / "none", shared); }},
        {"a file", false, [](const fs::path& shared, const fs::path&) { testenv::writeFile(shared, "x"); }},
    };
    const std::string ownRun = (dir / "cache" / "kelvo" / "run").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        const fs::path shared = dir / ("kelvo-" + std::string(c.name));
        c.plant(shared, dir / "theirs");
        const fs::file_status before = fs::symlink_status(shared);

        RuntimeDirResult first = runtimeDirWithout(shared.string());
        ASSERT_TRUE(first.ok()) << first.error;
        EXPECT_EQ(first.path, ownRun);
        EXPECT_EQ(runtimeDirWithout(shared.string()).path, first.path) << "a second copy finds the same place";
        struct stat st {};
        ASSERT_EQ(lstat(first.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(acquireInstanceLockIn(first.path, kId).state, InstanceLockState::Acquired);
        EXPECT_EQ(probe(first.path, kId), InstanceLockState::HeldByOther);
        EXPECT_EQ(fs::symlink_status(shared).type(), before.type()) << "the stranger's entry is left as it was";
        EXPECT_TRUE(fs::is_empty(dir / "theirs")) << "nothing is made through their link";
    }

    // A shared folder that is ours is used as before.
    const fs::path ours = dir / "kelvo-ours";
    EXPECT_EQ(runtimeDirWithout(ours.string()).path, ours.string());

    // With the cache taken too there is no place, and the answer says why.
    fs::create_directory(dir / "cache2");
    fs::create_directory_symlink(dir / "theirs", dir / "cache2" / "kelvo");
    setenv("XDG_CACHE_HOME", (dir / "cache2").c_str(), 1);
    RuntimeDirResult none = runtimeDirWithout((dir / "kelvo-a file").string());
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.error.find("kelvo-a file"), std::string::npos) << none.error;

    if (savedCache.empty()) unsetenv("XDG_CACHE_HOME");
    else setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
}

}  // namespace
