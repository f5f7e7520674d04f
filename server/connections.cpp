#include "server/connections.h"

#include "server/http_routes.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr std::uint64_t kListenKey = ~std::uint64_t{0};
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0} - 1;
constexpr int kSweepIntervalMs = 200;
// How long a worker with nothing else to do waits for the next request of a
// kept-alive connection before it hands the connection back: a client that
// sends its requests one after another then costs no hand-over per request.
constexpr int kLingerMs = 2;
// Replies up to this size leave in one send.
constexpr std::size_t kSendBufferBytes = 64 * 1024;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t keyOf(int fd, std::uint32_t serial) { return (std::uint64_t{serial} << 32) | static_cast<std::uint32_t>(fd); }

// Where a request head ends in text that continues after: the "\r\n" of the
// empty line, preceded by the end of the previous line. `before` holds the
// (up to) two bytes that came before text. npos while the head goes on.
std::size_t headEnd(const char* text, std::size_t size, const std::string& before) {
    char p2 = before.size() >= 2 ? before[before.size() - 2] : '\0';
    char p1 = before.empty() ? '\0' : before.back();
    for (std::size_t i = 0; i < size; ++i) {
        char c = text[i];
        if (c == '\n' && p1 == '\r' && p2 == '\n') return i + 1;
        p2 = p1;
        p1 = c;
    }
    return std::string::npos;
}

// Whether a request head has a Transfer-Encoding or a Content-Length other than 0.
bool announcesBody(const std::string& head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\ntransfer-encoding:") != std::string::npos) return true;
    for (std::size_t at = lower.find("\ncontent-length:"); at != std::string::npos;
         at = lower.find("\ncontent-length:", at + 1)) {
        std::size_t value = lower.find_first_not_of(" \t", at + 16);
        if (value == std::string::npos || lower[value] != '0' ||
            lower.find_first_not_of("0", value) != lower.find_first_of(" \t\r\n", value)) {
            return true;
        }
    }
    return false;
}

