/*
 * Makes audio test fixtures by running ffmpeg, jmac and a python3 mutagen script, and damages
 * copies of them. It also decodes and probes files with ffmpeg and ffprobe, and runs a small
 * loopback HTTP server. Generated and damaged files go into one temp folder, named after their
 * parameters, and any file already there is reused, each kind under its own mutex. The damage is
 * placed using the packet positions that ffprobe reports. The server's constructor starts an
 * accept thread, which starts a thread for each connection; that thread copies its route under the
 * shared mutex before sending, and the destructor stops accepting before joining every thread.
 */
#include "tests/engine/fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace fixtures {
namespace fs = std::filesystem;

bool run(const std::vector<std::string>& argv) { return testenv::waitProgram(testenv::startProgram(argv)); }

const fs::path& folder() {
    // Never deleted, so the returned reference stays valid until the process ends, even inside
    // other static destructors.
    static testenv::TempDir* dir = new testenv::TempDir;  // removed with the isolated root at exit
    return dir->path();
}

std::string readAll(const fs::path& file) { return testenv::readFile(file); }

namespace {

// `source` (an FFmpeg lavfi source of `rate` Hz) encoded in the format named by
// `extension`, as `stem`_`seconds`[_rate].extension, made once per process.
fs::path encoded(const std::string& stem, const std::string& source, const std::string& extension, double seconds,
                 int rate) {
    // Recursive because the ape and cover.ogg recipes call encoded for their source file while
    // still holding this lock; a plain mutex would deadlock there.
    static std::recursive_mutex mutex;  // ape is made from the wav, cover.ogg from the ogg
    std::lock_guard lock(mutex);
    std::ostringstream name;
    // For example, stem "tone_440", 3 seconds and mp3 give "tone_440_3.mp3", while opus at 48000
    // Hz gives "tone_440_3_48000.opus".
    name << stem << "_" << seconds << (rate == 44100 ? "" : "_" + std::to_string(rate)) << "." << extension;
    fs::path out = folder() / name.str();
    if (fs::exists(out)) return out;
    // Each recipe's options are appended after these, so v9mono.mp3's "-ac 1" comes after the "-ac
    // 2" here.
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                    "-ac", "2", "-ar", std::to_string(rate)};
    std::map<std::string, std::vector<std::string>> codecs = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {"wav", {"-c:a", "pcm_s16le"}},
        {"flac", {"-c:a", "flac"}},                      {"wma", {"-c:a", "wmav2", "-b:a", "128k"}},
        {"m4a", {"-c:a", "aac", "-b:a", "128k"}},       {"ogg", {"-c:a", "libvorbis", "-q:a", "4"}},
        {"au", {"-c:a", "pcm_s16be"}},                   {"aiff", {"-c:a", "pcm_s16be"}},
        {"w64", {"-c:a", "pcm_s16le"}},                  {"noxing.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"}},
        {"opus", {"-c:a", "libopus", "-b:a", "128k"}},   {"nopns.m4a", {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}},
        {"aac", {"-c:a", "aac", "-b:a", "128k"}},         {"192k.wma", {"-c:a", "wmav2", "-b:a", "192k"}},
        {"nopns.aac", {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}},
        // Variable bit rate MP3 at LAME's qualities (joint stereo unless mono).
        {"v2.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"v4.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},  {"v9.mp3", {"-c:a", "libmp3lame", "-q:a", "9"}},
        {"v9mono.mp3", {"-c:a", "libmp3lame", "-q:a", "9", "-ac", "1"}},
        {"v6noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "6", "-write_xing", "0", "-id3v2_version", "0"}},
    };
    // APE comes from the cached wav of the same signal, which is encoded first if it is missing.
    if (extension == "ape") {
        fs::path wav = encoded(stem, source, "wav", seconds, rate);
        if (!run({"java", "-jar", "/usr/share/java/jmac.jar", "c2", wav.string(), out.string()}))
            throw std::runtime_error("jmac failed");
        return out;
    }
    if (extension == "cover.ogg") {
        fs::copy_file(encoded(stem, source, "ogg", seconds, rate), out);
        // 5 KB that FFmpeg cannot decode as the picture they claim to be, so
        // that it reads the whole file for the picture's size when it opens
        // it; mutagen pages the comment header by about 4 KB, so the picture
        // carries it onto a second page.
        const char* script =
            "import base64, random, sys\n"
            "from mutagen.flac import Picture\n"
            "from mutagen.oggvorbis import OggVorbis\n"
            "r = random.Random(1)\n"
            "p = Picture(); p.type = 3; p.mime = 'image/png'; p.data = bytes(r.randrange(256) for _ in range(5000))\n"
            "f = OggVorbis(sys.argv[1]); f['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]\n"
            "f.save(padding=lambda info: 0)\n";
        // The script rewrites the copied file in place, with no padding after the comment header.
        if (!run({"/usr/bin/python3", "-c", script, out.string()})) throw std::runtime_error("mutagen failed");
        return out;
    }
    auto it = codecs.find(extension);
    // Any extension outside the table and the two special cases throws.
    if (it == codecs.end()) throw std::runtime_error("no recipe for " + extension);
    cmd.insert(cmd.end(), it->second.begin(), it->second.end());
    cmd.push_back(out.string());
    if (!run(cmd)) throw std::runtime_error("ffmpeg failed for " + extension);
    return out;
}

}  // namespace

