#pragma once
// The window thread's liveness, measured: a timer on the window thread ticks
// every few milliseconds and keeps the longest gap between two of its ticks
// (or since the last tick, while the thread is still held). A window thread
// held by a handler shows as a long gap.
// On a loaded machine a gap also grows while the thread merely waits for a
// core; the longest busy stretch (the window thread's own CPU time between
// two ticks) does not, so work done on the window thread (decoding, filling
// a list) is judged by that one. A blocking wait shows only in the gap.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace testpeer {

class Heartbeat {
public:
    explicit Heartbeat(int intervalMs = 5) {
        clock_.start();
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
        last_ = clock_.elapsed();
        lastCpuMs_ = threadCpuMs();
    }
    // The longest time in ms the window thread ran no timer, up to now.
    qint64 longestGapMs() const { return std::max(longest_, clock_.elapsed() - last_); }
    // The longest CPU time in ms the window thread spent between two ticks.
    qint64 longestBusyMs() const { return std::max(longestBusy_, threadCpuMs() - lastCpuMs_); }
    void reset() {
        longest_ = 0;
        longestBusy_ = 0;
        last_ = clock_.elapsed();
        lastCpuMs_ = threadCpuMs();
    }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        const qint64 cpu = threadCpuMs();
        longestBusy_ = std::max(longestBusy_, cpu - lastCpuMs_);
        lastCpuMs_ = cpu;
    }
    // Read on the window thread only: the heartbeat lives and ticks there.
    static qint64 threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 lastCpuMs_ = 0;
    qint64 longestBusy_ = 0;
};

}  // namespace testpeer
