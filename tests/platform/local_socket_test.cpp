// Local sockets in a private folder: listening only under the instance lock,
// a stale socket file replaced, whole messages read after the peer closed,
// the size and time caps, and a client that waits for a server still starting.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/instance_lock.h"
#include "platform/local_socket.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Sends the bytes on a new connection and closes it.
void sendAndClose(const std::string& path, const std::string& bytes) {
    UniqueFd fd = connectLocalSocket(path, testenv::kHangLimit);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(closeOnExec(fd.get()));
    EXPECT_TRUE(sendAll(fd.get(), bytes));
}

// Another process holding an instance lock, until end() or the object goes.
class LockHolder {
public:
    // True once the other process holds the lock of that name.
    bool start(const std::filesystem::path& dir, const char* name) {
        if (pipe(ready_) != 0) return false;
        child_ = fork();
        if (child_ == 0) {
            char c = acquireInstanceLockIn(dir, name).state == InstanceLockState::Acquired ? '1' : '0';
            (void)!write(ready_[1], &c, 1);
            pause();
            _exit(0);
        }
        char c = 0;
        return child_ > 0 && read(ready_[0], &c, 1) == 1 && c == '1';
    }
    void end() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = 0;
        }
        for (int& fd : ready_)
            if (fd >= 0) close(std::exchange(fd, -1));
    }
    ~LockHolder() { end(); }

private:
    pid_t child_ = 0;
    int ready_[2] = {-1, -1};
};

