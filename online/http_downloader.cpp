/*
 * Downloads one url into a file on a worker thread. start records the request and launches
 * workerMain, which runs runTransfer and then sets the shared EndEvent. runTransfer sets up a
 * libcurl handle and performs it; onData, reached through writeCallback, checks the first chunk's
 * status and announced length, creates a temporary file beside the target, writes that chunk
 * directly and buffers the rest. closeFile renames the file into place only for a whole body. With
 * a progress callback, a TimerThread queues periodic reports and a reporter thread delivers them
 * in order through reportProgress.
 */
#include "online/http_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "online/curl_support.h"
#include "platform/files.h"

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/76.0.3809.132 "
    "Safari/537.36";
// 60 s to connect and 30 s without any data received: a slow server gets its
// time, a dead one is given up.
constexpr long kConnectTimeoutMs = 60000;
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// Lowercases ASCII letters of text only, so the prefix must already be lowercase.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Progress data for the transfer. lastNow starts at -1 so the first call counts as activity.
struct IdleWatch {
    HttpDownloader* self;
    const std::atomic<bool>* stop;
    curl_off_t lastNow = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

// Only downloaded bytes count as activity. A nonzero return makes libcurl abort the transfer,
// which is how a stop request ends a transfer that receives no data.
int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* w = static_cast<IdleWatch*>(p);
    if (w->stop->load()) return 1;
    auto now = std::chrono::steady_clock::now();
    if (dlnow != w->lastNow) {
        w->lastNow = dlnow;
        w->lastActivity = now;
    } else if (now - w->lastActivity > kIdleTimeout) {
        return 1;
    }
    return 0;
}

}  // namespace

// The flag is set under the mutex and waiters test it under the same mutex, so a waiter cannot
// miss the notify.
void EndEvent::set() {
    {
        std::lock_guard guard(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

bool EndEvent::isSet() {
    std::lock_guard guard(mutex_);
    return set_;
}

// True when the event was set before the time-out ran out.
bool EndEvent::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
}

void EndEvent::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return set_; });
}

HttpDownloader::~HttpDownloader() { stop(); }

void HttpDownloader::start(const std::string& url, const std::string& filePath, DownloadProgressCallback callback,
                           std::int32_t callbackParam, std::shared_ptr<EndEvent> endEvent) {
    // One download per object: once any outcome is recorded, later calls do nothing.
    if (outcome_.load() != DownloadOutcome::NotStarted) return;
    if (url.empty() || filePath.empty()) {
        // With an empty url or path the event is still set, so waiters wake, but the outcome stays
        // NotStarted.
        if (endEvent) endEvent->set();
        return;
    }
    url_ = url;
    filePath_ = filePath;
    callback_ = std::move(callback);
    callbackParam_ = callbackParam;
    endEvent_ = std::move(endEvent);
    outcome_ = DownloadOutcome::Running;
    try {
        worker_ = std::thread([this] { workerMain(); });
    } catch (const std::system_error&) {
        // workerMain will never run, so the event is set here instead.
        outcome_ = DownloadOutcome::SetupFailed;
        if (endEvent_) endEvent_->set();
    }
}

void HttpDownloader::stop() {
    if (!worker_.joinable()) return;
    // A thread cannot join itself, so a stop called on the worker thread only returns.
    if (worker_.get_id() == std::this_thread::get_id()) return;
    stopRequested_ = true;
    worker_.join();
}

void HttpDownloader::workerMain() {
    // The event is set after runTransfer returns, so outcome_ is final when waiters wake.
    runTransfer();
    if (endEvent_) endEvent_->set();
}

std::size_t HttpDownloader::writeCallback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<HttpDownloader*>(self)->onData(data, size * count);
}

