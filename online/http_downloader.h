#pragma once
// One plain HTTP GET into a file, on a worker thread of its own, with progress
// reports.
//
// Reports arrive on one reporter thread, in order: 1 when the first data
// arrives, 2 every tick (the first 500 ms after the start, then every 495 ms),
// -1 when the transfer fails part-way, and 3 at the end (also after a failure
// or a stop, once data had arrived). A transfer that never got data (no
// connection, an HTTP error status, an empty body) makes no report. All
// reports have been delivered before the end event is set, and none comes
// after stop() or the destructor returns.
//
// The bytes arrive under a private name beside the file and get the file's
// name only when the whole body came (as long as announced, when it was);
// any other end removes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "online/download_lock.h"

// callbackParam, status, total, received, remaining, fraction (0..1),
// speed (mean of received bytes per tick / 512), elapsed ms, filePath.
using DownloadProgressCallback =
    std::function<void(std::int32_t callbackParam, std::int32_t status, std::int64_t total, std::int64_t received,
                       std::int64_t remaining, float fraction, float speed, std::int32_t elapsedMs,
                       const std::string& filePath)>;

// A manual-reset event that a caller waits on.
class EndEvent {
public:
    void set();
    bool isSet();
    // False on time-out.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

enum class DownloadOutcome {
    NotStarted,
    Running,
    Finished,     // the whole body is in the file
    SetupFailed,  // bad address, no connection, file not creatable
    HttpError,    // the server answered with an error status; nothing written
    EmptyBody,    // nothing to write
    ReadFailed,   // cut short, or shorter than announced; nothing kept
    WriteFailed,  // the file could not take the data; nothing kept
    Stopped,      // nothing kept
    TooLarge,     // announced or grew past the size limit; nothing kept
    Stalled,      // slower than the stall limit for its whole time; nothing kept
};

class HttpDownloader {
public:
    static constexpr int kFirstReportDelayMs = 500;
    static constexpr int kReportIntervalMs = 495;
    static constexpr std::int64_t kMaxBodyBytes = std::int64_t{4} << 30;
    // A transfer slower than kStallBytesPerSecond for kStallSeconds in a row
    // has stalled and is given up.
    static constexpr long kStallBytesPerSecond = 1024;
    static constexpr long kStallSeconds = 30;

    HttpDownloader() = default;
    // Stops a running transfer and waits for it.
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // Before start: the largest body taken (a larger announced length is
    // refused before any byte is written, a body that grows past it is cut
    // and dropped), and the stall limit.
    void setMaxBytes(std::int64_t bytes) { maxBytes_ = bytes; }
    void setStallLimit(long bytesPerSecond, long seconds) {
        stallBytesPerSecond_ = bytesPerSecond;
        stallSeconds_ = seconds;
    }

    // Starts the worker. With an empty url or filePath nothing starts and the
    // end event is set at once. One object serves one download.
    void start(const std::string& url, const std::string& filePath, DownloadProgressCallback callback = {},
               std::int32_t callbackParam = 0, std::shared_ptr<EndEvent> endEvent = {});
    // Stops a running transfer (the worker checks a flag between blocks and
    // while it waits), then waits for it to end. Nothing when not running.
    void stop();

    DownloadOutcome outcome() const { return outcome_.load(); }
    long httpStatus() const { return httpStatus_.load(); }

private:
    void workerMain();
    void runTransfer();
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* self);
    std::size_t onData(const char* data, std::size_t size);
    bool flushBuffer();
    void beginReports();
    void queueReport(std::int32_t status);
    void reporterMain();
    void reportProgress(std::int32_t status);
    void finishReports();
    void closeFile(bool keep);
    std::int64_t receivedBytes();

    // Set before start, read by the worker.
    std::int64_t maxBytes_ = kMaxBodyBytes;
    long stallBytesPerSecond_ = kStallBytesPerSecond;
    long stallSeconds_ = kStallSeconds;
    bool tooLarge_ = false;

    // Set by start, read by the worker and the reporter.
    std::string url_;
    std::string filePath_;
    DownloadProgressCallback callback_;
    std::int32_t callbackParam_ = 0;
    std::shared_ptr<EndEvent> endEvent_;

    std::thread worker_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<DownloadOutcome> outcome_{DownloadOutcome::NotStarted};
    std::atomic<long> httpStatus_{0};

    // Owned by the worker thread.
    void* curl_ = nullptr;
    int fd_ = -1;
    std::string tempPath_;
    std::string buffer_;
    std::size_t bufferCapacity_ = 10240;
    bool dataStarted_ = false;
    bool httpErrorSeen_ = false;
    bool writeFailed_ = false;

    // received_ is written by the worker and read by the reporter under lock_.
    CriticalSectionLock lock_;
    std::int64_t received_ = 0;
    std::atomic<std::int64_t> total_{0};
    std::chrono::steady_clock::time_point startTick_;

    // Owned by the reporter thread.
    std::int64_t lastReceived_ = 0;
    SpeedMeter speedMeter_;

    TimerThread timer_;
    std::thread reporter_;
    std::mutex reportMutex_;  // guards reportQueue_ and reportsDone_
    std::condition_variable reportCv_;
    std::deque<std::int32_t> reportQueue_;
    bool reportsDone_ = false;
};
