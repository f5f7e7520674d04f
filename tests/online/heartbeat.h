#pragma once
// The window thread's liveness, measured: a timer on the window thread ticks
// every few milliseconds and keeps the longest gap between two of its ticks
// (or since the last tick, while the thread is still held). A window thread
// held by a handler shows as a long gap.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace testpeer {

class Heartbeat {
public:
    explicit Heartbeat(int intervalMs = 5) {
        clock_.start();
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
        last_ = clock_.elapsed();
    }
    // The longest time in ms the window thread ran no timer, up to now.
    qint64 longestGapMs() const { return std::max(longest_, clock_.elapsed() - last_); }
    void reset() {
        longest_ = 0;
        last_ = clock_.elapsed();
    }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace testpeer
