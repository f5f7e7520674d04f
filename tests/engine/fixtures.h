#pragma once
// Generated audio fixtures and a small HTTP peer for engine and player tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

// Runs a program with an argument list (no shell); true when it exits 0.
bool run(const std::vector<std::string>& argv);

// A stereo sine of `seconds` at `rate` Hz in the format named by its
// extension, made once per process in a private folder: mp3 wav flac wma m4a
// ogg ape; opus (at 48000 Hz only); nopns.m4a, AAC without noise bands;
// cover.ogg, Vorbis with a 5 KB picture that FFmpeg cannot decode in its
// comment header, which then spans two pages.
std::filesystem::path tone(const std::string& extension, double seconds = 3.0, int frequency = 440,
                           int rate = 44100);

// The folder the fixtures are written to.
const std::filesystem::path& folder();

std::string readAll(const std::filesystem::path& file);

// A plain HTTP/1.1 server on 127.0.0.1 that answers GET with fixed routes.
class HttpServer {
public:
    struct Route {
        std::string body;
        int status = 200;
        bool contentLength = true;
        std::size_t fastBytes = SIZE_MAX;  // sent at once; the rest is throttled
        int pauseMs = 0;                   // before the throttled part
        std::size_t chunkBytes = 4096;     // throttled part: chunk size ...
        int chunkDelayMs = 0;              // ... and delay between chunks
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Route r);
    std::string url(const std::string& path) const;
    int port() const { return port_; }


private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::thread> connections_;
    bool stopping_ = false;
};

}  // namespace fixtures