TEST(LocalSocket, ListensPrivatelyAndReadsAWholeMessageAfterThePeerClosed) {
    testenv::TempDir dir;
    LocalServerResult made = LocalServer::listenIn(dir.path(), "Kel|A");
    ASSERT_TRUE(made.server) << made.error;
    EXPECT_EQ(made.server->path(), dir.path().string() + "/Kel_A.sock");
    struct stat st {};
    ASSERT_EQ(lstat(made.server->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Written and closed before the server even accepts: still read whole.
    const std::string big(30000, 'x');
    sendAndClose(made.server->path(), big);
    UniqueFd peer = made.server->accept(testenv::kHangLimit);
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(closeOnExec(peer.get()));
    ReceivedMessage got = receiveMessage(peer.get(), 64 * 1024, testenv::kHangLimit);
    EXPECT_TRUE(got.ended);
    EXPECT_FALSE(got.tooLarge);
    EXPECT_EQ(got.bytes, big);

    // The server removes its socket file when it goes.
    const std::string path = made.server->path();
    made.server.reset();
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

// The wait for a client ends at once when the wake descriptor is readable,
// and a client that is there is still taken while it is not.
TEST(LocalSocket, AWakeDescriptorEndsTheWaitForAClient) {
    testenv::TempDir dir;
    LocalServerResult made = LocalServer::listenIn(dir.path(), "wake");
    ASSERT_TRUE(made.server) << made.error;
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    sendAndClose(made.server->path(), "hello");
    EXPECT_TRUE(made.server->accept(testenv::kHangLimit, wake[0]).valid());

    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    const auto start = steady_clock::now();
    EXPECT_FALSE(made.server->accept(60s, wake[0]).valid());
    EXPECT_LT(steady_clock::now() - start, 30s);
    ::close(wake[0]);
    ::close(wake[1]);
}

TEST(LocalSocket, AStaleSocketFileIsReplaced) {
    testenv::TempDir dir;
    const std::string path = localSocketPath(dir.path(), "stale");
    {
        // A socket bound and closed without removing its file, as a killed copy leaves it.
        UniqueFd old(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(old.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    EXPECT_FALSE(connectLocalSocket(path, 50ms).valid()) << "nobody listens on the stale file";
    LocalServerResult made = LocalServer::listenIn(dir.path(), "stale");
    ASSERT_TRUE(made.server) << made.error;
    sendAndClose(path, "hello");
    UniqueFd peer = made.server->accept(testenv::kHangLimit);
    ASSERT_TRUE(peer.valid());
    EXPECT_EQ(receiveMessage(peer.get(), 100, testenv::kHangLimit).bytes, "hello");
}

TEST(LocalSocket, NoServerWhileAnotherProcessHoldsTheLock) {
    testenv::TempDir dir;
    LockHolder holder;
    ASSERT_TRUE(holder.start(dir.path(), "busy"));
    LocalServerResult made = LocalServer::listenIn(dir.path(), "busy");
    EXPECT_FALSE(made.server);
    EXPECT_FALSE(made.error.empty());
    holder.end();
    // With the holder gone the lock and the socket are ours.
    made = LocalServer::listenIn(dir.path(), "busy");
    EXPECT_TRUE(made.server) << made.error;
}

// A packet channel keeps each write apart however late the reader comes;
// only a client of the same type connects to it.
TEST(LocalSocket, APacketServerKeepsEachWriteOneMessage) {
    testenv::TempDir dir;
    LocalServerResult made = LocalServer::listenIn(dir.path(), "packets", SOCK_SEQPACKET);
    ASSERT_TRUE(made.server) << made.error;
    EXPECT_FALSE(connectLocalSocket(made.server->path(), 200ms).valid()) << "a stream client is refused";
    UniqueFd client = connectLocalSocket(made.server->path(), testenv::kHangLimit, SOCK_SEQPACKET);
    ASSERT_TRUE(client.valid());
    EXPECT_TRUE(closeOnExec(client.get()));
    UniqueFd peer = made.server->accept(testenv::kHangLimit);
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(closeOnExec(peer.get()));
    for (const char* message : {"[XUpdateX](X1X)a", "[XUpdateX](X2X)b", "c"})
        ASSERT_TRUE(sendAll(client.get(), message));
    for (const char* message : {"[XUpdateX](X1X)a", "[XUpdateX](X2X)b", "c"}) {
        char buf[256];
        const ssize_t n = recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), message);
    }
    EXPECT_FALSE(LocalServer::listenIn(dir.path(), "odd", SOCK_DGRAM).server) << "only streams and packets";
}

TEST(LocalSocket, ReadsStopAtTheCapAndAtTheTimeLimit) {
    testenv::TempDir dir;
    LocalServerResult made = LocalServer::listenIn(dir.path(), "caps");
    ASSERT_TRUE(made.server) << made.error;

    // More than the cap: stops there, marked too large.
    std::thread big([&] {
        UniqueFd fd = connectLocalSocket(made.server->path(), testenv::kHangLimit);
        if (fd.valid()) sendAll(fd.get(), std::string(1 << 20, 'y'));
    });
    UniqueFd peer = made.server->accept(testenv::kHangLimit);
    ASSERT_TRUE(peer.valid());
    ReceivedMessage got = receiveMessage(peer.get(), 1000, testenv::kHangLimit);
    EXPECT_TRUE(got.tooLarge);
    EXPECT_EQ(got.bytes.size(), 1000u);
    peer = UniqueFd();
    big.join();

    // A peer that never closes: what came by the time limit.
    UniqueFd open = connectLocalSocket(made.server->path(), testenv::kHangLimit);
    ASSERT_TRUE(open.valid());
    ASSERT_TRUE(sendAll(open.get(), "partial"));
    peer = made.server->accept(testenv::kHangLimit);
    ASSERT_TRUE(peer.valid());
    auto t0 = steady_clock::now();
    got = receiveMessage(peer.get(), 1000, 300ms);
    auto took = steady_clock::now() - t0;
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.bytes, "partial");
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, testenv::kHangLimit / 3);
}

TEST(LocalSocket, AClientWaitsForAServerStillStartingAndGivesUpAfterItsTime) {
    testenv::TempDir dir;
    const std::string path = localSocketPath(dir.path(), "late");
    auto t0 = steady_clock::now();
    EXPECT_FALSE(connectLocalSocket(path, 200ms).valid());
    EXPECT_GE(steady_clock::now() - t0, 190ms);

    std::unique_ptr<LocalServer> server;
    std::thread starter([&] {
        std::this_thread::sleep_for(150ms);
        server = LocalServer::listenIn(dir.path(), "late").server;
    });
    UniqueFd fd = connectLocalSocket(path, testenv::kHangLimit);
    starter.join();
    ASSERT_TRUE(server);
    EXPECT_TRUE(fd.valid());
}


// What a server leaves in its folder once it is gone, by who held the lock.
TEST(LocalSocket, AServerLeavesNoFilesBehindButKeepsALockHeldBefore) {
    testenv::TempDir dir;
    struct Case {
        const char* name;
        bool lockedBefore;
    };
    for (Case c : {Case{"KelMusicPerchlet_7", false}, Case{"kelvo-main", true}}) {
        SCOPED_TRACE(c.name);
        const std::string lockPath = dir.path().string() + "/" + instanceLockFileName(c.name);
        if (c.lockedBefore) {
            ASSERT_EQ(acquireInstanceLockIn(dir.path(), c.name).state, InstanceLockState::Acquired);
        }
        {
            LocalServerResult made = LocalServer::listenIn(dir.path(), c.name);
            ASSERT_TRUE(made.server) << made.error;
            EXPECT_EQ(access(lockPath.c_str(), F_OK), 0);
        }
        EXPECT_NE(access(localSocketPath(dir.path(), c.name).c_str(), F_OK), 0);
        EXPECT_EQ(access(lockPath.c_str(), F_OK) == 0, c.lockedBefore);
        if (!c.lockedBefore) {
            // Let go for real: another process can take the name again.
            pid_t child = fork();
            if (child == 0)
                _exit(acquireInstanceLockIn(dir.path(), c.name).state == InstanceLockState::Acquired ? 0 : 1);
            int status = -1;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

TEST(LocalSocket, StaleLockFilesGoButHeldOnesStay) {
    testenv::TempDir dir;
    // Left by killed copies: files nobody locks.
    for (const char* stale : {"KelMusicPerchlet_1.lock", "KelMusicPerchlet_999.lock"}) {
        int fd = open((dir.path().string() + "/" + stale).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // Held by a live copy: another process and this one.
    LockHolder holder;
    ASSERT_TRUE(holder.start(dir.path(), "KelMusicPerchlet_2"));
    ASSERT_EQ(acquireInstanceLockIn(dir.path(), "KelMusicPerchlet_3").state, InstanceLockState::Acquired);
    int other = open((dir.path().string() + "/other.lock").c_str(), O_CREAT | O_WRONLY, 0600);
    close(other);

    removeStaleInstanceLocksIn(dir.path(), "KelMusicPerchlet_");
    auto exists = [&](const char* name) { return access((dir.path().string() + "/" + name).c_str(), F_OK) == 0; };
    EXPECT_FALSE(exists("KelMusicPerchlet_1.lock"));
    EXPECT_FALSE(exists("KelMusicPerchlet_999.lock"));
    EXPECT_TRUE(exists("KelMusicPerchlet_2.lock"));
    EXPECT_TRUE(exists("KelMusicPerchlet_3.lock"));
    EXPECT_TRUE(exists("other.lock"));
}

}  // namespace
