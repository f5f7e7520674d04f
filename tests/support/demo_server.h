#pragma once
// kelvo-api-server's demo catalogue served by the test process, for tests
// that run Kelvo against it.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/api_server.h"
#include "server/catalogue.h"

namespace testenv {

// Serves the catalogue in catalogueDir on a free port of 127.0.0.1 and names
// it in KELVO_SERVICE_BASE; null (error says why) when it did not start.
inline std::unique_ptr<ApiServer> startDemoServer(const std::string& catalogueDir, std::string& error) {
    std::optional<Catalogue> catalogue = Catalogue::load(catalogueDir, &error);
    if (!catalogue) return nullptr;
    auto server = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0}, &error);
    if (!server) return nullptr;
    server->start();
    setenv("KELVO_SERVICE_BASE", server->baseAddress().c_str(), 1);
    return server;
}

}  // namespace testenv
