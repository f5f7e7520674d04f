// Address streams: libcurl downloads on its own thread; the decoder reads the
// growing download and waits where bytes have not arrived. The whole download
// is kept (the decoder seeks back and forth): the first 32 MB, room for any
// song, in memory, the rest in an unnamed temporary file, so that a server
// that never ends its stream fills a capped file, not the player's memory.

#include "engine/http_source.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/backend.h"

namespace engine::backend {

const char* redirectProtocolsFor(const std::string& url) {
    return url.rfind("https://", 0) == 0 ? "https" : "http,https";
}

namespace {

// A song is far below this; anything larger is refused.
constexpr std::int64_t kMaxDownloadBytes = std::int64_t{1} << 30;
// Bytes kept in memory; what comes after them goes to the spool file.
constexpr std::int64_t kMemoryBytes = std::int64_t{32} << 20;

// An unnamed file in the temporary folder, readable by this process only and
// gone with its descriptor; -1 when none can be made.
int openSpoolFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a random name, removed at once.
    std::string path = std::string(dir) + "/kelvo-stream-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

struct CurlCloser {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCloser>;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class HttpSource final : public ByteSource {
public:
    static Result<std::shared_ptr<ByteSource>> start(const std::string& url, DownloadFunction onBlock) {
        initCurlOnce();
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return Error{ErrorCode::kFileOpen, "not an http or https address"};
        CurlPtr curl(curl_easy_init());
        if (!curl) return Error{ErrorCode::kMemory, "curl handle"};
        std::shared_ptr<HttpSource> source(new HttpSource(std::move(onBlock)));
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocolsFor(url));
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
        // A transfer that stalls for a minute is given up.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Kelvo");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpSource::onWrite);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, source.get());
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpSource::onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, source.get());
        source->curl_ = std::move(curl);
        source->thread_ = std::thread([raw = source.get()] { raw->run(); });
        return std::shared_ptr<ByteSource>(source);
    }

    ~HttpSource() override {
        close();
        if (thread_.joinable()) thread_.join();
        if (spool_ >= 0) ::close(spool_);
    }

    int read(std::uint8_t* buffer, int size) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        cv_.wait(lock, [&] { return closed_ || readPos_ < stored_ || finished_; });
        waiting_ = false;
        if (closed_) return -1;
        std::int64_t available = stored_ - readPos_;
        if (available <= 0) return failed_ ? -1 : 0;
        std::int64_t want = std::min<std::int64_t>(available, size);
        if (readPos_ < kMemoryBytes) {
            // A read across the end of memory stops there; the next goes on in the file.
            want = std::min(want, kMemoryBytes - readPos_);
            std::copy_n(memory_.data() + readPos_, want, buffer);
            readPos_ += want;
            return static_cast<int>(want);
        }
        ssize_t n = ::pread(spool_, buffer, static_cast<std::size_t>(want), readPos_ - kMemoryBytes);
        if (n <= 0) return -1;
        readPos_ += n;
        return static_cast<int>(n);
    }

    std::int64_t seek(std::int64_t offset, int whence) override {
        std::lock_guard lock(mutex_);
        std::int64_t target = offset;
        if (whence == SEEK_CUR) target = readPos_ + offset;
        else if (whence == SEEK_END) {
            std::int64_t total = knownSizeLocked();
            if (total < 0) return -1;
            target = total + offset;
        } else if (whence != SEEK_SET)
            return -1;
        if (target < 0) return -1;
        readPos_ = target;  // a read past the downloaded part waits for it
        return target;
    }

    std::int64_t size() const override {
        std::lock_guard lock(mutex_);
        return knownSizeLocked();
    }

    bool waiting() const override {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    explicit HttpSource(DownloadFunction onBlock) : onBlock_(std::move(onBlock)) {
        // Pages are taken only as bytes arrive, so reserving costs nothing;
        // the bytes never move while the download appends.
        memory_.reserve(static_cast<std::size_t>(kMemoryBytes));
    }

    std::int64_t knownSizeLocked() const {
        if (finished_ && !failed_) return stored_;
        return contentLength_;
    }

    void run() {
        CURLcode rc = curl_easy_perform(curl_.get());
        // The end call comes after every block, on this thread, before the
        // destructor's join returns: nothing of this download arrives later.
        if (onBlock_) onBlock_(nullptr, 0);
        std::lock_guard lock(mutex_);
        finished_ = true;
        failed_ = rc != CURLE_OK;
        cv_.notify_all();
    }

    static std::size_t onWrite(char* data, std::size_t one, std::size_t count, void* user) {
        auto* self = static_cast<HttpSource*>(user);
        std::size_t n = one * count;
        std::int64_t at = 0;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return 0;
            at = self->stored_;
            if (at + static_cast<std::int64_t>(n) > kMaxDownloadBytes) return 0;
            if (self->contentLength_ < 0) {
                curl_off_t length = -1;
                if (curl_easy_getinfo(self->curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                    length >= 0)
                    self->contentLength_ = length;
            }
        }
        // Only this thread writes, always past what readers may read.
        std::size_t inMemory = at < kMemoryBytes ? static_cast<std::size_t>(std::min<std::int64_t>(
                                                       static_cast<std::int64_t>(n), kMemoryBytes - at))
                                                 : 0;
        self->memory_.insert(self->memory_.end(), data, data + inMemory);
        if (inMemory < n) {
            if (self->spool_ < 0) self->spool_ = openSpoolFile();
            if (self->spool_ < 0) return 0;
            std::int64_t fileAt = at + static_cast<std::int64_t>(inMemory) - kMemoryBytes;
            for (std::size_t written = inMemory; written < n;) {
                ssize_t w = ::pwrite(self->spool_, data + written, n - written,
                                     fileAt + static_cast<std::int64_t>(written - inMemory));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return 0;  // the disk is full: the download fails
                written += static_cast<std::size_t>(w);
            }
        }
        // Handed on before the decoder can see them, in the order they came.
        if (self->onBlock_ && n > 0) self->onBlock_(data, static_cast<std::uint32_t>(n));
        std::lock_guard lock(self->mutex_);
        self->stored_ += static_cast<std::int64_t>(n);
        self->cv_.notify_all();
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<HttpSource*>(user);
        std::lock_guard lock(self->mutex_);
        return self->closed_ ? 1 : 0;
    }

    DownloadFunction onBlock_;
    CurlPtr curl_;  // used only by the download thread once it runs
    // The downloaded bytes, written by the download thread only: the first
    // kMemoryBytes in memory_ (never reallocated), the rest in spool_.
    std::vector<std::uint8_t> memory_;
    int spool_ = -1;
    std::thread thread_;

    // Protected by mutex_:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::int64_t stored_ = 0;  // bytes in memory_ and spool_
    std::int64_t readPos_ = 0;
    std::int64_t contentLength_ = -1;
    bool finished_ = false;
    bool failed_ = false;
    bool closed_ = false;
    bool waiting_ = false;
};

}  // namespace

Result<std::shared_ptr<ByteSource>> startHttpSource(const std::string& url, DownloadFunction onBlock) {
    return HttpSource::start(url, std::move(onBlock));
}

}  // namespace engine::backend