fs::path tone(const std::string& extension, double seconds, int frequency, int rate) {
    std::ostringstream source;
    source << "sine=frequency=" << frequency << ":sample_rate=" << rate << ":duration=" << seconds;
    // The frequency is part of the stem, so tones of different pitch never share a cached file.
    return encoded("tone_" + std::to_string(frequency), source.str(), extension, seconds, rate);
}

fs::path music(const std::string& extension, double seconds, int rate) {
    std::ostringstream source;
    // The "|" separates the left and right expressions, so the channels differ in the centre of
    // their glide (330 and 440 Hz).
    source << "aevalsrc=exprs='"
           << "0.25*sin(2*PI*(330+110*sin(0.7*t))*t)+0.2*sin(2*PI*55*t)*exp(-6*mod(t,0.5))"
           << "+0.5*(random(0)*2-1)*exp(-40*mod(t+0.15,0.25))"
           << "|0.25*sin(2*PI*(440+90*sin(0.5*t))*t)+0.2*sin(2*PI*55*t)*exp(-6*mod(t,0.5))"
           << "+0.5*(random(1)*2-1)*exp(-40*mod(t+0.15,0.25))':s=" << rate << ":d=" << seconds;
    return encoded("music", source.str(), extension, seconds, rate);
}

std::vector<float> ffmpegDecode(const fs::path& file, const std::string& filter) {
    testenv::TempDir dir;
    const fs::path out = dir / "decoded.f32";
    // Whatever the input format, the output is raw little-endian float, stereo and 44100 Hz.
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string()};
    if (!filter.empty()) cmd.insert(cmd.end(), {"-af", filter});
    cmd.insert(cmd.end(), {"-f", "f32le", "-c:a", "pcm_f32le", "-ar", "44100", "-ac", "2", out.string()});
    if (!run(cmd)) throw std::runtime_error("ffmpeg could not decode " + file.string());
    const std::string bytes = readAll(out);
    // Integer division drops any trailing bytes that do not make up a whole float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<ProbedPacket> probePackets(const fs::path& file) {
    testenv::TempDir dir;
    const fs::path listing = dir / "packets.csv";
    // The listing file passed to startProgram is read back below as ffprobe's CSV output.
    if (!testenv::waitProgram(testenv::startProgram({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                                     "-show_entries", "packet=pos,size,duration", "-of", "csv=p=0",
                                                     file.string()},
                                                    listing.string())))
        throw std::runtime_error("ffprobe failed for " + file.string());
    std::vector<ProbedPacket> packets;
    std::istringstream lines(testenv::readFile(listing));
    for (std::string line; std::getline(lines, line);) {
        // Lines that do not give three integers are skipped.
        long long duration = 0, size = 0, pos = 0;  // in ffprobe's order
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &duration, &size, &pos) == 3) packets.push_back({pos, size, duration});
    }
    return packets;
}

namespace {
}  // namespace

