// Songs: the search, lyrics, stream addresses and audio, and the
// song-information service.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

void ApiServer::registerSongRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    const std::string base = base_;

    http.Get("/search", [this, &cat](const Request& req, Response& res) {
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

    // The service's own web API: stream addresses. "url" is never the last
    // member and carries bare slashes, since the player cuts it out of the
    // raw reply between "url":" and ",".
    http.Get("/api/song/enhance/player/url", [this, &cat, base](const Request& req, Response& res) {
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

    http.Get(R"(/stream/(\d+)\.mp3)", [&cat](const Request& req, Response& res) {
        const CatalogueSong* s = cat.song(parseId(req.matches[1]));
        sendFile(res, s ? cat.mediaPath(s->audioFile) : std::filesystem::path(), "audio/mpeg");
    });

    http.Get("/v2/songinfo", [this, &cat, base](const Request& req, Response& res) {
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

}
