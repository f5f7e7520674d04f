/*
 * Builds and runs the music API server. create() starts libsodium, sizes the worker pool and binds
 * the socket through ConnectionServer. It then fixes the public base address, draws a link key for
 * this run, opens the session store, registers the routes and starts a housekeeping thread. Every
 * request first passes a pre-routing check: loopback only unless remote access is allowed, and a
 * sane set of Range values. It then reaches the per-resource handlers, which find the caller by
 * the MUSIC_U token and build replies with the shared JSON writers kept here. The housekeeper and
 * the handlers share the QR and login-failure maps, each map under its own mutex.
 */
#include "server/api_server.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "foundation/json.h"
#include "server/http_routes.h"
#include "server/replies.h"
#include "server/session_file.h"

using namespace replies;

namespace {

using httplib::Request;
using httplib::Response;

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The MUSIC_U value among "; "- or ";"-separated cookie entries.
std::string musicToken(const std::string& cookies) {
    // Walks the header entry by entry, skipping spaces after each separator; the first MUSIC_U
    // entry wins. For "a=1; MUSIC_U=xyz" the second entry yields "xyz", and no such entry gives
    // "".
    std::size_t pos = 0;
    while (pos <= cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        std::string entry = cookies.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::size_t b = entry.find_first_not_of(' ');
        if (b != std::string::npos && entry.compare(b, 8, "MUSIC_U=") == 0) return entry.substr(b + 8);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return {};
}

// Many ranges, or ranges that overlap, would make one small request ask for
// the same bytes over and over: a few ranges apart from each other, or one.
bool rangesAcceptable(const httplib::Ranges& ranges) {
    // Example: "bytes=0-99,100-199" is kept, but "bytes=0-99,50-149" is refused because 50 <= 99
    // after sorting. An open end such as "500-" may only come last, and a single range is never
    // refused.
    constexpr std::size_t kMaxRanges = 4;
    if (ranges.size() <= 1) return true;
    if (ranges.size() > kMaxRanges) return false;
    httplib::Ranges sorted = ranges;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // A range from the end cannot be placed among others without the length.
        if (sorted[i].first < 0) return false;
        // A negative second means the range runs to the end of the file, so nothing may follow it;
        // touching but not overlapping ranges pass because the test is <=.
        if (i > 0 && (sorted[i - 1].second < 0 || sorted[i].first <= sorted[i - 1].second)) return false;
    }
    return true;
}

// Joins the parts with colons, e.g. "cover:42:<expires>"; signing and checking must build exactly
// the same text.
std::string linkMessage(const std::string& what, std::int64_t id, std::int64_t expires) {
    return what + ":" + std::to_string(id) + ":" + std::to_string(expires);
}

// Wall-clock seconds, because the expiry travels inside the address and is compared again when the
// address comes back.
std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ApiServer::ApiServer(Catalogue catalogue, ServerOptions options)
    : catalogue_(std::move(catalogue)), options_(std::move(options)), http_(std::make_unique<HttpRoutes>()) {}

// Serving stops first, so no handler is still running when the housekeeper ends. houseStop_ is set
// under the mutex so that the wait predicate cannot miss it.
ApiServer::~ApiServer() {
    stop();
    {
        std::lock_guard lock(houseMutex_);
        houseStop_ = true;
    }
    houseWake_.notify_all();
    if (housekeeper_.joinable()) housekeeper_.join();
}

// libsodium is started before the link key is drawn and before any password is hashed.
std::unique_ptr<ApiServer> ApiServer::create(Catalogue catalogue, ServerOptions options, std::string* error) {
    if (sodium_init() < 0) {
        if (error) *error = "libsodium cannot start";
        return nullptr;
    }
    std::unique_ptr<ApiServer> server(new ApiServer(std::move(catalogue), std::move(options)));
    auto& o = server->options_;
    if (o.connections.workers <= 0) {
        // An unset worker count is written back as max(8, 2 × cores), e.g. 8 for 4 cores or 32 for
        // 16, so the login limit below sees the real number.
        o.connections.workers = static_cast<int>(std::max(8u, 2 * std::max(1u, std::thread::hardware_concurrency())));
    }
    // Half the workers, at least 2: with 8 workers, up to 4 logins may be in flight.
    server->maxLoginsInFlight_ = std::max(2, o.connections.workers / 2);
    std::string why;
    server->connections_ = ConnectionServer::create(o.listenAddress, o.port, o.connections, *server->http_, &why);
    if (!server->connections_) {
        if (error) *error = "cannot listen on " + o.listenAddress + ":" + std::to_string(o.port) + ": " + why;
        return nullptr;
    }
    // Read from the bound socket, so port 0 in the options yields the port actually taken.
    server->port_ = server->connections_->port();
    std::string host = o.listenAddress.find(':') != std::string::npos ? "[" + o.listenAddress + "]" : o.listenAddress;
    server->base_ = o.publicBase.empty() ? "http://" + host + ":" + std::to_string(server->port_) : o.publicBase;
    while (!server->base_.empty() && server->base_.back() == '/') server->base_.pop_back();
    // The check applies to the base after its trailing slashes are gone, whether it was given or
    // derived.
    if (server->base_.find_first_of("\"\\") != std::string::npos) {
        if (error) *error = "the public base address holds a quote or a backslash";
        return nullptr;
    }
    static_assert(sizeof server->linkKey_ == crypto_auth_hmacsha256_KEYBYTES);
    crypto_auth_hmacsha256_keygen(server->linkKey_.data());
    // The first account with a password supplies the reference hash; it stays empty when none has
    // one.
    for (const auto& u : server->catalogue_.users) {
        if (!u.passwordHash.empty()) {
            server->referenceHash_ = u.passwordHash;
            break;
        }
    }
    const Catalogue& cat = server->catalogue_;
    // The predicate captures the server's own catalogue by reference, which lives as long as the
    // store does.
    server->sessions_ = std::make_unique<SessionStore>(o.sessionFile, catalogueIdentity(cat.folder), cat.users.size(),
                                                       [&cat](std::int64_t id) { return cat.user(id) != nullptr; });
    server->registerRoutes();
    // Routes exist before the housekeeper starts; the raw pointer stays valid because the
    // destructor joins this thread.
    server->housekeeper_ = std::thread([raw = server.get()] { raw->keepHouse(); });
    return server;
}

void ApiServer::run() { connections_->run(); }

// Does not wait for the serving thread to begin; stop() or destruction joins it.
void ApiServer::start() {
    // The socket listens already: connections wait in its backlog until the thread runs.
    thread_ = std::thread([this] { run(); });
}

// Repeated calls are harmless: the join happens only while the thread is joinable.
void ApiServer::stop() {
    if (connections_) connections_->stop();
    if (thread_.joinable()) thread_.join();
}

void ApiServer::keepHouse() {
    std::unique_lock lock(houseMutex_);
    // Wakes once a second or at shutdown. houseMutex_ is held during each sweep, so the
    // destructor's stop request waits for at most one sweep.
    while (!houseWake_.wait_for(lock, std::chrono::seconds(1), [&] { return houseStop_; })) {
        std::int64_t now = nowMs();
        {
            std::lock_guard guard(qrMutex_);
            std::int64_t lifetimeMs = catalogue_.qrLifetimeSeconds * 1000LL;
            // qrOrder_ is oldest first, so the sweep stops at the first live key. Order entries
            // whose key is already gone are dropped as well. With a 300 s lifetime, a key aged
            // 300001 ms is removed.
            while (!qrOrder_.empty()) {
                auto it = qrKeys_.find(qrOrder_.front());
                if (it != qrKeys_.end() && now - it->second.createdMs <= lifetimeMs) break;
                if (it != qrKeys_.end()) qrKeys_.erase(it);
                qrOrder_.pop_front();
            }
        }
        std::lock_guard guard(loginMutex_);
        for (auto* records : {&accountFailures_, &clientFailures_}) {
            // A record goes once 15 minutes have passed since its first failure, whatever its
            // count.
            std::erase_if(*records, [&](const auto& entry) { return now - entry.second.firstMs > kFailureWindowMs; });
        }
    }
}

std::string ApiServer::newSession(std::int64_t userId) { return sessions_->open(userId); }

const CatalogueUser* ApiServer::sessionUser(const std::string& cookieHeader, const std::string& cookieParam) {
    // The "cookie" query value is tried before the Cookie header.
    std::string token = musicToken(cookieParam);
    if (token.empty()) token = musicToken(cookieHeader);
    if (token.empty()) return nullptr;
    std::int64_t id = sessions_->accountOf(token);
    // A token the store does not know, or an account no longer in the catalogue, both give null.
    return id < 0 ? nullptr : catalogue_.user(id);
}

std::string ApiServer::signedQuery(const std::string& what, std::int64_t id) const {
    // Valid for kLinkLifetimeSeconds (1200 s) from now. The MAC covers the kind, the id and the
    // expiry, so an address cannot be moved to another id or given a later expiry.
    std::int64_t expires = unixSeconds() + kLinkLifetimeSeconds;
    std::string message = linkMessage(what, id, expires);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           linkKey_.data());
    // Half the MAC (128 bits) is plenty for an address that lives minutes.
    char hex[crypto_auth_hmacsha256_BYTES + 1];
    // 16 bytes give 32 hex digits; the buffer of 33 bytes holds them and the terminating NUL. The
    // result reads "?auth=<expires>-<32 hex digits>".
    sodium_bin2hex(hex, sizeof hex, mac, crypto_auth_hmacsha256_BYTES / 2);
    return "?auth=" + std::to_string(expires) + "-" + hex;
}

