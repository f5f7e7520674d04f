/*
 * A minimal HTTP/1.1 client over loopback TCP with a deadline on every wait. Connection owns one
 * socket and a receive buffer_. read pulls chunks through fill until a whole head has arrived,
 * then a body, sized by Content-Length or running up to end of stream. Bytes past one reply stay
 * buffered for the next read, so pipelined replies come back in order. The free get uses a fresh
 * Connection for each request.
 */
#include "tests/server/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rawhttp {

using Clock = std::chrono::steady_clock;

namespace {

// Clamped at zero, because a negative poll time-out would wait forever; a passed deadline becomes
// one immediate check.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(0, left));
}

std::string lowered(std::string_view s) {
    std::string out(s);
    // The cast keeps bytes above 0x7F out of tolower's undefined negative range.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

// Offsets found in the lowered copy are valid in head because tolower keeps the length, and the
// key's leading CRLF means the status line never matches. Example: in "HTTP/1.1 200
// OK\r\nContent-Length: 5\r\n" the key matches at 15, the value starts at 32, and " 5" becomes
// "5"; trailing spaces are kept.
std::string Reply::header(std::string_view name) const {
    std::string lowerHead = lowered(head);
    std::string key = "\r\n" + lowered(name) + ":";
    std::size_t at = lowerHead.find(key);
    if (at == std::string::npos) return {};
    std::size_t begin = at + key.size();
    std::size_t end = head.find("\r\n", begin);
    std::string value = head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int startConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE; MSG_DONTWAIT
        // keeps even a blocking socket from connectTo within the deadline.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    }
    return true;
}

Connection::Connection(int port) : fd_(connectTo(port)) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::sendGet(const std::string& target, const std::string& extraHeaders) {
    return send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
}

// Appends at most one available chunk and returns true; it returns false on end of stream, a hard
// error or the deadline, so callers loop until buffer_ holds what they need.
bool Connection::fill(Clock::time_point deadline) {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    }
}

Reply Connection::read(std::chrono::milliseconds timeout, bool headOnly) {
    Reply reply;
    if (fd_ < 0) return reply;
    auto deadline = Clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) return reply;
    }
    // Example: buffer_ "HTTP/1.1 204 X\r\n\r\nNEXT" gives head "HTTP/1.1 204 X\r\n", keeping the
    // CRLF that header() needs to find a line's end, and leaves "NEXT" in buffer_.
    std::string head = buffer_.substr(0, headEnd + 2);
    buffer_.erase(0, headEnd + 4);
    Reply parsed;
    parsed.head = head;
    // The size check ensures the three status digits after "HTTP/1.x " exist for atoi at offset 9;
    // a malformed head yields status 0 with its bytes already consumed.
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return reply;
    parsed.status = std::atoi(head.c_str() + 9);
    parsed.closes = lowered(parsed.header("Connection")) == "close";
    std::string length = parsed.header("Content-Length");
    if (headOnly) return parsed;
    if (!length.empty()) {
        std::size_t n = std::stoull(length);
        while (buffer_.size() < n) {
            if (!fill(deadline)) return reply;
        }
        parsed.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
    } else {
        // Without Content-Length the body runs to end of stream or the deadline, so a chunked body
        // comes back with its chunk-size lines as sent.
        while (fill(deadline)) {
        }
        parsed.body.swap(buffer_);
        parsed.closes = true;
    }
    return parsed;
}

Reply Connection::get(const std::string& target, const std::string& extraHeaders, std::chrono::milliseconds timeout) {
    if (!sendGet(target, extraHeaders)) return {};
    return read(timeout);
}

bool Connection::closedByServer(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
        // Discarding past 1 MiB (1 << 20 bytes) bounds memory while a server keeps sending.
        if (buffer_.size() > (1u << 20)) buffer_.clear();
    }
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    // A zero return means an orderly close and any other error means a reset; an open, quiet
    // socket gives EAGAIN, hence false.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

Reply get(int port, const std::string& target, const std::string& extraHeaders, std::chrono::milliseconds timeout) {
    Connection c(port);
    // Asks the server to close after this reply; the Connection's destructor closes the socket on
    // return.
    return c.get(target, "Connection: close\r\n" + extraHeaders, timeout);
}

}  // namespace rawhttp
