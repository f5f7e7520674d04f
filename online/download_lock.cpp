/*
 * Implements the speed ring and the periodic timer. SpeedMeter keeps a 60-slot ring under its own
 * lock. TimerThread runs runLoop on its own thread: a first delay, then a tick every intervalMs.
 * Each wait is a timed wait on wakeCv_ that stop() cuts short by setting wake_, and suspend/resume
 * park the loop between ticks. Detached ticks collect in ticks_ until reapTickThreads joins them,
 * and running_ is cleared under doneMutex_ so stop() can wait for the loop's end with a limit.
 */
#include "online/download_lock.h"

#include <chrono>
#include <memory>

void SpeedMeter::addSample(float sample) {
    std::lock_guard guard(lock_);
    // writeIndex_ runs up to 60; the 61st sample wraps to slot 0. count_ stops at 60, so the mean
    // then covers every slot.
    if (writeIndex_ == kCapacity) writeIndex_ = 0;
    buffer_[static_cast<std::size_t>(writeIndex_)] = sample;
    ++writeIndex_;
    if (count_ < kCapacity) ++count_;
}

float SpeedMeter::average() {
    std::lock_guard guard(lock_);
    if (count_ == 0) return 0.0f;
    float sum = 0.0f;
    // Summing slots 0..count_-1 is correct before any wrap, because the ring fills from slot 0.
    for (int i = 0; i < count_; ++i) sum = static_cast<float>(sum + buffer_[static_cast<std::size_t>(i)]);
    return sum / static_cast<float>(count_);
}

int SpeedMeter::count() {
    std::lock_guard guard(lock_);
    return count_;
}

namespace {
std::atomic<std::uint64_t> nextTimerId{1};
}

// Waits for the loop without a limit, then joins the loop thread and every tick thread.
TimerThread::~TimerThread() {
    if (running_.load()) stop(-1);
    release();
    reapTickThreads(true);
}

std::uint64_t TimerThread::start(Callback callback, int intervalMs, int firstDelayMs, std::int32_t param,
                                 bool sameThread) {
    // A running timer keeps its callback and settings; the call only returns the current id.
    if (running_.load()) return threadId_;
    // Joins an already finished loop thread, because assigning a new thread to a joinable
    // std::thread would call std::terminate.
    release();
    {
        std::lock_guard guard(mutex_);
        callback_ = std::move(callback);
        intervalMs_ = intervalMs;
        firstDelayMs_ = firstDelayMs;
        wake_ = false;
        suspended_ = false;
    }
    running_ = true;
    threadId_ = nextTimerId.fetch_add(1);
    try {
        thread_ = std::thread([this, param, sameThread] { runLoop(param, sameThread); });
    } catch (const std::system_error&) {
        running_ = false;
        threadId_ = 0;
        return 0;
    }
    return threadId_;
}

void TimerThread::runLoop(std::int32_t param, bool sameThread) {
    std::unique_lock lock(mutex_);
    auto sleepFor = [&](int ms) {
        // True when the sleep ran out, false when stop woke it.
        bool woken = wakeCv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return wake_; });
        return !woken;
    };
    if (sleepFor(firstDelayMs_)) {
        for (;;) {
            while (suspended_ && !wake_) wakeCv_.wait(lock);
            if (wake_) break;
            // The callback is copied under the lock and run without it, so a slow callback does
            // not block stop, suspend or setInterval.
            Callback cb = callback_;
            lock.unlock();
            if (sameThread) {
                cb(param);
            } else {
                // Reaping finished tick threads on every tick keeps ticks_ from growing without
                // bound.
                reapTickThreads(false);
                auto done = std::make_shared<std::atomic<bool>>(false);
                try {
                    std::thread t([cb, param, done] {
                        cb(param);
                        *done = true;
                    });
                    std::lock_guard tg(ticksMutex_);
                    ticks_.push_back({std::move(t), done});
                } catch (const std::system_error&) {
                    // No thread for this tick: it is skipped, the next one comes as usual.
                }
            }
            lock.lock();
            // intervalMs_ is read again each time, so setInterval applies from the next sleep.
            if (!sleepFor(intervalMs_)) break;
        }
    }
    lock.unlock();
    {
        std::lock_guard dg(doneMutex_);
        // Cleared under doneMutex_ so a waiter in stop() cannot miss the notify.
        running_ = false;
    }
    doneCv_.notify_all();
}

int TimerThread::stop(int timeoutMs, bool noWait) {
    if (!running_.load()) return kNotRunning;
    {
        std::lock_guard guard(mutex_);
        wake_ = true;
        suspended_ = false;
    }
    wakeCv_.notify_all();
    // With noWait, thread_ stays joinable; a later release joins it.
    if (noWait) return 0;
    {
        std::unique_lock dl(doneMutex_);
        auto ended = [&] { return !running_.load(); };
        if (timeoutMs < 0) {
            doneCv_.wait(dl, ended);
        } else if (!doneCv_.wait_for(dl, std::chrono::milliseconds(timeoutMs), ended)) {
            // On a time-out the loop thread and tick threads are left unjoined.
            return kWaitTimeout;
        }
    }
    release();
    reapTickThreads(true);
    return 0;
}

bool TimerThread::suspend() {
    if (!running_.load()) return false;
    std::lock_guard guard(mutex_);
    if (suspended_) return false;
    suspended_ = true;
    return true;
}

bool TimerThread::resume() {
    if (!running_.load()) return false;
    {
        std::lock_guard guard(mutex_);
        if (!suspended_) return false;
        suspended_ = false;
    }
    wakeCv_.notify_all();
    return true;
}

bool TimerThread::terminate() {
    if (!running_.load()) return false;
    stop(-1);
    return true;
}

void TimerThread::setInterval(int intervalMs) {
    std::lock_guard guard(mutex_);
    intervalMs_ = intervalMs;
}

void TimerThread::release() {
    if (thread_.joinable()) thread_.join();
    // The id is kept while the loop still runs.
    if (!running_.load()) threadId_ = 0;
}

void TimerThread::reapTickThreads(bool all) {
    std::list<TickThread> finished;
    {
        std::lock_guard tg(ticksMutex_);
        for (auto it = ticks_.begin(); it != ticks_.end();) {
            if (all || it->done->load()) {
                // Finished entries are moved out under the lock and joined after it is released,
                // so runLoop's push_back never waits behind a join.
                finished.splice(finished.end(), ticks_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : finished) {
        if (t.thread.joinable()) t.thread.join();
    }
}
