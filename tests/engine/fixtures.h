#pragma once
// Generated audio fixtures and a small HTTP peer for engine and player tests.

#include <cstdint>
#include <filesystem>
#include <future>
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
// ogg ape; opus (at 48000 Hz only); nopns.m4a, AAC without noise bands; aac,
// AAC in ADTS frames; 192k.wma; v2.mp3 v4.mp3 v9.mp3, variable bit
// rate MP3 at those LAME qualities, v9mono.mp3 in mono and v6noxing.mp3
// without the Xing/LAME header; cover.ogg, Vorbis with a 5 KB picture that
// FFmpeg cannot decode in its comment header, which then spans two pages.
std::filesystem::path tone(const std::string& extension, double seconds = 3.0, int frequency = 440,
                           int rate = 44100);

// A music-like stereo signal, made as tone makes its sine (the same formats,
// and nopns.aac, ADTS without noise bands): a gliding tone, a bass note every
// half second and, from 0.1 s on, a burst of noise every quarter second that
// starts at full strength and dies away in some 25 ms. Such attacks make
// Vorbis switch to short blocks from its first page on, and AAC fill bands
// with noise.
std::filesystem::path music(const std::string& extension, double seconds = 4.0, int rate = 44100);

// A copy of `file` damaged at the first audio packet that starts at or after
// the fraction `where` of its bytes (at that byte where FFmpeg gives no packet
// positions): the packet's second byte flipped (in its header: a frame's sync
// word, an Ogg page's capture pattern, an ASF packet's header), 1024 bytes
// zeroed from there, or the second half of the packet cut out; or, at that
// fraction itself, 4 KiB zeroed or cut out.
enum class Damage { kFlippedHeaderByte, kZeroedBlock, kCutFrame, kZeroed4KiB, kCut4KiB };
std::filesystem::path damaged(const std::filesystem::path& file, Damage damage, double where);

// Where the audio packets lie in a file, as FFmpeg reads them (pos -1 where
// the container does not say), and their lengths in the stream's time base.
struct ProbedPacket {
    std::int64_t pos;
    std::int64_t size;
    std::int64_t duration;
};
std::vector<ProbedPacket> probePackets(const std::filesystem::path& file);

// FFmpeg's own decoding of a file to interleaved float stereo at 44100 Hz,
// through the audio filter `filter` where it is not empty.
std::vector<float> ffmpegDecode(const std::filesystem::path& file, const std::string& filter = "");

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
        // When set, the throttled part's last chunk waits until it is ready: a
        // test holds a stream's end back until it has looked, keeping the
        // promise unkept till then (a promise dropped, when a test fails or
        // ends, releases it too).
        std::shared_future<void> end{};
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // `body` sent as a live stream is: without Content-Length, a third at
    // once, the rest `chunkBytes` at a time every `chunkDelayMs`.
    static Route live(std::string body, std::size_t chunkBytes, int chunkDelayMs);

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
