/*
 * Wraps a precise QTimer whose interval 0 means stopped, calling onTick on each timeout.
 */
#include "kit/timer.h"

#include <QTimer>

namespace kit {

Timer::Timer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (onTick) onTick();
    });
}

void Timer::setInterval(int ms) {
    // Negative intervals become 0 and stop the timer; any other new interval restarts it with the
    // new period.
    if (ms < 0) ms = 0;
    if (ms == intervalMs_) return;
    intervalMs_ = ms;
    if (ms == 0)
        timer_->stop();
    else
        timer_->start(ms);
}

bool Timer::running() const { return timer_->isActive(); }

}  // namespace kit
