// Address streams: libcurl downloads on its own thread into memory; the
// decoder reads the growing buffer and waits where bytes have not arrived.

#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/backend.h"

namespace engine::backend {
namespace {

// A song is far below this; anything larger is refused rather than held in memory.
constexpr std::int64_t kMaxDownloadBytes = std::int64_t{1} << 30;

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
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
    }

    int read(std::uint8_t* buffer, int size) override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        cv_.wait(lock, [&] {
            return closed_ || readPos_ < static_cast<std::int64_t>(data_.size()) || finished_;
        });
        waiting_ = false;
        if (closed_) return -1;
        std::int64_t available = static_cast<std::int64_t>(data_.size()) - readPos_;
        if (available <= 0) return failed_ ? -1 : 0;
        int n = static_cast<int>(std::min<std::int64_t>(available, size));
        std::copy_n(data_.data() + readPos_, n, buffer);
        readPos_ += n;
        return n;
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
    explicit HttpSource(DownloadFunction onBlock) : onBlock_(std::move(onBlock)) {}

    std::int64_t knownSizeLocked() const {
        if (finished_ && !failed_) return static_cast<std::int64_t>(data_.size());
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
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return 0;
            if (static_cast<std::int64_t>(self->data_.size() + n) > kMaxDownloadBytes) return 0;
            if (self->contentLength_ < 0) {
                curl_off_t length = -1;
                if (curl_easy_getinfo(self->curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                    length >= 0)
                    self->contentLength_ = length;
            }
        }
        // Handed on before the decoder can see them, in the order they came.
        if (self->onBlock_ && n > 0) self->onBlock_(data, static_cast<std::uint32_t>(n));
        std::lock_guard lock(self->mutex_);
        self->data_.insert(self->data_.end(), data, data + n);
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
    std::thread thread_;

    // Protected by mutex_:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> data_;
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