bool ApiServer::signatureValid(const std::string& what, std::int64_t id, const std::string& auth) const {
    std::size_t dash = auth.find('-');
    if (dash == std::string::npos) return false;
    // Any expiry before now fails, a negative one included.
    std::int64_t expires = parseId(auth.substr(0, dash));
    if (expires < unixSeconds()) return false;
    std::string hex = auth.substr(dash + 1);
    unsigned char given[crypto_auth_hmacsha256_BYTES / 2];
    std::size_t length = 0;
    // Exactly 32 hex digits decoding to 16 bytes, matching what signedQuery writes; anything else
    // fails before the MAC is computed.
    if (hex.size() != 2 * sizeof given ||
        sodium_hex2bin(given, sizeof given, hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != sizeof given) {
        return false;
    }
    std::string message = linkMessage(what, id, expires);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           linkKey_.data());
    // Only the first half of the fresh MAC is compared, in constant time. Because the key is new
    // each run, addresses from an earlier run fail here.
    return sodium_memcmp(mac, given, sizeof given) == 0;
}

void ApiServer::registerRoutes() {
    // Runs before any route. allowRemote is captured by value, so the choice is fixed when the
    // routes are registered.
    http_->set_pre_routing_handler([allow = options_.allowRemote](const Request& req, Response& res) {
        if (!allow && !isLoopback(req.remote_addr)) {
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!rangesAcceptable(req.ranges)) {
            // No body: the ranges would be cut out of it.
            res.status = 416;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Each resource adds its own handlers to http_, after the pre-routing check.
    registerSongRoutes();
    registerPlaylistRoutes();
    registerCommentRoutes();
    registerUserRoutes();
    registerPictureRoutes();
    registerUpdateRoutes();
    registerPageRoutes();
}

const CatalogueUser* ApiServer::userOf(const Request& req) {
    return sessionUser(req.get_header_value("Cookie"), req.get_param_value("cookie"));
}

std::string ApiServer::songCoverUrl(const CatalogueSong& s) const {
    return base_ + "/pic/" + std::to_string(s.id) + ".jpg";
}

std::string ApiServer::playlistCoverUrl(const CataloguePlaylist& p) const {
    // Replies show a private list only to its owner; the player fetches
    // covers without the cookie, so the owner's address carries a signature.
    return base_ + "/pic/playlist-" + std::to_string(p.id) + ".jpg" + (p.isPrivate ? signedQuery("cover", p.id) : "");
}

std::string ApiServer::avatarUrl(std::int64_t userId) const {
    return base_ + "/avatar/" + std::to_string(userId) + ".jpg";
}

void ApiServer::writeSearchSong(JsonNode n, const CatalogueSong& s) const {
    n.setInt64("id", s.id);
    n.setString("name", s.name);
    // The array is made up front so that a song without artists still gets an empty "artists"
    // list.
    n.makeArray("artists");
    for (const auto& a : s.artists) {
        JsonNode an = n.appendElement("artists", kJsonObject);
        an.setInt64("id", a.id);
        an.setString("name", a.name);
    }
    // Dotted keys are paths into the node, as in the catalogue reader.
    n.setInt64("album.id", s.albumId);
    n.setString("album.name", s.album);
    n.setInt64("duration", s.durationMs);
    // fee is 1 for a VIP-only song and 0 otherwise.
    n.setInt64("fee", s.vipOnly ? 1 : 0);
}

// The same song data as writeSearchSong, under the short keys ar, al and dt, and with a cover
// address.
void ApiServer::writeTrack(JsonNode n, const CatalogueSong& s) const {
    n.setString("name", s.name);
    n.setInt64("id", s.id);
    n.makeArray("ar");
    for (const auto& a : s.artists) {
        JsonNode an = n.appendElement("ar", kJsonObject);
        an.setInt64("id", a.id);
        an.setString("name", a.name);
    }
    n.setInt64("al.id", s.albumId);
    n.setString("al.name", s.album);
    n.setString("al.picUrl", songCoverUrl(s));
    n.setInt64("dt", s.durationMs);
    n.setInt64("fee", s.vipOnly ? 1 : 0);
}

void ApiServer::writeCreator(JsonNode n, std::int64_t userId) const {
    // An id missing from the catalogue still gets its id and avatar address, with an empty
    // nickname.
    const CatalogueUser* u = catalogue_.user(userId);
    n.setInt64("userId", userId);
    n.setString("nickname", u ? u->nickname : "");
    n.setString("avatarUrl", avatarUrl(userId));
}

void ApiServer::writePlaylistSummary(JsonNode n, const CataloguePlaylist& p) const {
    n.setInt64("id", p.id);
    n.setString("name", p.name);
    n.setString("coverImgUrl", playlistCoverUrl(p));
    writeCreator(n.getOrCreate("creator"), p.creatorId);
    n.setInt64("userId", p.creatorId);
    n.setInt64("trackCount", static_cast<std::int64_t>(p.trackIds.size()));
    n.setString("description", p.description);
    n.setInt64("createTime", p.createTimeMs);
    // specialType is 5 for the liked-songs list, else 0; privacy is 10 for a private list, else 0.
    n.setInt64("specialType", p.likedList ? 5 : 0);
    n.setInt64("privacy", p.isPrivate ? 10 : 0);
}
