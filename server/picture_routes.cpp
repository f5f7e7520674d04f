// Pictures: song and playlist covers, and avatars.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

void ApiServer::registerPictureRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;

    // Pictures: song covers by id, playlist covers as "playlist-<id>"; the
    // ".jpg" and any size parameter are optional. A private list's cover goes
    // to its owner's session or through the signed address handed to it.
    http.Get(R"(/pic/(playlist-)?(\d+)(\.jpg)?)", [this, &cat](const Request& req, Response& res) {
        std::int64_t id = parseId(req.matches[2]);
        std::filesystem::path file;
        if (req.matches[1].length() > 0) {
            const CataloguePlaylist* p = cat.playlist(id);
            if (p && p->isPrivate && !signatureValid("cover", id, req.get_param_value("auth"))) {
                const CatalogueUser* u = userOf(req);
                if (!u || u->id != p->creatorId) {
                    res.status = 403;
                    res.set_content("forbidden", "text/plain");
                    return;
                }
            }
            if (p) file = cat.mediaPath(p->coverFile);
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