fs::path damaged(const fs::path& file, Damage damage, double where) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static const char* const kNames[] = {"flipped", "zeroed", "cut", "zeroed4k", "cut4k"};
    std::ostringstream name;
    // For example, "tone_440_3.mp3" cut at 0.5 becomes "tone_440_3_cut_0.5.mp3", made once per
    // folder.
    name << file.stem().string() << "_" << kNames[static_cast<int>(damage)] << "_" << where << file.extension().string();
    const fs::path out = folder() / name.str();
    if (fs::exists(out)) return out;
    std::string bytes = readAll(file);
    // The byte offset of the fraction, truncated: a 10000-byte file at 0.5 gives 5000. It indexes
    // the file, so where must fall in [0, 1).
    const auto at = static_cast<std::int64_t>(static_cast<double>(bytes.size()) * where);
    std::optional<ProbedPacket> packet;
    // Takes the first packet that starts at or after at and ends within the file; a pos of -1
    // never qualifies.
    for (const ProbedPacket& p : probePackets(file))
        if (p.pos >= at && p.pos + p.size <= static_cast<std::int64_t>(bytes.size())) {
            packet = p;
            break;
        }
    auto index = [](std::int64_t i) { return static_cast<std::size_t>(i); };
    switch (damage) {
        case Damage::kFlippedHeaderByte:
            // XOR with 0xFF inverts every bit of the packet's second byte, or of byte at when no
            // packet was found.
            bytes[index(packet ? packet->pos + 1 : at)] ^= '\xff';
            break;
        case Damage::kZeroedBlock:
            // Zeroes up to 1024 bytes starting at at, fewer when the file ends sooner.
            std::fill_n(bytes.begin() + at, std::min<std::int64_t>(1024, static_cast<std::int64_t>(bytes.size()) - at), '\0');
            break;
        case Damage::kCutFrame:
            if (packet)
                bytes.erase(index(packet->pos + packet->size / 2), index(packet->size - packet->size / 2));
            else
                bytes.erase(index(at), 1000);
            break;
        case Damage::kZeroed4KiB:
            std::fill_n(bytes.begin() + at, std::min<std::int64_t>(4096, static_cast<std::int64_t>(bytes.size()) - at), '\0');
            break;
        case Damage::kCut4KiB:
            bytes.erase(index(at), std::min<std::size_t>(4096, bytes.size() - index(at)));
            break;
    }
    testenv::writeFile(out, bytes);
    return out;
}

HttpServer::HttpServer() {
    // Binding to port 0 on loopback lets the kernel choose the port, which getsockname reads back
    // below.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once port_ is set and the socket is listening.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that acceptLoop, checking under that same lock, never adds a
        // connection thread after the swap below.
        stopping_ = true;
    }
    // Shutting the listening socket makes the blocked accept4 fail, which ends acceptLoop before
    // the join.
    shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // Each join waits until its response is fully sent; a route whose end future is still pending
    // holds the destructor here until that promise is set or dropped.
    for (auto& t : connections) t.join();
}

void HttpServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    // Replaces any route already at that path. serve copies the route, so a change never affects a
    // response already under way.
    routes_[path] = std::move(r);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::acceptLoop() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {
// Loops over partial sends. MSG_NOSIGNAL makes a closed peer show up as a failed send instead of
// raising SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

HttpServer::Route HttpServer::live(std::string body, std::size_t chunkBytes, int chunkDelayMs) {
    Route r;
    r.body = std::move(body);
    r.contentLength = false;
    // A 9000-byte body sends 3000 bytes at once and the rest in chunks.
    r.fastBytes = r.body.size() / 3;
    r.chunkBytes = chunkBytes;
    r.chunkDelayMs = chunkDelayMs;
    return r;
}

void HttpServer::serve(int fd) {
    std::string request;
    char buf[4096];
    // Reads only up to the end of the headers, or 64 KiB; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    {
        std::istringstream line(request);
        std::string method;
        // From "GET /a?b HTTP/1.1" the path is "/a?b", so a query string must match the route
        // exactly. The method is not checked.
        line >> method >> path;
    }
    Route r;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            r = it->second;
            found = true;
        }
    }
    // The 404 route keeps the other defaults, so its body is sent whole, with a Content-Length.
    if (!found) r = Route{"not found", 404};
    std::ostringstream head;
    head << "HTTP/1.1 " << r.status << (r.status == 200 ? " OK" : " Error") << "\r\n"
         << "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (r.contentLength) head << "Content-Length: " << r.body.size() << "\r\n";
    head << "\r\n";
    std::string h = head.str();
    bool ok = sendAll(fd, h.data(), h.size());
    // With the default fastBytes of SIZE_MAX the whole body goes here and the throttled part is
    // skipped.
    std::size_t fast = std::min(r.fastBytes, r.body.size());
    if (ok) ok = sendAll(fd, r.body.data(), fast);
    if (ok && fast < r.body.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(r.pauseMs));
        // With 9000 bytes, fast 3000 and 4096-byte chunks, this sends 3000..7096 and then
        // 7096..9000; the second is the last chunk because 7096 + 4096 >= 9000.
        for (std::size_t off = fast; ok && off < r.body.size(); off += r.chunkBytes) {
            if (off + r.chunkBytes >= r.body.size() && r.end.valid()) r.end.wait();
            ok = sendAll(fd, r.body.data() + off, std::min(r.chunkBytes, r.body.size() - off));
            if (r.chunkDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.chunkDelayMs));
        }
    }
    // Closing the write side marks the end of a body sent without Content-Length.
    shutdown(fd, SHUT_WR);
    close(fd);
}

}  // namespace fixtures
