#include "tests/online/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testpeer {

// Loops until every byte is written, because send may take only part of the buffer. MSG_NOSIGNAL
// turns a write to a closed client into a false result instead of a SIGPIPE.
bool Exchange::send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Exchange::pause(std::chrono::milliseconds ms) const { return peer->pause(ms); }

RawPeer::RawPeer(Responder responder) : responder_(std::move(responder)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname reads it back for url().
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after the socket is listening and port_ is set.
    thread_ = std::thread([this] { serve(); });
}

RawPeer::~RawPeer() {
    {
        // stopping_ is set under the mutex so that a pause about to wait on cv_ cannot miss the
        // notify between checking its predicate and sleeping.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // join waits both for serve, which notices stopping_ within its 100 ms poll, and for any
    // responder still running. The listening socket is closed only after that.
    thread_.join();
    ::close(listenFd_);
}

std::string RawPeer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<Exchange> RawPeer::exchanges() {
    std::lock_guard guard(mutex_);
    return exchanges_;
}

std::string RawPeer::lastRequest() {
    std::lock_guard guard(mutex_);
    return exchanges_.empty() ? std::string() : exchanges_.back().request;
}

bool RawPeer::pause(std::chrono::milliseconds ms) {
    std::unique_lock lock(mutex_);
    // Returns true when the whole time passed and false as soon as the peer is stopping. The
    // predicate also absorbs spurious wake-ups.
    return !cv_.wait_for(lock, ms, [&] { return stopping_.load(); });
}

void RawPeer::serve() {
    for (;;) {
        pollfd pfd{listenFd_, POLLIN, 0};
        // The 100 ms poll bounds how long the loop takes to notice stopping_.
        int pr = ::poll(&pfd, 1, 100);
        if (stopping_) return;
        if (pr <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        connections_.fetch_add(1);
        Exchange ex{this, fd, {}, {}, {}};
        // Read the head, then as many body bytes as Content-Length says.
        std::string data;
        char buf[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t want = 0;
        // Each request gets at most 5 seconds to arrive; a slow or silent client is recorded with
        // whatever bytes came.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd cp{fd, POLLIN, 0};
            if (::poll(&cp, 1, 50) <= 0) {
                if (stopping_) break;
                continue;
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    std::string lower;
                    for (char c : data.substr(0, headEnd)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // Names are matched on a lower-cased copy of the head, and the leading CRLF
                    // keeps the request line from matching. strtoul starts 17 characters on, past
                    // "\r\ncontent-length:", and skips any blank before the digits.
                    std::size_t cl = lower.find("\r\ncontent-length:");
                    if (cl != std::string::npos) want = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
                }
            }
            // The read ends once the head and want body bytes are in. For example, a blank line at
            // offset 100 with Content-Length 3 needs 107 bytes. Without Content-Length, want stays
            // 0 and the head alone is enough.
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
        }
        ex.request = data;
        if (headEnd != std::string::npos) {
            // head keeps the CRLF that ends its last header line but not the blank line. body is
            // everything after the blank line, including any bytes beyond Content-Length.
            ex.head = data.substr(0, headEnd + 2);
            ex.body = data.substr(headEnd + 4);
        }
        {
            std::lock_guard guard(mutex_);
            // The exchange is recorded before the responder runs, so a test sees the request even
            // when the responder sends nothing.
            exchanges_.push_back(ex);
        }
        // After the responder returns, the write side is shut and the socket closed, so a client
        // reading to end of stream sees the reply end there. Connections are served one after
        // another, so a responder that pauses holds back later clients.
        if (responder_) responder_(ex);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

// Each line in extraHeaders must end with CRLF, because the final CRLF here only adds the blank
// line.
std::string reply(const std::string& status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

std::string requestLineOf(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Scanning starts after the request line and stops at the last CRLF, so it relies on head ending
// in CRLF as serve stores it. Empty lines, and lines starting with exactly "Host:", are skipped.
std::vector<std::string> headerLinesOf(const std::string& head) {
    std::vector<std::string> lines;
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        std::size_t next = head.find("\r\n", pos + 2);
        if (next == std::string::npos) break;
        std::string line = head.substr(pos + 2, next - pos - 2);
        if (!line.empty() && line.rfind("Host:", 0) != 0) lines.push_back(line);
        pos = next;
    }
    return lines;
}

}  // namespace testpeer
