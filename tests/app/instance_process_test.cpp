// Two real kelvo processes: the second ends with 0 at once, the first keeps
// running, and a killed first copy leaves no lock behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <functional>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/settings.h"
#include "platform/instance_lock.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"
#include "tests/online/update_server.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The update server every copy asks at start-up: it finds itself current,
// so no notice holds the command pipe back.
const updatetest::UpdateServer& currentVersionUpdateServer() {
    static auto* server = new updatetest::UpdateServer(updatetest::newVersionManifest("2.5.4.1"), "x", std::nullopt);
    return *server;
}

struct Kelvo {
    pid_t pid = -1;

    // Started with the arguments, in the folder when one is given, with
    // the environment entries added.
    static Kelvo start(const std::vector<std::string>& args = {}, const std::string& folder = {},
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
        Kelvo k;
        const std::string updateBase = currentVersionUpdateServer().base();
        k.pid = fork();
        if (k.pid == 0) {
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            setenv("KELVO_UPDATE_BASE", updateBase.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(KELVO_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KELVO_BINARY, argv.data());
            _exit(127);
        }
        return k;
    }
    // The exit code when it ended within the time, else -1.
    int waitExit(milliseconds limit) {
        auto end = steady_clock::now() + limit;
        while (steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void kill9() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Kelvo() { kill9(); }
};

// The pid holding Kelvo's instance lock, 0 for none. Read from /proc/locks, so
// looking never takes the lock (a probe that took it, however briefly, would
// make a copy starting at that moment think it is the second).
pid_t lockHolder() {
    std::string file = runtimeDir().path + "/" + instanceLockFileName("Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426");
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(locks, line)) {
        if (line.find("FLOCK") == std::string::npos || line.find(inode) == std::string::npos) continue;
        std::istringstream in(line);
        std::string id, kind, mode, access;
        long pid = 0;
        in >> id >> kind >> mode >> access >> pid;
        if (kind == "->") continue;  // a waiter, not the holder
        return static_cast<pid_t>(pid);
    }
    return 0;
}
bool lockHeld() { return lockHolder() != 0; }

bool waitUntil(const std::function<bool()>& cond, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

class TwoCopies : public ::testing::Test {
protected:
    void SetUp() override { writeSetting("eula", "1.3"); }
};

TEST_F(TwoCopies, SecondEndsWithZeroAndTheFirstKeepsRunning) {
    Kelvo first = Kelvo::start();
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == first.pid; }, testenv::kHangLimit))
        << "the first copy never took the lock; it " << (first.running() ? "still runs" : "ended");
    // The second copy ends by itself, at once; the bound only keeps a hang
    // from holding the suite (a loaded machine takes seconds to load Qt).
    Kelvo second = Kelvo::start();
    EXPECT_EQ(second.waitExit(30s), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(lockHolder(), first.pid);
}

TEST_F(TwoCopies, AKilledFirstCopyLeavesNoLock) {
    Kelvo first = Kelvo::start();
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == first.pid; }, testenv::kHangLimit));
    first.kill9();
    EXPECT_FALSE(lockHeld());
    Kelvo next = Kelvo::start();
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == next.pid; }, testenv::kHangLimit))
        << "a new copy starts as the first";
    EXPECT_EQ(next.waitExit(500ms), -1) << "and keeps running";
}

TEST_F(TwoCopies, WithoutTheAgreementTheProgramWaitsAndTakesNoLock) {
    writeSetting("eula", "1.30");
    Kelvo k = Kelvo::start();
    EXPECT_EQ(k.waitExit(1500ms), -1) << "the agreement window keeps it open";
    EXPECT_FALSE(lockHeld()) << "nothing after the agreement gate ran";
}

