#pragma once
// kelvo-api-server: the online music API over a catalogue, and on the same
// port every other outside service the player calls (stream URLs and audio,
// the song-information service, pictures, the update manifest and installer,
// the share page and the web login page).
//
// A login hands out a random MUSIC_U token, taken back from the Cookie header
// or the "cookie" query value. Each account keeps its latest sessions, in
// memory and, when the options name one, in a sessions file that outlives the
// process (session_store.h); QR keys live apart from them, in memory, and
// expire by time.
// Requests from addresses other than loopback are refused unless remote
// access is allowed.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>

#include "server/catalogue.h"
#include "server/connections.h"
#include "server/replies.h"
#include "server/session_store.h"

class JsonDocument;
class JsonNode;

namespace httplib {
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
    // Where the sessions are kept between runs; "" = in memory only.
    std::string sessionFile{};
    ConnectionLimits connections{};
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

    // Sessions an account keeps; a new login past this ends its oldest.
    static constexpr std::size_t kSessionsPerUser = SessionStore::kPerAccount;
    // Live QR keys; a new key past this ends the oldest.
    static constexpr std::size_t kMaxQrKeys = 100000;
    // Failed logins within the window that lock an account, and a client.
    static constexpr int kFailuresPerAccount = 5;
    static constexpr int kFailuresPerClient = 20;
    static constexpr std::int64_t kFailureWindowMs = 15 * 60 * 1000;
    // How long a signed stream or cover address works.
    static constexpr std::int64_t kLinkLifetimeSeconds = 20 * 60;

private:
    struct QrKey {
        std::int64_t createdMs = 0;
        int polls = 0;
        bool used = false;  // its session is open or being opened
    };
    struct Failures {
        int count = 0;  // failed or still being checked
        std::int64_t firstMs = 0;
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

    // The search for songs or playlists; one page of limit results.
    void search(httplib::Response& res, const std::string& keywords, bool playlists, std::int64_t limit,
                std::int64_t offset) const;

    // The user of the session named by the request's cookie; null without one.
    const CatalogueUser* sessionUser(const std::string& cookieHeader, const std::string& cookieParam);
    const CatalogueUser* userOf(const httplib::Request& req);
    // The new session's token; "" when it could not be kept (the login is refused).
    std::string newSession(std::int64_t userId);

    // A password login of the account named by key ("phone:..." or
    // "email:..."); user is null for an unknown account. Answers the same,
    // in the same time, for an unknown account and a wrong password.
    void passwordLogin(const httplib::Request& req, httplib::Response& res, const std::string& key,
                       const CatalogueUser* user, const std::string& password, int loginType);
    // The login reply with a new session.
    void loginReply(httplib::Response& res, const CatalogueUser& u, int loginType);

    // "?auth=..." for an address that works without a session for a while:
    // a VIP song's stream, a private playlist's cover.
    std::string signedQuery(const std::string& what, std::int64_t id) const;
    bool signatureValid(const std::string& what, std::int64_t id, const std::string& auth) const;

    // Drops expired QR keys and failure records, once a second.
    void keepHouse();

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
    void writeAccount(JsonDocument& doc, const std::string& at, const CatalogueUser& u) const;

    Catalogue catalogue_;
    ServerOptions options_;
    std::unique_ptr<HttpRoutes> http_;
    std::unique_ptr<ConnectionServer> connections_;
    int port_ = 0;
    std::string base_;
    std::array<unsigned char, 32> linkKey_{};  // HMAC-SHA-256 key, new each run
    // A password hash of the catalogue, checked for unknown accounts so that
    // they take as long as known ones; "" when no account has a password.
    std::string referenceHash_;
    std::thread thread_;
    replies::ReplyCache replyCache_{32 << 20};

    std::unique_ptr<SessionStore> sessions_;

    std::mutex qrMutex_;  // guards qrKeys_ and qrOrder_
    std::unordered_map<std::string, QrKey> qrKeys_;
    std::deque<std::string> qrOrder_;  // oldest first

    std::mutex loginMutex_;  // guards the failure records
    std::unordered_map<std::string, Failures> accountFailures_;
    std::unordered_map<std::string, Failures> clientFailures_;
    // Each password check takes 64 MB for ~0.1 s: two at a time, and at
    // most half the workers waiting for their turn.
    std::counting_semaphore<2> passwordChecks_{2};
    std::atomic<int> loginsInFlight_{0};
    int maxLoginsInFlight_ = 4;

    std::mutex houseMutex_;
    std::condition_variable houseWake_;
    bool houseStop_ = false;
    std::thread housekeeper_;
};