// A buffer for peeking at request heads, one per thread, never cleared.
char* scratch(std::size_t size) {
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    if (capacity < size) {
        buffer.reset(new char[size]);
        capacity = size;
    }
    return buffer.get();
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, std::int64_t deadlineMs) {
    for (;;) {
        std::int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One connection's bytes for the worker answering it. The head is taken from
// the socket up to its end only, so that what follows (the body, or the next
// request of a kept-alive client) stays in the socket; the body is read as
// the parser asks, never past the cap; replies are gathered and sent whole.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

    void beginRequest() {
        head_.clear();
        headPos_ = 0;
        headDone_ = false;
        headComplete_ = false;
        bodyBytes_ = 0;
        bodyTooLong_ = false;
        declaredBody_ = false;
        replyHeadSeen_ = false;
        replyCloses_ = false;
        deadlineMs_ = nowMs() + limits_.headTimeoutMs;
    }

    bool broken() const { return readFailed_ || sendFailed_; }
    // The head announced a body. The parser reads bodies only for the
    // methods that take one, so what it left would be read as the next
    // request: such a connection ends after its answer.
    bool declaredBody() const { return declaredBody_; }
    bool bodyTooLong() const { return bodyTooLong_; }
    // The reply said "Connection: close".
    bool replyCloses() const { return replyCloses_; }

    bool flush() {
        std::size_t sent = 0;
        while (!sendFailed_ && sent < out_.size()) {
            ssize_t n = sendSome(out_.data() + sent, out_.size() - sent);
            if (n < 0) break;
            sent += static_cast<std::size_t>(n);
        }
        out_.clear();
        return !sendFailed_;
    }

    bool is_readable() const override {
        if (headPos_ < head_.size()) return true;
        return waitFor(fd_, POLLIN, deadlineMs_);
    }

    bool is_writable() const override { return !sendFailed_; }

    ssize_t read(char* ptr, std::size_t size) override {
        if (readFailed_ || size == 0) return -1;
        if (!headDone_) {
            if (headPos_ == head_.size() && !takeHead()) return -1;
            std::size_t n = std::min(size, head_.size() - headPos_);
            std::memcpy(ptr, head_.data() + headPos_, n);
            headPos_ += n;
            if (headPos_ == head_.size() && headComplete_) {
                headDone_ = true;
                deadlineMs_ = nowMs() + limits_.bodyTimeoutMs;
            }
            return static_cast<ssize_t>(n);
        }
        if (bodyBytes_ >= limits_.maxBodyBytes) {
            bodyTooLong_ = true;
            readFailed_ = true;
            return -1;
        }
        std::size_t want = std::min(size, limits_.maxBodyBytes - bodyBytes_);
        for (;;) {
            ssize_t n = ::recv(fd_, ptr, want, MSG_DONTWAIT);
            if (n > 0) {
                bodyBytes_ += static_cast<std::size_t>(n);
                return n;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLIN, deadlineMs_)) {
                readFailed_ = true;
                return -1;
            }
        }
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (sendFailed_) return -1;
        if (!replyHeadSeen_) {
            // The first write of a reply is its whole head.
            replyHeadSeen_ = true;
            std::string_view head(ptr, size);
            replyCloses_ = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
        }
        if (out_.size() + size <= kSendBufferBytes) {
            out_.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        if (!flush()) return -1;
        if (size <= kSendBufferBytes) {
            out_.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        return sendSome(ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(true, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // Takes the next piece of the head: up to its end, or all that came.
    bool takeHead() {
        if (head_.size() >= limits_.maxHeadBytes) {
            readFailed_ = true;
            return false;
        }
        std::size_t room = limits_.maxHeadBytes - head_.size();
        char* peeked = scratch(room);
        ssize_t n;
        for (;;) {
            n = ::recv(fd_, peeked, room, MSG_PEEK | MSG_DONTWAIT);
            if (n >= 0 || errno == EINTR) {
                if (n >= 0) break;
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLIN, deadlineMs_)) {
                readFailed_ = true;
                return false;
            }
        }
        if (n == 0) {
            readFailed_ = true;
            return false;
        }
        std::string before = head_.size() >= 2 ? head_.substr(head_.size() - 2) : head_;
        std::size_t end = headEnd(peeked, static_cast<std::size_t>(n), before);
        std::size_t take = end == std::string::npos ? static_cast<std::size_t>(n) : end;
        std::size_t at = head_.size();
        head_.resize(at + take);
        ssize_t got;
        do {
            got = ::recv(fd_, head_.data() + at, take, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(take)) {
            readFailed_ = true;
            return false;
        }
        headComplete_ = end != std::string::npos;
        if (headComplete_) declaredBody_ = announcesBody(head_);
        return true;
    }

    ssize_t sendSome(const char* data, std::size_t size) {
        for (;;) {
            ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                !waitFor(fd_, POLLOUT, nowMs() + limits_.sendTimeoutMs)) {
                sendFailed_ = true;
                return -1;
            }
        }
    }

    void addressOf(bool local, std::string& ip, int& port) const {
        Address& known = local ? local_ : remote_;
        if (!known.ip.empty()) {
            ip = known.ip;
            port = known.port;
            return;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* sa = reinterpret_cast<sockaddr*>(&address);
        if ((local ? ::getsockname(fd_, sa, &length) : ::getpeername(fd_, sa, &length)) != 0) return;
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (::getnameinfo(sa, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) ==
            0) {
            known.ip = ip = host;
            known.port = port = std::atoi(service);
        }
    }

    struct Address {
        std::string ip;
        int port = 0;
    };

    int fd_;
    const ConnectionLimits& limits_;
    mutable Address remote_, local_;  // looked up once per connection
    std::string head_;
    std::size_t headPos_ = 0;
    bool headDone_ = false;
    bool headComplete_ = false;
    std::size_t bodyBytes_ = 0;
    bool bodyTooLong_ = false;
    bool declaredBody_ = false;
    bool readFailed_ = false;
    bool sendFailed_ = false;
    bool replyHeadSeen_ = false;
    bool replyCloses_ = false;
    std::int64_t deadlineMs_ = 0;
    std::string out_;
};

// The request this worker thread is answering: the reply to a body over the
// cap says so (the parser itself only knows that reading failed).
thread_local const ConnectionStream* tAnswering = nullptr;

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits, HttpRoutes& routes) : limits_(limits), routes_(routes) {}

std::unique_ptr<ConnectionServer> ConnectionServer::create(const std::string& address, int port,
                                                           ConnectionLimits limits, HttpRoutes& routes,
                                                           std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<ConnectionServer> {
        if (error) *error = why;
        return nullptr;
    };
    std::unique_ptr<ConnectionServer> server(new ConnectionServer(limits, routes));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        return fail("cannot resolve " + address);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    server->listenFd_ = fd;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6) {
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The kernel caps the backlog at net.core.somaxconn.
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 65535) != 0) {
        return fail(std::string("cannot listen: ") + std::strerror(errno));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    server->port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    server->epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    server->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (server->epollFd_ < 0 || server->wakeFd_ < 0) return fail(std::string("epoll: ") + std::strerror(errno));
    epoll_event listenEvent{EPOLLIN, {}};
    listenEvent.data.u64 = kListenKey;
    epoll_event wakeEvent{EPOLLIN, {}};
    wakeEvent.data.u64 = kWakeKey;
    ::epoll_ctl(server->epollFd_, EPOLL_CTL_ADD, fd, &listenEvent);
    ::epoll_ctl(server->epollFd_, EPOLL_CTL_ADD, server->wakeFd_, &wakeEvent);

    // Room for every connection below the process's limit of open files,
    // with some left for the catalogue's files.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::size_t limit = files.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<std::size_t>(files.rlim_cur);
    server->maxConnections_ = limit > 128 ? limit - 64 : limit / 2;

    routes.set_keep_alive_timeout(std::max(1, limits.idleTimeoutMs / 1000));
    routes.set_keep_alive_max_count(static_cast<std::size_t>(limits.requestsPerConnection));
    routes.set_payload_max_length(limits.maxBodyBytes);
    routes.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (tAnswering && tAnswering->bodyTooLong()) {
            res.status = 413;
            res.body.clear();
            res.set_header("Connection", "close");
        }
    });
    return server;
}

ConnectionServer::~ConnectionServer() {
    stop();
    // run() may never have been called: its sockets are closed here.
    for (auto& [fd, w] : waiting_) ::close(fd);
    for (auto& [fd, serial] : ready_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ConnectionServer::stop() {
    stopping_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    // Taken once, so that no worker is between its check and its wait.
    { std::lock_guard lock(queueMutex_); }
    queueReady_.notify_all();
}

void ConnectionServer::run() {
    if (stopping_) return;
    running_ = true;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int workers = limits_.workers > 0 ? limits_.workers : static_cast<int>(std::max(8u, 2 * cores));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });

    std::vector<epoll_event> events(256);
    std::int64_t nextSweep = nowMs() + kSweepIntervalMs;
    while (!stopping_) {
        int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), kSweepIntervalMs);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n && !stopping_; ++i) {
            std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
            if (key == kListenKey) {
                acceptAll();
            } else if (key != kWakeKey) {
                onReadable(key);
            }
        }
        std::int64_t now = nowMs();
        if (now >= nextSweep) {
            closeExpired(now);
            nextSweep = now + kSweepIntervalMs;
        }
    }

    stop();
    for (auto& t : workers_) t.join();
    workers_.clear();
    // Nothing runs on the sockets any more.
    ::close(listenFd_);
    listenFd_ = -1;
    for (auto& [fd, w] : waiting_) ::close(fd);
    waiting_.clear();
    for (auto& [fd, serial] : ready_) ::close(fd);
    ready_.clear();
    running_ = false;
}

