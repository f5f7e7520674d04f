#pragma once
// Local sockets in the per-user runtime folder: the channel a running
// program listens on and a later copy (or another local program of the same
// user) writes one message to.
//
// A server listens only while its process holds the instance lock of the same
// name, so a stale socket file left by a killed copy can be removed safely
// before binding: no live server can own it. Every connection is checked with
// SO_PEERCRED and refused unless the peer runs as this user. All descriptors
// are close-on-exec.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

// An owned descriptor, closed when it goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// The socket file of a name in a folder: the name made safe the way the
// instance lock's file name is, with ".sock" in place of ".lock".
std::string localSocketPath(const std::string& folder, std::string_view name);

class LocalServer;

struct LocalServerResult {
    std::unique_ptr<LocalServer> server;  // null on failure
    std::string error;
};

class LocalServer {
public:
    // Listens on the socket of the name in the runtime folder; takes (or
    // already holds) the instance lock of the same name first, and fails when
    // another process holds it. The type is SOCK_STREAM, or SOCK_SEQPACKET
    // for a channel whose every write must reach the reader as one message.
    static LocalServerResult listen(std::string_view name, int type = SOCK_STREAM);
    // The same in a given folder (tests).
    static LocalServerResult listenIn(const std::string& folder, std::string_view name, int type = SOCK_STREAM);

    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // The next connection of a peer of this user, waiting up to the time-out;
    // an invalid descriptor when none came. Peers of another user are closed
    // unread and the wait goes on.
    // A readable wakeFd (an eventfd, say) ends the wait at once, as a time-out.
    UniqueFd accept(std::chrono::milliseconds timeout, int wakeFd = -1);

    const std::string& path() const { return path_; }

private:
    LocalServer(UniqueFd fd, std::string path, dev_t dev, ino_t ino)
        : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

    UniqueFd fd_;
    std::string path_;
    // The socket file this server made; removed at the end only while it is still that file.
    dev_t dev_;
    ino_t ino_;
    // The instance lock this server took for itself, let go (and its file
    // removed) with the server; a lock the process held before stays.
    std::string lockFolder_;
    std::string lockName_;
};

// Connects to a socket file, trying again while it is missing or refuses
// (a server still starting, or busy) until the time-out. Invalid on failure,
// also when the server's socket is of another type.
UniqueFd connectLocalSocket(const std::string& path, std::chrono::milliseconds timeout, int type = SOCK_STREAM);

// Writes every byte, waiting while the peer's buffer is full (5 s in all);
// never raises SIGPIPE. False when the peer went away, an error occurred or
// the time ran out.
bool sendAll(int fd, std::string_view bytes);

struct ReceivedMessage {
    std::string bytes;
    bool ended = false;     // the peer closed its end: the message is whole
    bool tooLarge = false;  // more than the cap arrived; bytes holds the cap's worth
};

// Reads a connection to its end: until the peer closes, more than maxBytes
// arrive, or the time limit (from the call) runs out, whichever comes first.
ReceivedMessage receiveMessage(int fd, std::size_t maxBytes, std::chrono::milliseconds limit);
