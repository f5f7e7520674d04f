// The request functions and the downloader against kelvo-api-server on
// loopback, each next to a bare libcurl transfer of the same resource, so the
// cost of the layer itself shows.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "online/http_downloader.h"
#include "online/request.h"
#include "server/api_server.h"
#include "tests/support/test_env.h"

namespace {

// Temporary folder with a catalogue of one song (its lyric 60 lines long), a 1 MiB audio file and
// a 32 MiB installer, served by an ApiServer on loopback; port 0 lets the system pick a free port,
// and base keeps the resulting address.
struct Fixture {
    testenv::TempDir dir;
    std::unique_ptr<ApiServer> server;
    std::string base;

    Fixture() {
        std::string lyric;
        // The second digit cycles 0 to 9, so i = 13 writes "[00:03.00]"; the doubled backslash
        // puts \n into the JSON text, which decodes to a line break.
        for (int i = 0; i < 60; ++i) lyric += "[00:0" + std::to_string(i % 10) + ".00]一行歌词 line\\n";
        testenv::writeFile(dir / "catalogue.json",
                           R"({"songs":[{"id":1,"name":"s","audio":"a.mp3","lyric":")" + lyric +
                               R"(","tlyric":""}],"installer":"Up.bin"})");
        testenv::writeFile(dir / "a.mp3", std::string(1 << 20, 'a'));
        testenv::writeFile(dir / "Up.bin", std::string(32 << 20, 'u'));
        std::string error;
        auto catalogue = Catalogue::load(dir.path(), &error);
        server = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0, .publicBase = {}},
                                   &error);
        server->start();
        base = server->baseAddress();
    }
};

// A function-local static, so the first benchmark to run builds the server before its timed loop
// and every later benchmark reuses it.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// libcurl write callback: adds each chunk's length to the counter behind total and returns the
// full length, since returning less makes libcurl abort the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

// A fresh easy handle each call, so every transfer includes connecting; returns the bytes
// received.
std::size_t bareCurlGet(const std::string& url) {
    CURL* h = curl_easy_init();
    std::size_t total = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return total;
}

void BM_LyricReply_requestViaWinHttp(benchmark::State& state) {
    const std::string url = fixture().base + "/lyric/new?id=1";
    // DoNotOptimize keeps the reply from being discarded as unused.
    for (auto _ : state) benchmark::DoNotOptimize(requestViaWinHttp(url));
}
// Wall-clock time, because the work waits on the server thread, not on this thread's CPU.
BENCHMARK(BM_LyricReply_requestViaWinHttp)->UseRealTime();

void BM_LyricReply_requestViaWinInet(benchmark::State& state) {
    const std::string url = fixture().base + "/lyric/new?id=1";
    for (auto _ : state) benchmark::DoNotOptimize(requestViaWinInet(url));
}
BENCHMARK(BM_LyricReply_requestViaWinInet)->UseRealTime();

void BM_LyricReply_bareLibcurl(benchmark::State& state) {
    const std::string url = fixture().base + "/lyric/new?id=1";
    for (auto _ : state) benchmark::DoNotOptimize(bareCurlGet(url));
}
BENCHMARK(BM_LyricReply_bareLibcurl)->UseRealTime();

void BM_Installer32MiB_HttpDownloader(benchmark::State& state) {
    const std::string url = fixture().base + "/files/Up.bin";
    testenv::TempDir out;
    for (auto _ : state) {
        HttpDownloader d;
        auto end = std::make_shared<EndEvent>();
        // Progress is ignored; waiting on the end event makes each iteration time the whole
        // download.
        d.start(url, (out / "Up.bin").string(), [](auto...) {}, 0, end);
        end->wait();
        d.stop();
    }
    // 32 << 20 is 33,554,432 bytes per iteration, so the report shows throughput.
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}
BENCHMARK(BM_Installer32MiB_HttpDownloader)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same file fetched by libcurl alone into a file through stdio.
void BM_Installer32MiB_bareLibcurlToFile(benchmark::State& state) {
    const std::string url = fixture().base + "/files/Up.bin";
    testenv::TempDir out;
    const std::string path = (out / "Up.bin").string();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // No write function is set, so libcurl's default fwrite()s into the FILE* given here.
        curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
        curl_easy_perform(h);
        curl_easy_cleanup(h);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}
BENCHMARK(BM_Installer32MiB_bareLibcurlToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
