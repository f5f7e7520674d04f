// Pictures: song and playlist covers, and avatars.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

void ApiServer::registerPictureRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;

    // Pictures: song covers by id, playlist covers as "playlist-<id>"; the
    // ".jpg" and any size parameter are optional.
    http.Get(R"(/pic/(playlist-)?(\d+)(\.jpg)?)", [&cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.matches[2]);
        std::filesystem::path file;
        if (req.matches[1].length() > 0) {
            if (const CataloguePlaylist* p = cat.playlist(id)) file = cat.mediaPath(p->coverFile);
        } else if (const CatalogueSong* s = cat.song(id)) {
            file = cat.mediaPath(s->coverFile);
        }
        sendFile(res, file, "image/png");
    });

    http.Get(R"(/avatar/(\d+)(\.jpg)?)", [&cat](const Request& req, Response& res) {
        const CatalogueUser* u = cat.user(parseId(req.matches[1]));
        sendFile(res, u ? cat.mediaPath(u->avatarFile) : std::filesystem::path(), "image/png");
    });

}
