// Playlists: a playlist's contents, the daily list and a user's playlists.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

// Registers the playlist JSON routes. Each handler reads songs and lists through `cat`, and the
// signed-in user through `userOf`.
void ApiServer::registerPlaylistRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;

    http.Get("/playlist/detail", [this, &cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.get_param_value("id"));
        // -1 covers a missing id, non-digit text and more than 18 digits; all of them reply with
        // code 400.
        if (id < 0) return sendError(res, 400, "参数错误");
        const CataloguePlaylist* p = cat.playlist(id);
        if (!p) return sendError(res, 404, "歌单不存在");
        // `sendJson` maps both codes to their own HTTP status: 301 when no one is signed in, and
        // 401 for another user's private list.
        if (p->isPrivate) {
            const CatalogueUser* u = userOf(req);
            if (!u) return sendError(res, 301, "需要登录");
            if (u->id != p->creatorId) return sendError(res, 401, "无权限访问");
        }
        // A private list's reply carries a signed cover address: built anew each time.
        auto build = [&] {
            JsonDocument doc;
            doc.create();
            doc.setInt64("code", 200);
            doc.setInt64("playlist.id", p->id);
            doc.setString("playlist.name", p->name);
            doc.setString("playlist.coverImgUrl", playlistCoverUrl(*p));
            doc.setInt64("playlist.createTime", p->createTimeMs);
            doc.setString("playlist.description", p->description);
            writeCreator(doc.getOrCreate("playlist.creator"), p->creatorId);
            // Counts every listed id, including ids the loop below skips as missing from the
            // catalogue. It can therefore exceed the length of "tracks".
            doc.setInt64("playlist.trackCount", static_cast<std::int64_t>(p->trackIds.size()));
            doc.makeArray("playlist.tracks");
            doc.makeArray("playlist.trackIds");
            // A song that is not in the catalogue is left out of both "tracks" and "trackIds", so
            // the two arrays stay the same length and order.
            for (std::int64_t trackId : p->trackIds) {
                const CatalogueSong* s = cat.song(trackId);
                if (!s) continue;
                writeTrack(doc.appendElement("playlist.tracks", kJsonObject), *s);
                doc.appendElement("playlist.trackIds", kJsonObject).setInt64("id", s->id);
            }
            doc.makeArray("privileges");
            sendJson(res, doc);
        };
        // `build` is run synchronously in both branches, so its by-reference captures of `res` and
        // `p` stay valid. Public replies are cached under "playlist <id>". Because the privacy
        // check runs before the cache, a cached body is only ever served for a public list.
        if (p->isPrivate) return build();
        replyCache_.answer(res, "playlist " + std::to_string(id), build);
    });

    http.Get("/recommend/songs", [this, &cat](const Request& req, Response& res) {
        const CatalogueUser* u = userOf(req);
        if (!u) return sendError(res, 301, "需要登录");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.makeArray("data.dailySongs");
        // Daily ids not found in the catalogue are dropped; the rest keep the user's order.
        for (std::int64_t id : u->dailySongIds) {
            if (const CatalogueSong* s = cat.song(id)) writeTrack(doc.appendElement("data.dailySongs", kJsonObject), *s);
        }
        doc.makeArray("data.recommendReasons");
        sendJson(res, doc);
    });

    http.Get("/user/playlist", [this, &cat](const Request& req, Response& res) {
        std::int64_t uid = parseId(req.get_param_value("uid"));
        if (uid < 0) return sendError(res, 400, "参数错误");
        const CatalogueUser* owner = cat.user(uid);
        if (!owner) return sendError(res, 404, "用户不存在");
        const CatalogueUser* viewer = userOf(req);
        // An anonymous viewer is never `self`, so they see only public lists.
        bool self = viewer && viewer->id == uid;
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        // Every visible list goes into this one reply.
        doc.setBool("more", false);
        doc.makeArray("playlist");
        // The liked-songs list comes first, as the service lists it.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::int64_t id : owner->playlistIds) {
                const CataloguePlaylist* p = cat.playlist(id);
                // Pass 0 takes only the liked-songs list and pass 1 the others, each in
                // `playlistIds` order. For example, ids [5 normal, 9 liked] come out as 9 then 5.
                // A private list is skipped unless the viewer is its owner.
                if (!p || p->likedList != (pass == 0) || (p->isPrivate && !self)) continue;
                writePlaylistSummary(doc.appendElement("playlist", kJsonObject), *p);
            }
        }
        sendJson(res, doc);
    });

}
