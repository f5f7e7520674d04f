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

class JsonDocument;
class JsonNode;

namespace httplib {
class Server;
struct Request;
struct Response;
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
    // One function per resource (song_routes.cpp, playlist_routes.cpp, ...).
    void registerSongRoutes();
    void registerPlaylistRoutes();
    void registerUserRoutes();
    void registerCommentRoutes();
    void registerPictureRoutes();
    void registerUpdateRoutes();
    void registerPageRoutes();

    // The user of the session named by the request's cookie; null without one.
    const CatalogueUser* sessionUser(const std::string& cookieHeader, const std::string& cookieParam);
    const CatalogueUser* userOf(const httplib::Request& req);
    std::string newSession(std::int64_t userId);

    // Addresses and JSON shapes that several resources share.
    std::string songCoverUrl(const CatalogueSong& s) const;
    std::string playlistCoverUrl(const CataloguePlaylist& p) const;
    std::string avatarUrl(std::int64_t userId) const;
    // A song as the search lists it.
    void writeSearchSong(JsonNode n, const CatalogueSong& s) const;
    // A song as a playlist or the daily list holds it.
    void writeTrack(JsonNode n, const CatalogueSong& s) const;
    void writeCreator(JsonNode n, std::int64_t userId) const;
    void writePlaylistSummary(JsonNode n, const CataloguePlaylist& p) const;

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
