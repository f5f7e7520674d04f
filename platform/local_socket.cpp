/*
 * Serves and reaches a per-user Unix socket in the runtime folder. listenIn first takes the
 * instance lock of the same name, so only the lock holder binds the socket; a socket file found
 * there is treated as stale and removed. accept keeps only peers with this effective user id.
 * connectLocalSocket retries until the server is up. sendAll and receiveMessage run on
 * non-blocking sockets and wait with poll up to a deadline.
 */
#include "platform/local_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates: 0.9 ms left gives 0, so poll returns at once.
int msLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on the descriptor until the end; false on time-out.
bool waitFor(int fd, short events, Clock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, msLeft(end));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path so the zero left by memset ends it. Longer paths are
    // refused rather than cut.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    // SO_PEERCRED gives the peer's credentials from the time it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return false;
    return cred.uid == ::geteuid();
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release() leaves other at -1, so its destructor closes nothing.
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string localSocketPath(const std::string& folder, std::string_view name) {
    std::string file = instanceLockFileName(name);
    // Swaps the ".lock" ending from instanceLockFileName: "app" gives "app.sock".
    file.replace(file.size() - 5, 5, ".sock");
    return folder + "/" + file;
}

LocalServerResult LocalServer::listen(std::string_view name, int type) {
    RuntimeDirResult dir = runtimeDir();
    if (!dir.ok()) return {nullptr, dir.error};
    return listenIn(dir.path, name, type);
}

LocalServerResult LocalServer::listenIn(const std::string& folder, std::string_view name, int type) {
    if (type != SOCK_STREAM && type != SOCK_SEQPACKET) return {nullptr, "unsupported socket type"};
    InstanceLockResult lock = acquireInstanceLockIn(folder, name);
    if (lock.state == InstanceLockState::HeldByOther) return {nullptr, "another process holds the instance lock"};
    if (lock.state != InstanceLockState::Acquired) return {nullptr, lock.error};
    // A failure below lets go of a lock taken here.
    struct TakenLock {
        const std::string& folder;
        std::string_view name;
        bool release;
        // On any early return below, releases a lock this call took. A lock the process already
        // held (taken false) is left alone.
        ~TakenLock() {
            if (release) releaseInstanceLockIn(folder, name);
        }
    } taken{folder, name, lock.taken};

    const std::string path = localSocketPath(folder, name);
    sockaddr_un address{};
    if (!fillAddress(path, address)) return {nullptr, "socket path too long: " + path};

    // Holding the lock, whatever socket file is there belongs to a copy that ended.
    struct stat old {};
    // lstat, so a symbolic link at the path is removed itself and its target stays.
    if (::lstat(path.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) return {nullptr, path + " is a directory"};
        if (::unlink(path.c_str()) != 0)
            return {nullptr, "cannot remove the stale " + path + ": " + std::strerror(errno)};
    }

    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {nullptr, std::string("socket: ") + std::strerror(errno)};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {nullptr, "cannot bind " + path + ": " + std::strerror(errno)};
    struct stat made {};
    // The dev and ino noted here let the destructor delete only the file this server bound.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return {nullptr, "cannot protect " + path + ": " + std::strerror(err)};
    }
    if (::listen(fd.get(), 16) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return {nullptr, "cannot listen on " + path + ": " + std::strerror(err)};
    }
    std::unique_ptr<LocalServer> server(new LocalServer(std::move(fd), path, made.st_dev, made.st_ino));
    // The lock now lives as long as the server, and the destructor releases it.
    if (taken.release) {
        server->lockFolder_ = folder;
        server->lockName_ = std::string(name);
        taken.release = false;
    }
    return {std::move(server), {}};
}

// Deletes the socket file only when it is still the one bound here. The lock is released last, so
// whoever takes it next finds the old socket file already gone.
LocalServer::~LocalServer() {
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_) ::unlink(path_.c_str());
    fd_ = UniqueFd();
    if (!lockName_.empty()) releaseInstanceLockIn(lockFolder_, lockName_);
}

UniqueFd LocalServer::accept(std::chrono::milliseconds timeout, int wakeFd) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, msLeft(end));
        if (n < 0 && errno == EINTR) continue;
        // Returns empty on time-out, a poll error, any event on wakeFd, or no event on the
        // listening socket.
        if (n <= 0 || (wakeFd >= 0 && p[1].revents != 0) || p[0].revents == 0) return {};
        UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or similar: give the caller its turn instead of spinning.
            return {};
        }
        // A peer of another user is closed when client goes out of scope. Waiting goes on until
        // the same end time.
        if (peerIsThisUser(client.get())) return client;
    }
}

UniqueFd connectLocalSocket(const std::string& path, std::chrono::milliseconds timeout, int type) {
    if (type != SOCK_STREAM && type != SOCK_SEQPACKET) return {};
    sockaddr_un address{};
    if (!fillAddress(path, address)) return {};
    const auto end = Clock::now() + timeout;
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid()) return {};
        int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (rc == 0) return fd;
        int err = errno;
        // A full backlog: the server is busy with earlier clients.
        bool retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
        if (!retry || Clock::now() >= end) return {};
        // Sleeps at most 10 ms, and less when the end is closer.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, msLeft(end))));
    }
}

bool sendAll(int fd, std::string_view bytes) {
    // The whole send has 5 seconds. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead
    // of SIGPIPE.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, end)) continue;
        return false;
    }
    return true;
}

// Reads until the peer closes (ended), the limit is passed (tooLarge), an error occurs, or time
// runs out. With maxBytes 10 and 16 bytes arriving, the first 10 are kept and tooLarge is set.
ReceivedMessage receiveMessage(int fd, std::size_t maxBytes, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    ReceivedMessage message;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            message.ended = true;
            return message;
        }
        if (n > 0) {
            // bytes.size() never exceeds maxBytes, so room does not wrap.
            std::size_t room = maxBytes - message.bytes.size();
            if (static_cast<std::size_t>(n) > room) {
                message.bytes.append(chunk, room);
                message.tooLarge = true;
                return message;
            }
            message.bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return message;  // reset by the peer: what came is all
        // A time-out returns what has arrived so far, with both ended and tooLarge false.
        if (!waitFor(fd, POLLIN, end)) return message;
    }
}
