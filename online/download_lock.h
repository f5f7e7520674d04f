#pragma once
// The pieces the downloader is built from: a re-entrant lock, a ring of the
// last speed samples with their mean, and a thread that calls a procedure
// periodically until it is told to stop.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Mutual exclusion, re-entrant on the same thread. Also a BasicLockable, so it
// works with std::lock_guard.
class CriticalSectionLock {
public:
    CriticalSectionLock() = default;
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    bool tryEnter() { return mutex_.try_lock(); }

    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
};

// The last 60 samples and their mean; fed and read from different threads.
// A new meter is ready to use, its lock too.
class SpeedMeter {
public:
    static constexpr int kCapacity = 60;

    void addSample(float sample);
    // Mean of the last min(count, 60) samples, summed in slot order in single
    // precision. An empty meter gives 0.
    float average();
    int count();

private:
    CriticalSectionLock lock_;
    // Everything below is guarded by lock_.
    std::array<float, kCapacity> buffer_{};
    int writeIndex_ = 0;
    int count_ = 0;
};

// Calls a procedure every `interval` ms after a first delay, until stopped.
// The sleeps are timed waits that stop() ends at once. In sameThread mode the
// callback runs on the timer thread; otherwise each tick runs on a thread of
// its own, so a slow callback overlaps the next tick. Tick threads are joined
// by stop() and by the destructor, so none outlives the timer.
//
// start and stop are called from one owner thread at a time.
class TimerThread {
public:
    using Callback = std::function<void(std::int32_t)>;
    // Result codes of stop().
    static constexpr int kNotRunning = -1;
    static constexpr int kWaitTimeout = 258;

    TimerThread() = default;
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Returns the id of the timer thread (never 0 on success). On a running
    // timer it returns the running thread's id and changes nothing.
    std::uint64_t start(Callback callback, int intervalMs = 0, int firstDelayMs = 0, std::int32_t param = 0,
                        bool sameThread = false);
    // -1 when not running; 0 when the loop ended within timeoutMs (or at once
    // with noWait); 258 when it did not end in time.
    int stop(int timeoutMs = 1000, bool noWait = false);
    // Holds further ticks back until resume; false when not running or
    // already suspended.
    bool suspend();
    bool resume();
    // Ends the loop and waits for it without a limit (no thread is ever
    // killed by force); false when not running.
    bool terminate();
    void setInterval(int intervalMs);

    bool running() const { return running_.load(); }
    std::uint64_t threadId() const { return threadId_; }

private:
    void runLoop(std::int32_t param, bool sameThread);
    void release();
    void reapTickThreads(bool all);

    struct TickThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex_;  // guards wake_, suspended_, intervalMs_ and the wait
    std::condition_variable wakeCv_;
    bool wake_ = false;
    bool suspended_ = false;
    int intervalMs_ = 0;
    int firstDelayMs_ = 0;
    Callback callback_;

    std::thread thread_;  // held from start until released
    std::uint64_t threadId_ = 0;
    std::atomic<bool> running_{false};
    std::mutex doneMutex_;
    std::condition_variable doneCv_;

    std::mutex ticksMutex_;
    std::list<TickThread> ticks_;  // detached-mode tick threads not yet joined
};