ConnectionServer::HeadState ConnectionServer::peekHead(int fd) const {
    char* buffer = scratch(limits_.maxHeadBytes);
    ssize_t n;
    do {
        n = ::recv(fd, buffer, limits_.maxHeadBytes, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? HeadState::Empty : HeadState::Closed;
    if (n == 0) return HeadState::Closed;
    // A head that fills the window is handed on as it is: the parser refuses it.
    if (static_cast<std::size_t>(n) == limits_.maxHeadBytes) return HeadState::Complete;
    return headEnd(buffer, static_cast<std::size_t>(n), {}) != std::string::npos ? HeadState::Complete
                                                                                : HeadState::Partial;
}

void ConnectionServer::acceptAll() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of files: the backlog keeps the rest
        }
        if (connections_ >= maxConnections_) {
            ::close(fd);
            continue;
        }
        ++connections_;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::uint32_t serial = nextSerial_++;
        // The request often comes with the connection: no need to wait for it.
        if (peekHead(fd) == HeadState::Complete) {
            enqueue(fd, serial);
        } else {
            wait(fd, serial, nowMs() + limits_.headTimeoutMs, false);
        }
    }
}

void ConnectionServer::wait(int fd, std::uint32_t serial, std::int64_t deadlineMs, bool idle) {
    {
        std::lock_guard lock(waitingMutex_);
        waiting_[fd] = Waiting{serial, deadlineMs, idle};
    }
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, {}};
    event.data.u64 = keyOf(fd, serial);
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
}

