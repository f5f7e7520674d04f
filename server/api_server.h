#pragma once
// kelvo-api-server: the online music API over a catalogue, and on the same
// port every other outside service the player calls (stream URLs and audio,
// the song-information service, pictures, the update manifest and installer,
// the share page and the web login page).
//
// Sessions live in memory: a login hands out a random MUSIC_U token, taken
// back from the Cookie header or the "cookie" query value. Requests from
// addresses other than loopback are refused unless remote access is allowed.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/catalogue.h"

namespace httplib {
class Server;
}

struct ServerOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 3000;  // 0: any free port
    // Base of the addresses the replies hand out; "" = http://listen:port.
    std::string publicBase{};
    // Serve clients that are not on this machine (only when asked for).
    bool allowRemote = false;
};

class ApiServer {
public:
    // Binds the address; nullptr with a reason when that fails.
    static std::unique_ptr<ApiServer> create(Catalogue catalogue, ServerOptions options, std::string* error);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    int port() const { return port_; }
    const std::string& baseAddress() const { return base_; }

    // Serves until stop(); blocking.
    void run();
    // Serves on a thread of its own until stop() or destruction.
    void start();
    void stop();

private:
    struct QrKey {
        std::int64_t createdMs = 0;
        int polls = 0;
        bool used = false;
    };

    ApiServer(Catalogue catalogue, ServerOptions options);
    void registerRoutes();
    // The user of the session named by the request's cookie; null without one.
    const CatalogueUser* sessionUser(const std::string& cookieHeader, const std::string& cookieParam);
    std::string newSession(std::int64_t userId);

    Catalogue catalogue_;
    ServerOptions options_;
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
    std::string base_;
    std::thread thread_;

    std::mutex mutex_;  // guards sessions_ and qrKeys_
    static constexpr std::size_t kMaxSessions = 10000;
    std::map<std::string, std::int64_t> sessions_;
    std::deque<std::string> sessionOrder_;
    std::map<std::string, QrKey> qrKeys_;
};
