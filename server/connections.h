#pragma once
// The connections of kelvo-api-server. One thread waits on every socket
// (epoll) until a whole request head has arrived, and only then hands the
// connection to a worker, which reads the head (and a body, if any) and
// answers through the routes of an httplib::Server. A slow or idle client
// therefore holds no worker: only time-outs end it. A kept-alive connection
// goes back to the waiting thread after each answer.
//
// cpp-httplib's own accept loop gives each connection a worker from accept to
// close (eight of them), reads with a time-out per byte rather than per head,
// listens with a backlog of 5 and caps no chunked body; only its request
// parsing, routing and reply writing are used here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct ConnectionLimits {
    int headTimeoutMs = 10000;  // a request head must arrive whole within this
    int bodyTimeoutMs = 10000;  // reading one request's body
    int sendTimeoutMs = 10000;  // waiting for a client to take more of a reply
    int idleTimeoutMs = 5000;   // a kept-alive connection without a request
    int workers = 0;            // 0: twice the cores, at least 8
    int requestsPerConnection = 1000;
    std::size_t maxBodyBytes = 64 * 1024;  // however the body is framed
    std::size_t maxHeadBytes = 32 * 1024;
};

class HttpRoutes;

class ConnectionServer {
public:
    // Listens on address:port (port 0: any free port); null with a reason
    // when that fails. The backlog is the system's largest.
    static std::unique_ptr<ConnectionServer> create(const std::string& address, int port, ConnectionLimits limits,
                                                    HttpRoutes& routes, std::string* error);
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    int port() const { return port_; }
    // Serves until stop(); blocking. Returns at once after a stop().
    void run();
    // From any thread, also before run() or after it returned.
    void stop();
    bool running() const { return running_; }

private:
    ConnectionServer(ConnectionLimits limits, HttpRoutes& routes);

    enum class HeadState { Complete, Partial, Empty, Closed };
    // What the socket holds now, without taking it.
    HeadState peekHead(int fd) const;

    void acceptAll();
    void onReadable(std::uint64_t key);
    void closeExpired(std::int64_t nowMs);
    // Puts a connection back under the waiting thread's watch.
    void wait(int fd, std::uint32_t serial, std::int64_t deadlineMs, bool idle);
    void closeConnection(int fd);
    // Hands a connection with a whole head to the workers.
    void enqueue(int fd, std::uint32_t serial);
    void work();
    void serve(int fd, std::uint32_t serial);

    ConnectionLimits limits_;
    HttpRoutes& routes_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::size_t maxConnections_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> nextSerial_{1};

    struct Waiting {
        std::uint32_t serial = 0;
        std::int64_t deadlineMs = 0;
        bool idle = false;  // kept alive, no byte of the next request yet
    };
    // Connections waiting for a request head, by socket; guarded by
    // waitingMutex_ (workers add, the waiting thread takes and expires).
    std::mutex waitingMutex_;
    std::unordered_map<int, Waiting> waiting_;

    // Connections with a whole head, for the workers; guarded by queueMutex_.
    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<std::pair<int, std::uint32_t>> ready_;
    std::atomic<std::size_t> readyCount_{0};  // ready_.size(), read without the lock
    std::vector<std::thread> workers_;
};
