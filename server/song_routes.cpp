// Songs: the search, lyrics, stream addresses and audio, and the
// song-information service.

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

namespace {

// The words of a search: the keywords split at blanks (also the full-width
// one) and at the separators of file names such as "artist - title".
std::vector<std::string> searchWords(const std::string& keywords) {
    // Each separator is matched whole at the current byte, the first match in this order winning.
    // The multi-byte entries are UTF-8 sequences whose bytes are all above 0x7F, so no single-byte
    // entry can match inside one of them.
    static const char* const kSeparators[] = {" ", "\t", "-", "_", "/", "|", ",", ";",
                                              "\xE3\x80\x80" /* U+3000 */, "\xE2\x80\x94" /* — */,
                                              "\xE2\x80\x93" /* – */, "\xC2\xB7" /* · */,
                                              "\xE3\x80\x81" /* 、 */, "\xEF\xBC\x8C" /* ， */};
    std::vector<std::string> words;
    std::string word;
    // The position moves either one byte into the word or past a whole separator. A character that
    // is not a separator is copied byte by byte and stays whole. Example: "Artist - Title" gives
    // "Artist" at the first blank, nothing for "-" or the second blank, and "Title" at the end.
    for (std::size_t i = 0; i < keywords.size();) {
        std::size_t skip = 0;
        for (const char* sep : kSeparators) {
            std::size_t n = std::strlen(sep);
            if (keywords.compare(i, n, sep) == 0) {
                skip = n;
                break;
            }
        }
        if (skip == 0) {
            word += keywords[i++];
            continue;
        }
        // A run of separators ends at most one word, so no empty word is ever kept.
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        i += skip;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

void ApiServer::search(Response& res, const std::string& keywords, bool playlists, std::int64_t limit,
                       std::int64_t offset) const {
    const Catalogue& cat = catalogue_;
    const std::vector<std::string> words = searchWords(keywords);
    // A row matches when every word occurs in at least one of its fields. Keywords made only of
    // separators, such as " - ", leave no words and match no row.
    auto matches = [&](std::initializer_list<const std::string*> fields) {
        if (words.empty()) return false;
        for (const std::string& w : words) {
            bool found = false;
            for (const std::string* f : fields) found = found || containsNoCase(*f, w);
            if (!found) return false;
        }
        return true;
    };
    // Example: offset 30 and limit 30 put the matches numbered 30 to 59 on the page.
    auto onPage = [&](std::int64_t index) { return index >= offset && index < offset + limit; };

    JsonDocument doc;
    doc.create();
    // n counts every match, not just those on the page, so the counts below are totals.
    std::int64_t n = 0;
    if (playlists) {
        doc.makeArray("result.playlists");
        for (const auto& p : cat.playlists) {
            // Private playlists are neither listed nor counted.
            if (p.isPrivate) continue;
            const CatalogueUser* creator = cat.user(p.creatorId);
            // A playlist whose creator is not in the catalogue is still found by its name or
            // description.
            const std::string nickname = creator ? creator->nickname : std::string();
            if (!matches({&p.name, &p.description, &nickname})) continue;
            if (onPage(n++)) writePlaylistSummary(doc.appendElement("result.playlists", kJsonObject), p);
        }
        doc.setInt64("result.playlistCount", n);
    } else {
        doc.makeArray("result.songs");
        for (const auto& s : cat.songs) {
            const std::string artists = artistNames(s);
            if (!matches({&s.name, &artists, &s.album})) continue;
            if (onPage(n++)) writeSearchSong(doc.appendElement("result.songs", kJsonObject), s);
        }
        doc.setInt64("result.songCount", n);
    }
    // Example: offset 0, limit 30 and 45 matches give true, but offset 30 gives false because 60
    // is not below 45.
    doc.setBool("result.hasMore", offset + limit < n);
    doc.setInt64("code", 200);
    sendJson(res, doc);
}

void ApiServer::registerSongRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    // base is captured by copy in the lambdas, since this local string ends when registration
    // returns.
    const std::string base = base_;

    http.Get("/search", [this](const Request& req, Response& res) {
        std::string keywords = req.get_param_value("keywords");
        if (keywords.empty()) return sendError(res, 400, "keywords 不能为空");
        // Type "1" searches songs and "1000" searches playlists. A missing type means songs.
        std::string type = req.has_param("type") ? req.get_param_value("type") : "1";
        if (type != "1" && type != "1000") return sendError(res, 400, "不支持的搜索类型");
        // Pages as the public API server gives them: 30 by default.
        std::int64_t limit = parseId(req.get_param_value("limit"));
        // A missing, unparsable or non-positive limit becomes 30, and any limit is capped at 100.
        if (limit <= 0) limit = 30;
        limit = std::min<std::int64_t>(limit, 100);
        // A negative or unparsable offset starts at 0.
        std::int64_t offset = std::max<std::int64_t>(0, parseId(req.get_param_value("offset")));
        // The key holds every input of search(), so requests that differ in any one of them get
        // different keys.
        std::string key = "search " + type + " " + std::to_string(limit) + " " + std::to_string(offset) + " " + keywords;
        replyCache_.answer(res, key, [&] { search(res, keywords, type == "1000", limit, offset); });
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
        // Version 0 tells that the song has no translation.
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
        // The appended "," ends the last number. Any non-digit separates ids, so "[5,7]" and "5 7"
        // both give 5 and 7.
        for (char c : idsText + ",") {
            if (c >= '0' && c <= '9') {
                current += c;
            } else if (!current.empty()) {
                if (std::int64_t id = parseId(current); id >= 0) ids.push_back(id);
                current.clear();
            }
        }
        // The single "id" parameter is read only when "ids" held no number.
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
            // Every id asked for gets an entry carrying that id, unknown ids included.
            JsonNode n = doc.appendElement("data", kJsonObject);
            n.setInt64("id", id);
            // A song is playable when it exists, has an audio file, and is either free or asked
            // for by a VIP session. A file that cannot be sized sets ec, and the entry is then
            // given as not found.
            bool playable = s && !s->audioFile.empty() && (!s->vipOnly || vip);
            std::error_code ec;
            auto size = playable ? std::filesystem::file_size(cat.mediaPath(s->audioFile), ec) : 0;
            if (playable && !ec) {
                // The player downloads the address without the cookie: a VIP
                // song's address carries what the stream route checks instead.
                n.setString("url", base + "/stream/" + std::to_string(id) + ".mp3" +
                                       (s->vipOnly ? signedQuery("stream", id) : ""));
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
            // The fee follows the song alone, so a VIP-only song shows 1 even when its entry is
            // not playable.
            n.setInt64("fee", s && s->vipOnly ? 1 : 0);
        }
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    // A VIP song streams to a VIP session, or through the signed address
    // the address route handed to one.
    http.Get(R"(/stream/(\d+)\.mp3)", [this, &cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.matches[1]);
        const CatalogueSong* s = cat.song(id);
        // Songs that are not VIP-only stream to anyone. A VIP-only song needs a valid "stream"
        // signature for this id, or else a session whose user has a VIP annual count.
        if (s && s->vipOnly && !signatureValid("stream", id, req.get_param_value("auth"))) {
            const CatalogueUser* u = userOf(req);
            if (!u || !u->vipAnnualCount) {
                res.status = 403;
                res.set_content("forbidden", "text/plain");
                return;
            }
        }
        sendFile(res, s ? cat.mediaPath(s->audioFile) : std::filesystem::path(), "audio/mpeg");
    });

    http.Get("/v2/songinfo", [this, &cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        const CatalogueSong* s = id >= 0 ? cat.song(id) : nullptr;
        JsonDocument doc;
        doc.create();
        // An unknown or unparsable id is answered in the JSON body with code 404 and null data.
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
    });
}