void ConnectionServer::onReadable(std::uint64_t key) {
    int fd = static_cast<int>(key & 0xffffffffu);
    auto serial = static_cast<std::uint32_t>(key >> 32);
    Waiting w;
    {
        std::lock_guard lock(waitingMutex_);
        auto it = waiting_.find(fd);
        if (it == waiting_.end() || it->second.serial != serial) return;
        w = it->second;
    }
    HeadState state = peekHead(fd);
    if (state == HeadState::Closed) {
        closeConnection(fd);
        return;
    }
    if (state == HeadState::Complete) {
        {
            std::lock_guard lock(waitingMutex_);
            waiting_.erase(fd);
        }
        enqueue(fd, serial);
        return;
    }
    // The first byte of the next request starts its head's clock.
    std::int64_t deadline = w.idle && state == HeadState::Partial ? nowMs() + limits_.headTimeoutMs : w.deadlineMs;
    wait(fd, serial, deadline, w.idle && state == HeadState::Empty);
}

void ConnectionServer::enqueue(int fd, std::uint32_t serial) {
    {
        std::lock_guard lock(queueMutex_);
        ready_.emplace_back(fd, serial);
        readyCount_ = ready_.size();
    }
    queueReady_.notify_one();
}

void ConnectionServer::closeExpired(std::int64_t now) {
    std::vector<int> expired;
    {
        std::lock_guard lock(waitingMutex_);
        for (const auto& [fd, w] : waiting_) {
            if (w.deadlineMs <= now) expired.push_back(fd);
        }
    }
    for (int fd : expired) closeConnection(fd);
}

void ConnectionServer::closeConnection(int fd) {
    {
        std::lock_guard lock(waitingMutex_);
        waiting_.erase(fd);
    }
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    --connections_;
}

void ConnectionServer::work() {
    for (;;) {
        std::pair<int, std::uint32_t> next;
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            next = ready_.front();
            ready_.pop_front();
            readyCount_ = ready_.size();
        }
        serve(next.first, next.second);
    }
}

void ConnectionServer::serve(int fd, std::uint32_t serial) {
    ConnectionStream stream(fd, limits_);
    for (int served = 1;; ++served) {
        stream.beginRequest();
        bool closeAfter = stopping_ || served >= limits_.requestsPerConnection;
        bool clientClosed = false;
        tAnswering = &stream;
        bool ok = routes_.answer(stream, closeAfter, clientClosed);
        tAnswering = nullptr;
        bool sent = stream.flush();
        if (!ok || !sent || clientClosed || closeAfter || stream.broken() || stream.replyCloses() ||
            stream.declaredBody()) {
            break;
        }
        HeadState state = peekHead(fd);
        if (state == HeadState::Empty && readyCount_ == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kLingerMs) > 0) state = peekHead(fd);
        }
        if (state == HeadState::Complete) continue;
        if (state == HeadState::Closed) break;
        std::int64_t now = nowMs();
        bool idle = state == HeadState::Empty;
        wait(fd, serial, now + (idle ? limits_.idleTimeoutMs : limits_.headTimeoutMs), idle);
        return;
    }
    // Closing also takes the socket out of the epoll set.
    ::close(fd);
    --connections_;
}