void HttpDownloader::runTransfer() {
    CurlEasy easy = makeCurlEasy();
    bool secure = startsWithNoCase(url_, "https://");
    if (!easy || !(secure || startsWithNoCase(url_, "http://"))) {
        outcome_ = DownloadOutcome::SetupFailed;
        return;
    }
    CURL* h = easy.get();
    curl_ = h;
    CurlHeaderList headers;
    IdleWatch watch{this, &stopRequested_};
    // The header list must outlive curl_easy_perform, which it does as a local here. An empty
    // proxy disables any proxy from the environment. LOW_SPEED_LIMIT and LOW_SPEED_TIME make
    // libcurl end a slow transfer with CURLE_OPERATION_TIMEDOUT, reported as Stalled.
    bool ok = headers.append("Range:bytes=0-") && curl_easy_setopt(h, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
              restrictCurlProtocols(h, secure) &&
              curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond_) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallSeconds_) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpDownloader::writeCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) {
        outcome_ = DownloadOutcome::SetupFailed;
        return;
    }
    buffer_.reserve(bufferCapacity_);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status of the last response, after any redirects.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    httpStatus_ = status;
    // The handle is freed when easy goes out of scope at return.
    curl_ = nullptr;

    if (!dataStarted_) {
        if (fd_ >= 0) closeFile(false);
        // Nothing was written, so the cause is chosen in this order. Example: a 404 makes onData
        // return 0 with httpErrorSeen_ set, giving HttpError. A 204 with no body ends with
        // CURLE_OK and a 2xx status, giving EmptyBody.
        if (stopRequested_) {
            outcome_ = DownloadOutcome::Stopped;
        } else if (tooLarge_) {
            outcome_ = DownloadOutcome::TooLarge;
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            outcome_ = DownloadOutcome::Stalled;
        } else if (httpErrorSeen_ || (rc == CURLE_OK && (status < 200 || status >= 300))) {
            outcome_ = DownloadOutcome::HttpError;
        } else if (writeFailed_) {
            outcome_ = DownloadOutcome::SetupFailed;
        } else if (rc == CURLE_OK) {
            outcome_ = DownloadOutcome::EmptyBody;
        } else {
            outcome_ = DownloadOutcome::SetupFailed;
        }
        return;
    }

    // The timer is stopped first so no periodic report (status 2) is queued after the final one.
    if (callback_) timer_.stop();
    bool flushed = flushBuffer();
    DownloadOutcome result = DownloadOutcome::Finished;
    if (tooLarge_) {
        result = DownloadOutcome::TooLarge;
    } else if (writeFailed_ || !flushed) {
        result = DownloadOutcome::WriteFailed;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        result = DownloadOutcome::Stalled;
    } else if (rc != CURLE_OK) {
        result = stopRequested_ ? DownloadOutcome::Stopped : DownloadOutcome::ReadFailed;
    } else if (total_.load() > 0 && receivedBytes() != total_.load()) {
        result = DownloadOutcome::ReadFailed;
    }
    // Failures other than a stop get an extra report with status -1 before the final one.
    if (result != DownloadOutcome::Finished && result != DownloadOutcome::Stopped) queueReport(-1);
    // Only a whole body gets the file's name: a stopped or failed transfer,
    // whatever it had received, leaves nothing that looks complete.
    closeFile(result == DownloadOutcome::Finished);
    // closeFile sets writeFailed_ when the close or the rename fails, which turns a Finished
    // result into WriteFailed.
    if (fd_ < 0 && writeFailed_ && result == DownloadOutcome::Finished) result = DownloadOutcome::WriteFailed;
    outcome_ = result;
    // The final report has status 3. finishReports lets the reporter deliver everything queued
    // before it is joined.
    queueReport(3);
    finishReports();
}

// Returning anything other than size makes libcurl end the transfer with a write error.
std::size_t HttpDownloader::onData(const char* data, std::size_t size) {
    if (stopRequested_) return 0;
    CURL* h = static_cast<CURL*>(curl_);
    if (!dataStarted_) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        httpStatus_ = status;
        // A non-2xx first chunk ends the transfer before any file is created.
        if (status < 200 || status >= 300) {
            httpErrorSeen_ = true;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An unknown length (-1) is stored as 0, which reportProgress and the completeness check
        // treat as unknown.
        total_ = length > 0 ? static_cast<std::int64_t>(length) : 0;
        // A body announced larger than the limit is refused before a byte is written.
        if (total_.load() > maxBytes_ || static_cast<std::int64_t>(size) > maxBytes_) {
            tooLarge_ = true;
            return 0;
        }
        // The bytes go to a private name in the target's folder and are
        // renamed into place at the end.
        std::string pattern = filePath_ + ".part-XXXXXX";
        // mkostemp replaces XXXXXX in place and creates the file exclusively, so pattern then
        // holds the real temporary path.
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            writeFailed_ = true;
            return 0;
        }
        fd_ = fd;
        tempPath_ = pattern;
        dataStarted_ = true;
        // Reports begin only once a file exists.
        beginReports();
        if (!writeAll(fd_, data, size)) {
            writeFailed_ = true;
            return 0;
        }
        std::lock_guard guard(lock_);
        received_ += static_cast<std::int64_t>(size);
        return size;
    }
    {
        std::lock_guard guard(lock_);
        // Example: maxBytes_ 100, 90 received and a 20-byte chunk gives tooLarge_, and the
        // transfer ends.
        if (received_ + static_cast<std::int64_t>(size) > maxBytes_) {
            tooLarge_ = true;
            return 0;
        }
    }
    // The buffer is flushed when the chunk would not fit. A chunk larger than the whole capacity
    // raises it to that chunk's size (capacity 4, chunk 10: capacity 10), so the chunk is still
    // appended in one piece.
    if (buffer_.size() + size > bufferCapacity_) {
        if (!flushBuffer()) {
            writeFailed_ = true;
            return 0;
        }
        if (size > bufferCapacity_) bufferCapacity_ = size;
    }
    buffer_.append(data, size);
    std::lock_guard guard(lock_);
    received_ += static_cast<std::int64_t>(size);
    return size;
}

