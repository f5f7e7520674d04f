/*
 * Runs worker procedures on std::threads that share a WorkerState with the caller's handle and
 * with every closure they queue. A process-wide registry keeps each thread; ended ones are joined
 * on the next start, the rest by stopAndJoinAllWorkers. Stopping only sets a flag, wakes sleepFor
 * and runs the onStop handler; work queued on the QCoreApplication thread checks that flag when it
 * runs. WorkerSlot keeps one current worker per kind and stops the old one when starting a new
 * one.
 */
#include "foundation/workers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

struct WorkerState {
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;  // guards the condition and the stop handler below
    std::condition_variable cv;
    // Set by onStop and run, with the mutex held, by killThread or at once by onStop when already
    // stopped.
    std::function<void()> onStop;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::list<std::pair<WorkerHandle, std::thread>> threads;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives static destruction so late joins stay valid
    return *r;
}

// Joins threads that have ended. Called with the registry lock held.
void reapFinished(Registry& r) {
    for (auto it = r.threads.begin(); it != r.threads.end();) {
        if (it->first->finished.load()) {
            if (it->second.joinable()) it->second.join();
            it = r.threads.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// False while no application object exists.
bool onWindowThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Without an application object the function is dropped; a queued call runs later from the event
// loop even when posted from that same thread.
void postToWindowThread(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool WorkerContext::stopRequested() const { return state_->stopped.load(); }

const std::atomic<bool>& WorkerContext::stopFlag() const { return state_->stopped; }

// The stop check happens when the effect runs, not when it is queued; the captured state keeps the
// flag alive.
void WorkerContext::post(std::function<void()> effect) const {
    postToWindowThread([state = state_, effect = std::move(effect)] {
        if (!state->stopped.load()) effect();
    });
}

bool WorkerContext::runOnWindow(std::function<void()> fn) const {
    // On the window thread fn runs directly: waiting there for a queued call would block the loop
    // that has to run it.
    if (onWindowThread()) {
        if (stopRequested()) return false;
        fn();
        return true;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
    };
    // Shared because the queued closure may run after this call has already returned false.
    auto call = std::make_shared<Call>();
    postToWindowThread([state = state_, call, fn = std::move(fn)] {
        {
            std::lock_guard lock(call->m);
            // Checked under the lock the worker also takes to set abandoned, so a call abandoned
            // before it starts never runs fn.
            if (call->abandoned || state->stopped.load()) {
                call->done = true;
                call->cv.notify_all();
                return;
            }
        }
        fn();
        std::lock_guard lock(call->m);
        call->done = true;
        call->cv.notify_all();
    });
    std::unique_lock lock(call->m);
    while (!call->done) {
        if (stopRequested()) {
            call->abandoned = true;
            return false;
        }
        // The stop flag does not notify this condition, so the wait is split into 20 ms slices to
        // notice a stop.
        call->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    // False when a stop came in while fn ran, even though fn completed.
    return !stopRequested();
}

bool WorkerContext::sleepFor(std::chrono::milliseconds duration) const {
    std::unique_lock lock(state_->mutex);
    // True when the whole duration passed; killThread notifies under the same mutex, so a stop is
    // not missed.
    return !state_->cv.wait_for(lock, duration, [this] { return state_->stopped.load(); });
}

void WorkerContext::onStop(std::function<void()> fn) const {
    std::lock_guard lock(state_->mutex);
    state_->onStop = std::move(fn);
    if (state_->stopped.load() && state_->onStop) state_->onStop();
}

WorkerHandle startThread(WorkerProc proc) {
    auto state = std::make_shared<WorkerState>();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    reapFinished(r);
    std::thread t([state, proc = std::move(proc)] {
        WorkerContext ctx(state);
        proc(ctx);
        // Stored before the notify so waitForWorker's predicate sees it when it wakes.
        state->finished.store(true);
        std::lock_guard l(state->mutex);
        state->cv.notify_all();
    });
    r.threads.emplace_back(state, std::move(t));
    return state;
}

void killThread(const WorkerHandle& handle) {
    if (!handle) return;
    // Also for a worker that has ended: effects it posted may still wait in
    // the window thread's queue, and they are dropped like any later one.
    handle->stopped.store(true);
    // For an ended worker only the flag is set: no wake-up and no handler.
    if (handle->finished.load()) return;
    std::lock_guard lock(handle->mutex);
    handle->cv.notify_all();
    if (handle->onStop) handle->onStop();
}

bool workerFinished(const WorkerHandle& handle) { return !handle || handle->finished.load(); }

bool workerStopped(const WorkerHandle& handle) { return handle && handle->stopped.load(); }

bool waitForWorker(const WorkerHandle& handle, std::chrono::milliseconds timeout) {
    if (!handle) return true;
    std::unique_lock lock(handle->mutex);
    return handle->cv.wait_for(lock, timeout, [&] { return handle->finished.load(); });
}

// Threads are moved out under the lock and joined without it; all are stopped before any join so
// they wind down together.
void stopAndJoinAllWorkers() {
    auto& r = registry();
    std::list<std::pair<WorkerHandle, std::thread>> all;
    {
        std::lock_guard lock(r.mutex);
        all.swap(r.threads);
    }
    for (auto& [state, t] : all) killThread(state);
    for (auto& [state, t] : all)
        if (t.joinable()) t.join();
}

WorkerHandle WorkerSlot::start(WorkerProc proc) {
    stop();
    // The previous worker is not waited for, so old and new may run at the same time.
    ++generation_;
    current_ = startThread(std::move(proc));
    return current_;
}

void WorkerSlot::stop() {
    killThread(current_);
}

// False as soon as a stop is requested, even while its thread still runs.
bool WorkerSlot::running() const { return current_ && !current_->finished.load() && !current_->stopped.load(); }
