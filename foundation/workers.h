#pragma once
// Worker threads with cooperative stop.
//
// startThread runs a procedure on its own thread. Everything a worker changes
// in the windows, the player, a dialog or a global of the window goes through
// WorkerContext::post, which queues it on the window thread (the thread of the
// QCoreApplication). killThread sets the worker's stop flag; an effect that
// arrives after that is dropped, so a stopped worker makes no further change.
// killThread is called on the window thread and never waits. Threads are never
// cancelled by force; stopAndJoinAllWorkers at exit stops and joins them all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct WorkerState;
using WorkerHandle = std::shared_ptr<WorkerState>;

class WorkerContext {
public:
    explicit WorkerContext(WorkerHandle state) : state_(std::move(state)) {}

    bool stopRequested() const;
    // For request functions and loops that poll (a libcurl progress callback).
    const std::atomic<bool>& stopFlag() const;

    // Queues an effect on the window thread; it is dropped when the worker has
    // been stopped by the time it would run.
    void post(std::function<void()> effect) const;

    // Runs fn on the window thread and waits for it. Gives false, without
    // waiting any longer, when the worker is stopped first (fn then never runs).
    bool runOnWindow(std::function<void()> fn) const;

    // Sleeps up to the duration; returns early (false) when stopped.
    bool sleepFor(std::chrono::milliseconds duration) const;

    // Runs fn on the stopping thread when the worker is stopped (at once when
    // it already is): for a worker blocked in a call that polls a descriptor,
    // so that it need not wake up now and then to look at the stop flag.
    // Keep fn short; it replaces an earlier one.
    void onStop(std::function<void()> fn) const;

    const WorkerHandle& handle() const { return state_; }

private:
    WorkerHandle state_;
};

using WorkerProc = std::function<void(const WorkerContext&)>;

WorkerHandle startThread(WorkerProc proc);
// Stops the worker without waiting: from the call on it changes nothing, its
// effects still queued included, also when it has already ended. An empty
// handle: nothing.
void killThread(const WorkerHandle& handle);
bool workerFinished(const WorkerHandle& handle);
bool workerStopped(const WorkerHandle& handle);
// Waits for the worker to end (tests, shutdown). False on time-out.
bool waitForWorker(const WorkerHandle& handle, std::chrono::milliseconds timeout);
// Stops every worker and joins it. Called at exit before globals go away.
void stopAndJoinAllWorkers();

// Queues a function on the window thread (no stop check).
void postToWindowThread(std::function<void()> fn);
bool onWindowThread();

// One kind of worker (online playback, song information, ...): starting a new
// one stops the previous, and the generation tells which start is current.
class WorkerSlot {
public:
    WorkerHandle start(WorkerProc proc);
    void stop();
    std::uint64_t generation() const { return generation_; }
    const WorkerHandle& current() const { return current_; }
    bool running() const;

private:
    WorkerHandle current_;
    std::uint64_t generation_ = 0;
};
