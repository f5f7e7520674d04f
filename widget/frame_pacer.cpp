/*
 * Rate-limits a draw callback to the primary screen's frame time. request draws at once when a
 * frame has passed since the last draw; otherwise it arms a single-shot precise timer for the rest
 * of the frame. drawNow restarts the clock.
 */
#include "widget/frame_pacer.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

FramePacer::FramePacer(QObject* owner, std::function<void()> draw) : draw_(std::move(draw)), timer_(owner) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { drawNow(); });
}

int FramePacer::frameMs() {
    double hz = 60;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen(); screen && screen->refreshRate() >= 1) hz = screen->refreshRate();
    // At 60 Hz, ceil(1000 / 60) gives 17 ms and 144 Hz gives 7 ms; the clamp holds any reported
    // rate between 4 and 100 ms.
    return std::clamp(static_cast<int>(std::ceil(1000.0 / hz)), 4, 100);
}

void FramePacer::request() {
    if (timer_.isActive()) return;
    const int frame = frameMs();
    if (!lastDraw_.isValid() || lastDraw_.elapsed() >= frame) {
        drawNow();
        return;
    }
    timer_.start(static_cast<int>(frame - lastDraw_.elapsed()));
}

void FramePacer::cancel() { timer_.stop(); }

void FramePacer::drawNow() {
    timer_.stop();
    lastDraw_.start();
    draw_();
}
