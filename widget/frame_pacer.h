#pragma once
// Repaints at most once a display frame. Requests that come faster (tween
// ticks every 10 ms, a flood of messages) are merged into the next frame, and
// the last request is always drawn, so the final state is never lost.

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class FramePacer {
public:
    // `draw` runs on the window thread; `owner` keeps the timer's thread.
    FramePacer(QObject* owner, std::function<void()> draw);

    // Draws now when a frame has passed since the last draw, else once at the
    // frame's end; requests meanwhile add nothing.
    void request();
    // Forgets a pending draw (what it would draw is gone).
    void cancel();
    bool pending() const { return timer_.isActive(); }

    // The primary screen's frame time in ms (60 Hz when it reports none).
    static int frameMs();

private:
    void drawNow();

    std::function<void()> draw_;
    QTimer timer_;
    QElapsedTimer lastDraw_;
};
