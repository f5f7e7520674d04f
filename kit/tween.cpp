/*
 * Drives tweens: each task holds its spec, its progress and a precise timer whose timeout calls
 * tick with the task's id. tick advances the progress, gives the callback its start, value and end
 * events, and calls finish once the progress reaches 1000; stopTween calls finish directly. Tasks
 * live in one map keyed by id, which is looked up on every tick, so a timeout for a removed id
 * does nothing. A waiting createTween runs a nested event loop that finish quits.
 */
#include "kit/tween.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <map>
#include <memory>

#include "kit/geometry.h"

namespace kit {

namespace {

struct TweenTask {
    TweenSpec spec;
    int progress = 0;
    bool finished = false;
    std::unique_ptr<QTimer> timer;
    // Guarded pointer to a waiting caller's stack loop; it goes null once that loop is destroyed,
    // so a later finish never quits a dead loop.
    QPointer<QEventLoop> waiter;
};

// Owned by the window thread; never freed, so a tween started during exit is safe.
std::map<int, std::shared_ptr<TweenTask>>& tasks() {
    static auto* all = new std::map<int, std::shared_ptr<TweenTask>>();
    return *all;
}
int lastId = 0;

double curveAt(int curve, double t) {
    switch (curve) {
    // The max guards against a tiny negative from rounding under the root; t is already in 0..1
    // because tweenValue clamps it.
    case CurveCircularOut: return std::sqrt(std::max(0.0, 1.0 - (t - 1.0) * (t - 1.0)));
    case CurveCircularIn: return 1.0 - std::sqrt(std::max(0.0, 1.0 - t * t));
    default: return t;
    }
}

void finish(int id, const std::shared_ptr<TweenTask>& task) {
    task->finished = true;
    task->timer->stop();
    if (task->waiter) task->waiter->quit();
    if (!task->spec.keep) {
        // The timer may be the sender of the signal being handled: free it later.
        task->timer.release()->deleteLater();
        tasks().erase(id);
    }
}

void tick(int id) {
    auto it = tasks().find(id);
    if (it == tasks().end()) return;
    // A copy, not a reference: a callback that stops the tween erases the map entry, and this copy
    // keeps the task and its spec alive for the rest of the tick.
    std::shared_ptr<TweenTask> task = it->second;
    if (task->finished) return;
    const TweenSpec& s = task->spec;
    // With step 300 the progress runs 300, 600, 900, 1000, so the task takes four ticks.
    task->progress = std::min(1000, task->progress + s.step);
    s.callback(id, TweenTickStart, 0, 0, task->progress, s.param);
    for (size_t i = 0; i < s.starts.size() && !task->finished; ++i) {
        int v = task->progress >= 1000 ? s.ends[i] : tweenValue(s.curve, s.starts[i], s.ends[i], task->progress);
        s.callback(id, TweenValue, static_cast<int>(i), v, task->progress, s.param);
    }
    if (task->finished) return;  // stopped from inside the callback
    s.callback(id, TweenTickEnd, 0, 0, task->progress, s.param);
    if (task->progress >= 1000 && !task->finished) finish(id, task);
}

}  // namespace

int tweenValue(int curve, int start, int end, int progress) {
    // Linear, start 0, end 200, progress 250: t is 0.25 and the value is 50.
    const double t = std::clamp(progress, 0, 1000) / 1000.0;
    return truncToInt(start + (static_cast<double>(end) - start) * curveAt(curve, t));
}

int createTween(const TweenSpec& spec) {
    if (spec.starts.empty() || spec.starts.size() != spec.ends.size() || spec.step <= 0 || spec.intervalMs < 0 ||
        !spec.callback)
        return 0;
    // Pre-increment makes the first id 1, so 0 stays free to mean a rejected spec.
    const int id = ++lastId;
    auto task = std::make_shared<TweenTask>();
    task->spec = spec;
    task->timer = std::make_unique<QTimer>();
    task->timer->setTimerType(Qt::PreciseTimer);
    task->timer->setInterval(spec.intervalMs);
    QObject::connect(task->timer.get(), &QTimer::timeout, [id] { tick(id); });
    tasks()[id] = task;
    task->timer->start();
    if (spec.wait) {
        QEventLoop loop;
        task->waiter = &loop;
        if (!task->finished) loop.exec();
    }
    return id;
}

bool tweenRunning(int task) {
    auto it = tasks().find(task);
    return it != tasks().end() && !it->second->finished;
}

int tweenProgress(int task) {
    auto it = tasks().find(task);
    return it == tasks().end() ? -1 : it->second->progress;
}

void stopTween(int task) {
    auto it = tasks().find(task);
    if (it == tasks().end() || it->second->finished) return;
    finish(task, it->second);
}

}  // namespace kit
