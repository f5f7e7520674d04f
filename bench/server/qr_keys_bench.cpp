// Whether QR keys piling up slow kelvo-api-server down: KEYS key requests
// ("/login/qr/key", none of them ever polled) on one kept-alive connection;
// the median time of the last 1,000 requests against that of the first 1,000
// (goal: under 3 times as long, plus 0.2 ms; a key request that walked every
// live key would grow with their number).
//
// Run: build/bench/server/qr_keys_bench [KEYS]   (30000 by default)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/api_server.h"
#include "tests/server/raw_client.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int keys = std::max(2000, argc > 1 ? std::atoi(argv[1]) : 30000);
    testenv::TempDir folder;
    Catalogue catalogue;
    catalogue.folder = folder.path();
    ServerOptions options;
    options.port = 0;
    std::string error;
    std::unique_ptr<ApiServer> server = ApiServer::create(std::move(catalogue), options, &error);
    if (!server) {
        std::fprintf(stderr, "qr_keys_bench: %s\n", error.c_str());
        return 2;
    }
    server->start();

    auto connection = std::make_unique<rawhttp::Connection>(server->port());
    std::vector<double> first, last;
    const auto begin = Clock::now();
    for (int i = 0; i < keys; ++i) {
        const auto start = Clock::now();
        rawhttp::Reply reply = connection->get("/login/qr/key", "", std::chrono::seconds(5));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply.status != 200) {
            std::fprintf(stderr, "qr_keys_bench: key request %d answered %d\n", i, reply.status);
            return 2;
        }
        if (i < 1000) first.push_back(ms);
        if (i >= keys - 1000) last.push_back(ms);
        if (reply.closes) connection = std::make_unique<rawhttp::Connection>(server->port());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double bound = 3 * median(first) + 0.2;
    std::printf("%d QR key requests on one connection in %.1f s\n", keys, seconds);
    std::printf("  median of the first 1000: %.3f ms, of the last 1000: %.3f ms (goal < %.3f ms)\n", median(first),
                median(last), bound);
    server->stop();
    return median(last) < bound ? 0 : 1;
}
