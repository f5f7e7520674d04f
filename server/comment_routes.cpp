// Hot comments of a song.

#include <httplib.h>

#include <ctime>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

void ApiServer::registerCommentRoutes() {
    const Catalogue& cat = catalogue_;

    http_->Get("/comment/music", [this, &cat](const Request& req, Response& res) {
        // An id parseId rejects is a 400; a well-formed id with no song is a 404.
        std::int64_t id = parseId(req.get_param_value("id"));
        if (id < 0) return sendError(res, 400, "参数错误");
        const CatalogueSong* s = cat.song(id);
        if (!s) return sendError(res, 404, "资源不存在");
        JsonDocument doc;
        doc.create();
        doc.setBool("isMusician", false);
        doc.makeArray("topComments");
        doc.makeArray("hotComments");
        // Comment ids come from the song id: song 7 numbers its hot comments 701, 702 and so on,
        // since the counter is raised before each use.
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
            // timeStr is the UTC calendar day of the comment's millisecond time.
            std::time_t t = static_cast<std::time_t>(c.timeMs / 1000);
            std::tm tm{};
            gmtime_r(&t, &tm);
            char day[16];
            std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
            n.setString("timeStr", day);
            n.setInt64("likedCount", c.likedCount);
        }
        // topComments and comments stay empty; total counts only the hot comments.
        doc.makeArray("comments");
        doc.setInt64("total", static_cast<std::int64_t>(s->hotComments.size()));
        doc.setBool("moreHot", false);
        doc.setBool("more", false);
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

}