// A second copy started with a file in its own folder hands the file to the
// running copy and ends with 0; the running copy plays it: the song is what
// PlayInfo names, and its samples reach SDL's disk output.
TEST_F(TwoCopies, ASecondCopyWithAFileMakesTheRunningCopyPlayIt) {
    testenv::TempDir dir;
    ASSERT_TRUE(audiofix::makeTone(dir / "Kelvo Tester - Piped Tone.flac", 3.0));
    const std::string output = (dir / "out.raw").string();
    Kelvo first = Kelvo::start({}, {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", output}});
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == first.pid; }, testenv::kHangLimit));
    // Its pipe opens once the window is up; the second copy waits only 2 s.
    const std::string socket = localSocketPath(runtimeDir().path, "Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426");
    ASSERT_TRUE(waitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, testenv::kHangLimit));

    Kelvo second = Kelvo::start({"Kelvo Tester - Piped Tone.flac"}, dir.path().string());
    EXPECT_EQ(second.waitExit(10s), 0);
    EXPECT_TRUE(waitUntil([] {
        return readRegistryText(kProgramKey, "PlayInfo") ==
               "[KelPlayInfo][TITLE/Piped Tone/TITLE][SUBTITLE/Kelvo Tester/SUBTITLE]";
    }, testenv::kHangLimit)) << readRegistryText(kProgramKey, "PlayInfo");
    auto heard = [&] {
        std::string samples = testenv::readFile(output);
        return samples.find_first_not_of('\0') != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(heard, testenv::kHangLimit)) << "no sound in " << output;
    EXPECT_TRUE(first.running());
}

// A running copy that cannot take the file: it holds the lock, but its pipe
// accepts nothing and its backlog is full (a modal dialog holds its window).
// The second copy gives up after its wait, says so and ends with an error.
TEST_F(TwoCopies, ASecondCopyWhoseFileIsNotTakenEndsWithAnError) {
    testenv::TempDir dir;
    const std::string id = "Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t busy = fork();
    if (busy == 0) {
        close(ready[0]);
        const std::string folder = runtimeDir().path;
        if (acquireInstanceLockIn(folder, id).state != InstanceLockState::Acquired) _exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", localSocketPath(folder, id).c_str());
        ::unlink(address.sun_path);
        int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 0) != 0)
            _exit(3);
        for (;;) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        }
        if (write(ready[1], "r", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    const bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    Kelvo holder;
    holder.pid = busy;  // killed with the test
    ASSERT_TRUE(started) << "the busy first copy could not start";

    Kelvo second = Kelvo::start({"a.flac"}, dir.path().string());
    EXPECT_EQ(second.waitExit(30s), 1);
}

// Logout and service managers end Kelvo with SIGTERM, a terminal with SIGINT:
// either ends it with 0 through the exit routine, keeping the play position
// as the exit button does, and releases the lock.
class EndedBySignal : public TwoCopies, public ::testing::WithParamInterface<int> {};

TEST_P(EndedBySignal, EndsWithZeroAndKeepsThePlayPosition) {
    testenv::TempDir dir;
    ASSERT_TRUE(audiofix::makeTone(dir / "Kelvo Tester - Signal Tone.flac", 20.0));
    const std::string output = (dir / "out.raw").string();
    writeSetting("lastPlayPosition", "-7");
    Kelvo k = Kelvo::start({"Kelvo Tester - Signal Tone.flac"}, dir.path().string(),
                           {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", output}});
    // Played for a second (float stereo at 44100 Hz): the position heard is
    // past 0 by then, however late the signal is handled.
    auto playedASecond = [&] {
        std::string samples = testenv::readFile(output);
        const std::size_t first = samples.find_first_not_of('\0');
        return first != std::string::npos && samples.size() - first > 44100 * 8;
    };
    ASSERT_TRUE(waitUntil(playedASecond, testenv::kHangLimit)) << "no sound in " << output;
    ASSERT_EQ(::kill(k.pid, GetParam()), 0);
    EXPECT_EQ(k.waitExit(10s), 0);
    EXPECT_GT(std::atoi(readSetting("lastPlayPosition", "-7").c_str()), 0) << readSetting("lastPlayPosition", "");
    EXPECT_FALSE(lockHeld());
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, EndedBySignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == SIGTERM ? "Term" : "Int"; });

}  // namespace
