#pragma once
// A connection to the sound server (PulseAudio, or PipeWire's PulseAudio
// service) with its own mainloop thread, shared by the output stream
// (pulse_audio.cpp) and the server queries (pulse_server.cpp).

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

namespace engine::backend {

class PulseLoop {
public:
    // Connects without starting a server; nullptr when none answers within
    // the time limit.
    static std::unique_ptr<PulseLoop> connect(std::chrono::milliseconds limit);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // With the loop locked: waits for done() or the deadline. Every callback
    // that changes what done() reads must call signal().
    template <typename Done>
    bool waitLocked(Done done, std::chrono::milliseconds limit) {
        Deadline deadline(this, limit);
        while (!done()) {
            if (deadline.passed || !contextAlive()) return done();
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }
    // Runs an operation to its end (the loop locked), false on a time-out.
    bool finishLocked(pa_operation* op, std::chrono::milliseconds limit);
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    bool contextAlive() const {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st != PA_CONTEXT_FAILED && st != PA_CONTEXT_TERMINATED;
    }

private:
    PulseLoop() = default;
    // A timer on the loop that wakes waitLocked once the limit has passed.
    struct Deadline {
        Deadline(PulseLoop* owner, std::chrono::milliseconds limit);
        ~Deadline();
        PulseLoop* owner;
        pa_time_event* event = nullptr;
        bool passed = false;
    };

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace engine::backend
