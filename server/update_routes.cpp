// Updates: the manifest and the installer.

#include <httplib.h>

#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

void ApiServer::registerUpdateRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    const std::string base = base_;

    http.Get("/ver/vers.json", [&cat, base](const Request&, Response& res) {
        // An empty manifest means there is nothing to offer, and the reply is 404.
        if (cat.manifestJson.empty()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        std::string json = withBareSlashes(cat.manifestJson);
        // 6 is the length of "{base}". The search resumes after the inserted base, so a base that
        // itself holds "{base}" is not expanded again.
        for (std::size_t at = json.find("{base}"); at != std::string::npos; at = json.find("{base}", at + base.size())) {
            json.replace(at, 6, base);
        }
        res.set_content(json, "application/json; charset=utf-8");
    });

    // The installer and, at its name + ".sig", its detached signature.
    http.Get(R"(/files/([A-Za-z0-9_.-]+))", [&cat](const Request& req, Response& res) {
        // Only two names are served: the installer's own file name and that name plus ".sig". The
        // name is only compared, never joined to a path, and any other name leaves file empty.
        std::filesystem::path installer = cat.mediaPath(cat.installerFile);
        const std::string name = req.matches[1];
        std::filesystem::path file;
        if (!installer.empty() && installer.filename().string() == name) {
            file = installer;
        } else if (!installer.empty() && installer.filename().string() + ".sig" == name) {
            file = installer;
            file += ".sig";
        }
        sendFile(res, file, "application/octet-stream");
    });

}
