#include "server/api_server.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "foundation/json.h"

namespace {

using httplib::Request;
using httplib::Response;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A decimal id of a query; -1 for anything else.
std::int64_t parseId(const std::string& text) {
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool containsNoCase(const std::string& text, const std::string& needle) {
    return lower(text).find(lower(needle)) != std::string::npos;
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

std::string readWholeFile(const std::filesystem::path& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The serializer writes "/" as "\/" and a line feed as "\u000a"; the service
// writes a bare "/" and "\n", and the player cuts stream addresses out of the
// raw text, so those two escapes are rewritten (and only those: an escaped
// backslash stays escaped).
std::string withBareSlashes(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            if (json[i + 1] == '/') {
                out += '/';
            } else if (json.compare(i + 1, 5, "u000a") == 0) {
                out += "\\n";
                i += 4;
            } else {
                out += json[i];
                out += json[i + 1];
            }
            ++i;
            continue;
        }
        out += json[i];
    }
    return out;
}

// The HTTP status that goes with a reply's code, as the public API server
// sets it: the code itself, except for the codes that travel with 200.
int statusForCode(std::int64_t code) {
    switch (code) {
        case 201: case 302: case 400: case 502: case 800: case 801: case 802: case 803: return 200;
        default: return code > 100 && code < 600 ? static_cast<int>(code) : 400;
    }
}

void sendJson(Response& res, JsonDocument& doc, int status = 0) {
    std::int64_t code = doc.exists("code") ? doc.getInt64("code") : 200;
    res.status = status ? status : statusForCode(code);
    res.set_content(withBareSlashes(doc.toJson()), "application/json; charset=utf-8");
}

void sendError(Response& res, std::int64_t code, const std::string& message) {
    JsonDocument doc;
    doc.create();
    doc.setInt64("code", code);
    doc.setString("message", message);
    doc.setString("msg", message);
    sendJson(res, doc);
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string artistNames(const CatalogueSong& s) {
    std::string names;
    for (const auto& a : s.artists) {
        if (!names.empty()) names += "/";
        names += a.name;
    }
    return names;
}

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
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    const std::string base = base_;
    auto songCoverUrl = [base](const CatalogueSong& s) { return base + "/pic/" + std::to_string(s.id) + ".jpg"; };
    auto playlistCoverUrl = [base](const CataloguePlaylist& p) {
        return base + "/pic/playlist-" + std::to_string(p.id) + ".jpg";
    };
    auto avatarUrl = [base](std::int64_t userId) { return base + "/avatar/" + std::to_string(userId) + ".jpg"; };
    auto userOf = [this](const Request& req) {
        return sessionUser(req.get_header_value("Cookie"), req.get_param_value("cookie"));
    };

    // Every request the player makes is a GET; no body is ever needed.
    http.set_payload_max_length(64 * 1024);
    http.set_pre_routing_handler([allow = options_.allowRemote](const Request& req, Response& res) {
        if (allow || isLoopback(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });

    // A song as the search lists it.
    auto writeSearchSong = [](JsonNode n, const CatalogueSong& s) {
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
    };
    // A song as a playlist or the daily list holds it.
    auto writeTrack = [songCoverUrl](JsonNode n, const CatalogueSong& s) {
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
    };
    auto writeCreator = [&cat, avatarUrl](JsonNode n, std::int64_t userId) {
        const CatalogueUser* u = cat.user(userId);
        n.setInt64("userId", userId);
        n.setString("nickname", u ? u->nickname : "");
        n.setString("avatarUrl", avatarUrl(userId));
    };
    auto writePlaylistSummary = [&cat, writeCreator, playlistCoverUrl](JsonNode n, const CataloguePlaylist& p) {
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
        (void)cat;
    };

    http.Get("/search", [&cat, writeSearchSong, writePlaylistSummary](const Request& req, Response& res) {
        std::string keywords = req.get_param_value("keywords");
        if (keywords.empty()) return sendError(res, 400, "keywords 不能为空");
        std::string type = req.has_param("type") ? req.get_param_value("type") : "1";
        JsonDocument doc;
        doc.create();
        if (type == "1000") {
            doc.makeArray("result.playlists");
            int n = 0;
            for (const auto& p : cat.playlists) {
                if (p.isPrivate) continue;
                const CatalogueUser* creator = cat.user(p.creatorId);
                if (!containsNoCase(p.name, keywords) && !containsNoCase(p.description, keywords) &&
                    !(creator && containsNoCase(creator->nickname, keywords))) {
                    continue;
                }
                writePlaylistSummary(doc.appendElement("result.playlists", kJsonObject), p);
                ++n;
            }
            doc.setInt64("result.playlistCount", n);
        } else if (type == "1") {
            doc.makeArray("result.songs");
            int n = 0;
            for (const auto& s : cat.songs) {
                if (!containsNoCase(s.name, keywords) && !containsNoCase(artistNames(s), keywords) &&
                    !containsNoCase(s.album, keywords)) {
                    continue;
                }
                writeSearchSong(doc.appendElement("result.songs", kJsonObject), s);
                ++n;
            }
            doc.setInt64("result.songCount", n);
        } else {
            return sendError(res, 400, "不支持的搜索类型");
        }
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    http.Get("/playlist/detail", [this, &cat, userOf, writeTrack, writeCreator, playlistCoverUrl](
                                     const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        if (id < 0) return sendError(res, 400, "参数错误");
        const CataloguePlaylist* p = cat.playlist(id);
        if (!p) return sendError(res, 404, "歌单不存在");
        if (p->isPrivate) {
            const CatalogueUser* u = userOf(req);
            if (!u) return sendError(res, 301, "需要登录");
            if (u->id != p->creatorId) return sendError(res, 401, "无权限访问");
        }
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.setInt64("playlist.id", p->id);
        doc.setString("playlist.name", p->name);
        doc.setString("playlist.coverImgUrl", playlistCoverUrl(*p));
        doc.setInt64("playlist.createTime", p->createTimeMs);
        doc.setString("playlist.description", p->description);
        writeCreator(doc.getOrCreate("playlist.creator"), p->creatorId);
        doc.setInt64("playlist.trackCount", static_cast<std::int64_t>(p->trackIds.size()));
        doc.makeArray("playlist.tracks");
        doc.makeArray("playlist.trackIds");
        for (std::int64_t trackId : p->trackIds) {
            const CatalogueSong* s = cat.song(trackId);
            if (!s) continue;
            writeTrack(doc.appendElement("playlist.tracks", kJsonObject), *s);
            doc.appendElement("playlist.trackIds", kJsonObject).setInt64("id", s->id);
        }
        doc.makeArray("privileges");
        sendJson(res, doc);
        (void)this;
    });

    http.Get("/recommend/songs", [&cat, userOf, writeTrack](const Request& req, Response& res) {
        const CatalogueUser* u = userOf(req);
        if (!u) return sendError(res, 301, "需要登录");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.makeArray("data.dailySongs");
        for (std::int64_t id : u->dailySongIds) {
            if (const CatalogueSong* s = cat.song(id)) writeTrack(doc.appendElement("data.dailySongs", kJsonObject), *s);
        }
        doc.makeArray("data.recommendReasons");
        sendJson(res, doc);
    });

    http.Get("/user/playlist", [&cat, userOf, writePlaylistSummary](const Request& req, Response& res) {
        std::int64_t uid = parseId(req.get_param_value("uid"));
        if (uid < 0) return sendError(res, 400, "参数错误");
        const CatalogueUser* owner = cat.user(uid);
        if (!owner) return sendError(res, 404, "用户不存在");
        const CatalogueUser* viewer = userOf(req);
        bool self = viewer && viewer->id == uid;
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.setBool("more", false);
        doc.makeArray("playlist");
        // The liked-songs list comes first, as the service lists it.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::int64_t id : owner->playlistIds) {
                const CataloguePlaylist* p = cat.playlist(id);
                if (!p || p->likedList != (pass == 0) || (p->isPrivate && !self)) continue;
                writePlaylistSummary(doc.appendElement("playlist", kJsonObject), *p);
            }
        }
        sendJson(res, doc);
    });

    auto lyricHandler = [&cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        if (id < 0) return sendError(res, 400, "参数错误");
        const CatalogueSong* s = cat.song(id);
        if (!s) return sendError(res, 404, "歌曲不存在");
        JsonDocument doc;
        doc.create();
        doc.setBool("sgc", false);
        doc.setInt64("lrc.version", 1);
        doc.setString("lrc.lyric", s->lyric);
        doc.setInt64("tlyric.version", s->translatedLyric.empty() ? 0 : 1);
        doc.setString("tlyric.lyric", s->translatedLyric);
        doc.setInt64("code", 200);
        sendJson(res, doc);
    };
    http.Get("/lyric/new", lyricHandler);
    http.Get("/lyric", lyricHandler);

    http.Get("/comment/music", [&cat, avatarUrl](const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        if (id < 0) return sendError(res, 400, "参数错误");
        const CatalogueSong* s = cat.song(id);
        if (!s) return sendError(res, 404, "资源不存在");
        JsonDocument doc;
        doc.create();
        doc.setBool("isMusician", false);
        doc.makeArray("topComments");
        doc.makeArray("hotComments");
        std::int64_t commentId = s->id * 100;
        for (const auto& c : s->hotComments) {
            JsonNode n = doc.appendElement("hotComments", kJsonObject);
            const CatalogueUser* u = cat.user(c.userId);
            n.setInt64("user.userId", c.userId);
            n.setString("user.nickname", u ? u->nickname : "");
            n.setString("user.avatarUrl", avatarUrl(c.userId));
            n.setInt64("commentId", ++commentId);
            n.setString("content", c.content);
            n.setInt64("time", c.timeMs);
            std::time_t t = static_cast<std::time_t>(c.timeMs / 1000);
            std::tm tm{};
            gmtime_r(&t, &tm);
            char day[16];
            std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
            n.setString("timeStr", day);
            n.setInt64("likedCount", c.likedCount);
        }
        doc.makeArray("comments");
        doc.setInt64("total", static_cast<std::int64_t>(s->hotComments.size()));
        doc.setBool("moreHot", false);
        doc.setBool("more", false);
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    auto writeAccount = [avatarUrl](JsonDocument& doc, const std::string& at, const CatalogueUser& u) {
        std::string a = at.empty() ? "account" : at + ".account";
        std::string p = at.empty() ? "profile" : at + ".profile";
        int vipType = u.vipAnnualCount ? 11 : 0;
        doc.setInt64(a + ".id", u.id);
        doc.setString(a + ".userName", u.userName);
        doc.setInt64(a + ".type", 1);
        doc.setInt64(a + ".status", 0);
        doc.setInt64(a + ".vipType", vipType);
        doc.setInt64(p + ".userId", u.id);
        doc.setString(p + ".nickname", u.nickname);
        doc.setString(p + ".avatarUrl", avatarUrl(u.id));
        doc.setInt64(p + ".vipType", vipType);
    };
    auto cookieFor = [](const std::string& token) {
        return "MUSIC_U=" + token + "; Path=/;__csrf=" + randomHex(16) + "; Path=/";
    };
    auto loginReply = [this, writeAccount, cookieFor](Response& res, const CatalogueUser& u, int loginType) {
        std::string token = newSession(u.id);
        JsonDocument doc;
        doc.create();
        doc.setInt64("loginType", loginType);
        doc.setInt64("code", 200);
        writeAccount(doc, "", u);
        doc.setString("token", token);
        doc.setString("cookie", cookieFor(token));
        res.set_header("Set-Cookie", "MUSIC_U=" + token + "; Path=/; HttpOnly");
        sendJson(res, doc);
    };

    http.Get("/login/cellphone", [&cat, loginReply](const Request& req, Response& res) {
        std::string phone = req.get_param_value("phone");
        std::string password = req.get_param_value("password");
        if (phone.empty() || password.empty()) return sendError(res, 400, "手机号或密码不能为空");
        auto it = std::find_if(cat.users.begin(), cat.users.end(),
                               [&](const CatalogueUser& u) { return !u.phone.empty() && u.phone == phone; });
        if (it == cat.users.end()) return sendError(res, 501, "账号不存在");
        if (!verifyPassword(it->passwordHash, password)) return sendError(res, 502, "密码错误");
        loginReply(res, *it, 1);
    });

    http.Get("/login", [&cat, loginReply](const Request& req, Response& res) {
        std::string email = req.get_param_value("email");
        std::string password = req.get_param_value("password");
        if (email.empty() || password.empty()) return sendError(res, 400, "邮箱或密码不能为空");
        auto it = std::find_if(cat.users.begin(), cat.users.end(),
                               [&](const CatalogueUser& u) { return !u.email.empty() && lower(u.email) == lower(email); });
        if (it == cat.users.end() || !verifyPassword(it->passwordHash, password)) {
            return sendError(res, 502, "账号或密码错误");
        }
        loginReply(res, *it, 0);
    });

    http.Get("/login/status", [userOf, writeAccount](const Request& req, Response& res) {
        const CatalogueUser* u = userOf(req);
        JsonDocument doc;
        doc.create();
        doc.setInt64("data.code", 200);
        if (u) {
            writeAccount(doc, "data", *u);
        } else {
            doc.setNull("data.account");
            doc.setNull("data.profile");
        }
        sendJson(res, doc, 200);
    });

    http.Get("/vip/info/v2", [userOf](const Request& req, Response& res) {
        const CatalogueUser* u = userOf(req);
        if (!u) return sendError(res, 301, "需要登录");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.setInt64("data.userId", u->id);
        if (u->vipAnnualCount) {
            doc.setInt64("data.redVipAnnualCount", *u->vipAnnualCount);
            doc.setInt64("data.redVipLevel", 5);
        } else {
            doc.setInt64("data.redVipLevel", 0);
        }
        doc.setString("message", "success");
        sendJson(res, doc);
    });

    http.Get("/login/qr/key", [this](const Request&, Response& res) {
        std::string key = randomHex(16);
        {
            std::lock_guard guard(mutex_);
            // Old keys are forgotten once they can only answer 800.
            std::int64_t now = nowMs();
            for (auto it = qrKeys_.begin(); it != qrKeys_.end();) {
                bool expired = now - it->second.createdMs > catalogue_.qrLifetimeSeconds * 1000LL;
                it = (expired || it->second.used) ? qrKeys_.erase(it) : std::next(it);
            }
            qrKeys_[key] = QrKey{nowMs(), 0, false};
        }
        JsonDocument doc;
        doc.create();
        doc.setInt64("data.code", 200);
        doc.setString("data.unikey", key);
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    http.Get("/login/qr/create", [&cat, base](const Request& req, Response& res) {
        std::string key = req.get_param_value("key");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        std::string encoded;
        {
            httplib::Params p{{"codekey", key}};
            encoded = httplib::detail::params_to_query_str(p);
        }
        doc.setString("data.qrurl", base + "/#/login?" + encoded);
        std::string image;
        if (req.get_param_value("qrimg") == "true" || req.get_param_value("qrimg") == "1") {
            bool ok = false;
            std::string png = readWholeFile(cat.mediaPath(cat.qrImageFile), &ok);
            if (ok && !png.empty()) {
                std::string b64(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
                sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                                  sodium_base64_VARIANT_ORIGINAL);
                b64.resize(std::strlen(b64.c_str()));
                image = "data:image/png;base64," + b64;
            }
        }
        doc.setString("data.qrimg", image);
        sendJson(res, doc);
    });

    http.Get("/login/qr/check", [this, &cat, avatarUrl, cookieFor](const Request& req, Response& res) {
        std::string key = req.get_param_value("key");
        if (key.empty()) return sendError(res, 400, "key 不能为空");
        const CatalogueUser* qrUser = nullptr;
        for (const auto& u : cat.users) {
            if (u.qrLogin) {
                qrUser = &u;
                break;
            }
        }
        int code = 800;
        {
            std::lock_guard guard(mutex_);
            auto it = qrKeys_.find(key);
            if (it != qrKeys_.end() && !it->second.used &&
                nowMs() - it->second.createdMs <= cat.qrLifetimeSeconds * 1000LL && qrUser) {
                int step = it->second.polls++ / cat.qrPollsPerStep;
                code = step == 0 ? 801 : step == 1 ? 802 : 803;
                if (code == 803) it->second.used = true;
            }
        }
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", code);
        switch (code) {
            case 801: doc.setString("message", "等待扫码"); break;
            case 802:
                doc.setString("message", "授权中");
                doc.setString("nickname", qrUser->nickname);
                doc.setString("avatarUrl", avatarUrl(qrUser->id));
                break;
            case 803: doc.setString("message", "授权登陆成功"); break;
            default: doc.setString("message", "二维码不存在或已过期");
        }
        std::string cookie;
        if (code == 803) {
            std::string token = newSession(qrUser->id);
            cookie = cookieFor(token);
            res.set_header("Set-Cookie", "MUSIC_U=" + token + "; Path=/; HttpOnly");
        }
        doc.setString("cookie", cookie);
        sendJson(res, doc);
    });

    // The service's own web API: stream addresses. "url" is never the last
    // member and carries bare slashes, since the player cuts it out of the
    // raw reply between "url":" and ",".
    http.Get("/api/song/enhance/player/url", [&cat, base, userOf](const Request& req, Response& res) {
        std::vector<std::int64_t> ids;
        std::string idsText = req.get_param_value("ids");
        std::string current;
        for (char c : idsText + ",") {
            if (c >= '0' && c <= '9') {
                current += c;
            } else if (!current.empty()) {
                if (std::int64_t id = parseId(current); id >= 0) ids.push_back(id);
                current.clear();
            }
        }
        if (ids.empty()) {
            std::int64_t id = parseId(req.get_param_value("id"));
            if (id < 0) return sendError(res, 400, "参数错误");
            ids.push_back(id);
        }
        const CatalogueUser* u = userOf(req);
        bool vip = u && u->vipAnnualCount;
        JsonDocument doc;
        doc.create();
        doc.makeArray("data");
        for (std::int64_t id : ids) {
            const CatalogueSong* s = cat.song(id);
            JsonNode n = doc.appendElement("data", kJsonObject);
            n.setInt64("id", id);
            bool playable = s && !s->audioFile.empty() && (!s->vipOnly || vip);
            std::error_code ec;
            auto size = playable ? std::filesystem::file_size(cat.mediaPath(s->audioFile), ec) : 0;
            if (playable && !ec) {
                n.setString("url", base + "/stream/" + std::to_string(id) + ".mp3");
                n.setInt64("br", 128000);
                n.setInt64("size", static_cast<std::int64_t>(size));
                n.setInt64("code", 200);
                n.setString("type", "mp3");
            } else {
                n.setNull("url");
                n.setInt64("br", 0);
                n.setInt64("size", 0);
                n.setInt64("code", 404);
                n.setNull("type");
            }
            n.setInt64("fee", s && s->vipOnly ? 1 : 0);
        }
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    auto sendFile = [](Response& res, const std::filesystem::path& path, const char* type) {
        bool ok = false;
        std::string bytes = path.empty() ? std::string() : readWholeFile(path, &ok);
        if (!ok) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(std::move(bytes), type);
    };

    http.Get(R"(/stream/(\d+)\.mp3)", [&cat, sendFile](const Request& req, Response& res) {
        const CatalogueSong* s = cat.song(parseId(req.matches[1]));
        sendFile(res, s ? cat.mediaPath(s->audioFile) : std::filesystem::path(), "audio/mpeg");
    });

    http.Get("/v2/songinfo", [&cat, base, songCoverUrl](const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        const CatalogueSong* s = id >= 0 ? cat.song(id) : nullptr;
        JsonDocument doc;
        doc.create();
        if (!s) {
            doc.setInt64("code", 404);
            doc.setNull("data");
            doc.setString("msg", "Not Found");
            return sendJson(res, doc);
        }
        doc.setInt64("code", 200);
        doc.setInt64("data.id", s->id);
        doc.setString("data.name", s->name);
        doc.setString("data.artist", artistNames(*s));
        doc.setString("data.album", s->album);
        doc.setString("data.cover", songCoverUrl(*s));
        sendJson(res, doc);
        (void)base;
    });

    // Pictures: song covers by id, playlist covers as "playlist-<id>"; the
    // ".jpg" and any size parameter are optional.
    http.Get(R"(/pic/(playlist-)?(\d+)(\.jpg)?)", [&cat, sendFile](const Request& req, Response& res) {
        std::int64_t id = parseId(req.matches[2]);
        std::filesystem::path file;
        if (req.matches[1].length() > 0) {
            if (const CataloguePlaylist* p = cat.playlist(id)) file = cat.mediaPath(p->coverFile);
        } else if (const CatalogueSong* s = cat.song(id)) {
            file = cat.mediaPath(s->coverFile);
        }
        sendFile(res, file, "image/png");
    });

    http.Get(R"(/avatar/(\d+)(\.jpg)?)", [&cat, sendFile](const Request& req, Response& res) {
        const CatalogueUser* u = cat.user(parseId(req.matches[1]));
        sendFile(res, u ? cat.mediaPath(u->avatarFile) : std::filesystem::path(), "image/png");
    });

    http.Get("/ver/vers.json", [&cat, base](const Request&, Response& res) {
        if (cat.manifestJson.empty()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        std::string json = withBareSlashes(cat.manifestJson);
        for (std::size_t at = json.find("{base}"); at != std::string::npos; at = json.find("{base}", at + base.size())) {
            json.replace(at, 6, base);
        }
        res.set_content(json, "application/json; charset=utf-8");
    });

    http.Get(R"(/files/([A-Za-z0-9_.-]+))", [&cat, sendFile](const Request& req, Response& res) {
        std::filesystem::path installer = cat.mediaPath(cat.installerFile);
        bool match = !installer.empty() && installer.filename().string() == std::string(req.matches[1]);
        sendFile(res, match ? installer : std::filesystem::path(), "application/octet-stream");
    });

    http.Get("/app/", [&cat, base](const Request& req, Response& res) {
        const CatalogueSong* s = cat.song(parseId(req.get_param_value("id")));
        if (!s) {
            res.status = 404;
            res.set_content("<!doctype html><meta charset=\"utf-8\"><title>Kelvo音乐</title><p>歌曲不存在</p>",
                            "text/html; charset=utf-8");
            return;
        }
        std::string id = std::to_string(s->id);
        res.set_content("<!doctype html><meta charset=\"utf-8\"><title>" + escapeHtml(s->name) +
                            " - Kelvo音乐</title><h1>" + escapeHtml(s->name) + "</h1><p>" +
                            escapeHtml(artistNames(*s)) + " · " + escapeHtml(s->album) + "</p><img src=\"" + base +
                            "/pic/" + id + ".jpg\" width=\"256\" height=\"256\" alt=\"\"><p><audio controls src=\"" +
                            base + "/stream/" + id + ".mp3\"></audio></p>",
                        "text/html; charset=utf-8");
    });

    // The web login page (opened at "/#/login"): a form that signs in with a
    // phone number or an e-mail address through this server's own API.
    http.Get("/", [](const Request&, Response& res) {
        res.set_content(
            "<!doctype html><meta charset=\"utf-8\"><title>登录 - 云音乐</title>"
            "<h1>登录云音乐</h1>"
            "<form action=\"/login/cellphone\" method=\"get\"><p>手机号 <input name=\"phone\" autocomplete=\"username\">"
            " 密码 <input name=\"password\" type=\"password\" autocomplete=\"current-password\">"
            " <button>登录</button></p></form>"
            "<form action=\"/login\" method=\"get\"><p>邮箱 <input name=\"email\" autocomplete=\"username\">"
            " 密码 <input name=\"password\" type=\"password\" autocomplete=\"current-password\">"
            " <button>登录</button></p></form>",
            "text/html; charset=utf-8");
    });
}
