#pragma once
// A bare HTTP/1.1 client over a socket to 127.0.0.1, for tests that need
// what the request functions hide: keep-alive, pipelining, chunked bodies,
// bytes sent slowly, many connections at once. Every wait has a time-out.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace rawhttp {

struct Reply {
    int status = 0;  // 0: no whole reply came
    std::string head;
    std::string body;
    bool closes = false;  // "Connection: close"
    std::string header(std::string_view name) const;
};

// A connected socket (blocking), or -1.
int connectTo(int port);
// A socket whose connect is under way (non-blocking), or -1.
int startConnect(int port);
bool sendAll(int fd, std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One connection; requests and replies in turn.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view data) { return sendAll(fd_, data); }
    // "GET target" with Host, and the extra header lines given ("Name: value\r\n" each).
    bool sendGet(const std::string& target, const std::string& extraHeaders = "");
    // The next reply; for a HEAD request pass headOnly.
    Reply read(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool headOnly = false);
    Reply get(const std::string& target, const std::string& extraHeaders = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closed the connection within the time-out.
    bool closedByServer(std::chrono::milliseconds timeout);

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
};

// One request on a fresh connection.
Reply get(int port, const std::string& target, const std::string& extraHeaders = "",
          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace rawhttp
