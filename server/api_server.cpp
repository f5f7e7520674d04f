#include "server/api_server.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>

#include "foundation/json.h"
#include "server/replies.h"

using namespace replies;

namespace {

using httplib::Request;
using httplib::Response;

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The MUSIC_U value among "; "- or ";"-separated cookie entries.
std::string musicToken(const std::string& cookies) {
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

}  // namespace

ApiServer::ApiServer(Catalogue catalogue, ServerOptions options)
    : catalogue_(std::move(catalogue)), options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {}

ApiServer::~ApiServer() { stop(); }

std::unique_ptr<ApiServer> ApiServer::create(Catalogue catalogue, ServerOptions options, std::string* error) {
    if (sodium_init() < 0) {
        if (error) *error = "libsodium cannot start";
        return nullptr;
    }
    std::unique_ptr<ApiServer> server(new ApiServer(std::move(catalogue), std::move(options)));
    auto& o = server->options_;
    if (o.port == 0) {
        server->port_ = server->http_->bind_to_any_port(o.listenAddress.c_str());
    } else if (server->http_->bind_to_port(o.listenAddress.c_str(), o.port)) {
        server->port_ = o.port;
    } else {
        server->port_ = -1;
    }
    if (server->port_ <= 0) {
        if (error) *error = "cannot listen on " + o.listenAddress + ":" + std::to_string(o.port);
        return nullptr;
    }
    std::string host = o.listenAddress.find(':') != std::string::npos ? "[" + o.listenAddress + "]" : o.listenAddress;
    server->base_ = o.publicBase.empty() ? "http://" + host + ":" + std::to_string(server->port_) : o.publicBase;
    while (!server->base_.empty() && server->base_.back() == '/') server->base_.pop_back();
    if (server->base_.find_first_of("\"\\") != std::string::npos) {
        if (error) *error = "the public base address holds a quote or a backslash";
        return nullptr;
    }
    server->registerRoutes();
    return server;
}

void ApiServer::run() { http_->listen_after_bind(); }

void ApiServer::start() {
    thread_ = std::thread([this] { run(); });
    for (int i = 0; i < 500 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ApiServer::stop() {
    http_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string ApiServer::newSession(std::int64_t userId) {
    std::string token = randomHex(32);
    std::lock_guard guard(mutex_);
    // Sessions live in memory; past the limit the oldest one ends.
    if (sessionOrder_.size() >= kMaxSessions) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
    sessions_[token] = userId;
    sessionOrder_.push_back(token);
    return token;
}

const CatalogueUser* ApiServer::sessionUser(const std::string& cookieHeader, const std::string& cookieParam) {
    std::string token = musicToken(cookieParam);
    if (token.empty()) token = musicToken(cookieHeader);
    if (token.empty()) return nullptr;
    std::lock_guard guard(mutex_);
    auto it = sessions_.find(token);
    return it == sessions_.end() ? nullptr : catalogue_.user(it->second);
}

void ApiServer::registerRoutes() {
    // Every request the player makes is a GET; no body is ever needed.
    http_->set_payload_max_length(64 * 1024);
    http_->set_pre_routing_handler([allow = options_.allowRemote](const Request& req, Response& res) {
        if (allow || isLoopback(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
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
    return base_ + "/pic/playlist-" + std::to_string(p.id) + ".jpg";
}

std::string ApiServer::avatarUrl(std::int64_t userId) const {
    return base_ + "/avatar/" + std::to_string(userId) + ".jpg";
}

void ApiServer::writeSearchSong(JsonNode n, const CatalogueSong& s) const {
    n.setInt64("id", s.id);
    n.setString("name", s.name);
    n.makeArray("artists");
    for (const auto& a : s.artists) {
        JsonNode an = n.appendElement("artists", kJsonObject);
        an.setInt64("id", a.id);
        an.setString("name", a.name);
    }
    n.setInt64("album.id", s.albumId);
    n.setString("album.name", s.album);
    n.setInt64("duration", s.durationMs);
    n.setInt64("fee", s.vipOnly ? 1 : 0);
}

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
    n.setInt64("specialType", p.likedList ? 5 : 0);
    n.setInt64("privacy", p.isPrivate ? 10 : 0);
}