bool HttpDownloader::flushBuffer() {
    if (buffer_.empty()) return true;
    // Without an open file the flush fails; the buffer is cleared either way.
    bool ok = fd_ >= 0 && writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

std::int64_t HttpDownloader::receivedBytes() {
    std::lock_guard guard(lock_);
    return received_;
}

void HttpDownloader::closeFile(bool keep) {
    if (fd_ < 0) return;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    // The file is kept only when both the close and the rename succeed. Otherwise the temporary
    // file is removed, and a failed keep marks writeFailed_.
    if (keep && ok && std::rename(tempPath_.c_str(), filePath_.c_str()) == 0) return;
    if (keep) writeFailed_ = true;
    ::unlink(tempPath_.c_str());
}

// startTick_ is set even without a callback.
void HttpDownloader::beginReports() {
    startTick_ = std::chrono::steady_clock::now();
    if (!callback_) return;
    reporter_ = std::thread([this] { reporterMain(); });
    // In sameThread mode the timer thread itself queues status 2 every kReportIntervalMs after
    // kFirstReportDelayMs; status 1 is queued at once.
    timer_.start([this](std::int32_t status) { queueReport(status); }, kReportIntervalMs, kFirstReportDelayMs, 2,
                 true);
    queueReport(1);
}

// The worker and timer threads push here, and the reporter thread pops.
void HttpDownloader::queueReport(std::int32_t status) {
    if (!callback_) return;
    {
        std::lock_guard guard(reportMutex_);
        reportQueue_.push_back(status);
    }
    reportCv_.notify_one();
}

// The reporter returns only once the queue is empty, so reports queued before reportsDone_ are
// still delivered.
void HttpDownloader::finishReports() {
    if (!reporter_.joinable()) return;
    {
        std::lock_guard guard(reportMutex_);
        reportsDone_ = true;
    }
    reportCv_.notify_one();
    reporter_.join();
}

void HttpDownloader::reporterMain() {
    std::unique_lock lock(reportMutex_);
    for (;;) {
        reportCv_.wait(lock, [&] { return !reportQueue_.empty() || reportsDone_; });
        // An empty queue here means reportsDone_ is set.
        if (reportQueue_.empty()) return;
        std::int32_t status = reportQueue_.front();
        reportQueue_.pop_front();
        lock.unlock();
        // The callback runs without reportMutex_, so queueReport never waits behind a slow
        // callback.
        reportProgress(status);
        lock.lock();
    }
}

void HttpDownloader::reportProgress(std::int32_t status) {
    std::int64_t received;
    {
        std::lock_guard guard(lock_);
        received = received_;
    }
    std::int64_t total = total_.load();
    std::int64_t remaining = 0;
    float fraction = 0.0f;
    // When the total is unknown (0), remaining and fraction stay 0.
    if (total != 0) {
        remaining = total - received;
        fraction = static_cast<float>(static_cast<double>(received) / static_cast<double>(total));
    }
    float speed = 0.0f;
    // No sample is taken before the first byte, so speed stays 0.
    if (received > 0) {
        // Bytes since the previous report divided by 512: 5120 new bytes give a sample of 10.
        // lastReceived_ is touched only by the reporter thread.
        float sample = static_cast<float>(received - lastReceived_) / 512.0f;
        lastReceived_ = received;
        speedMeter_.addSample(sample);
        speed = speedMeter_.average();
    }
    // Milliseconds since beginReports, passed on as an int32.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTick_);
    callback_(callbackParam_, status, total, received, remaining, fraction, speed,
              static_cast<std::int32_t>(elapsed.count()), filePath_);
}
