#pragma once
// A raw TCP peer on 127.0.0.1 for the request tests: it records every
// request's bytes and answers with whatever its responder writes to the
// socket, so replies can be cut, slowed or malformed at will.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testpeer {

class RawPeer;

// What a responder gets: the socket and the request; it writes its reply.
struct Exchange {
    RawPeer* peer;
    int fd;
    std::string request;   // head and body as received
    std::string head;      // up to the blank line
    std::string body;

    bool send(const std::string& bytes) const;
    // Sleeps, but returns early (false) when the peer is shutting down.
    bool pause(std::chrono::milliseconds ms) const;
};

class RawPeer {
public:
    using Responder = std::function<void(const Exchange&)>;

    explicit RawPeer(Responder responder);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery = "/") const;
    std::vector<Exchange> exchanges();
    std::string lastRequest();
    int connections() const { return connections_.load(); }

    bool pause(std::chrono::milliseconds ms);

private:
    void serve();

    Responder responder_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Exchange> exchanges_;
};

// A complete HTTP/1.1 reply with Content-Length and Connection: close.
std::string reply(const std::string& status, const std::string& body, const std::string& extraHeaders = "");

// The request's header lines, without the request line and the Host line.
std::vector<std::string> headerLinesOf(const std::string& head);
std::string requestLineOf(const std::string& head);

}  // namespace testpeer
