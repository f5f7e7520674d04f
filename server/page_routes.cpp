// Pages for a browser: the share page of a song and the web login page.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

// Registers the browser-facing HTML routes. Each handler runs after this method has returned, so
// `cat` refers to the server's own `catalogue_`, and `base` is captured as a copy of the local
// string.
void ApiServer::registerPageRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    const std::string base = base_;

    http.Get("/app/", [&cat, base](const Request& req, Response& res) {
        // A missing "id" parameter reads as an empty string, which `parseId` turns into -1. That
        // value is looked up like any other id.
        const CatalogueSong* s = cat.song(parseId(req.get_param_value("id")));
        if (!s) {
            res.status = 404;
            res.set_content("<!doctype html><meta charset=\"utf-8\"><title>Kelvo音乐</title><p>歌曲不存在</p>",
                            "text/html; charset=utf-8");
            return;
        }
        // The id comes from the catalogue entry, not from the query text, so addresses use its
        // plain decimal form. For example, "?id=007" parses to 7 and yields ".../pic/7.jpg".
        std::string id = std::to_string(s->id);
        // Catalogue text (name, artists, album) goes through `escapeHtml` because it sits inside
        // elements and the title. The cover and stream addresses are built as base +
        // "/pic/<id>.jpg" and base + "/stream/<id>.mp3".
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
        // The page is fixed text with no request data in it. Each form submits by GET: the phone
        // form to /login/cellphone (phone, password) and the e-mail form to /login (email,
        // password).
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
