// The sound server's connection and what the engine asks it: whether it has an
// output at all, and its names for its outputs.

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/pulse_loop.h"

namespace engine::backend {

namespace {

// The context's state callback: it wakes any waitLocked so that it rechecks its condition and
// contextAlive(), letting a failed connection end a wait before its deadline.
void contextStateChanged(pa_context*, void* user) { static_cast<PulseLoop*>(user)->signal(); }

}  // namespace

PulseLoop::Deadline::Deadline(PulseLoop* o, std::chrono::milliseconds limit) : owner(o) {
    // The deadline is on the monotonic clock in microseconds: a limit of 1500 ms falls 1,500,000
    // µs after now.
    const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
    event = pa_context_rttime_new(
        owner->context_, at,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
            // Runs on the loop thread with the lock held; it marks the wait as timed out and wakes
            // it.
            auto* self = static_cast<Deadline*>(user);
            self->passed = true;
            self->owner->signal();
        },
        this);
}

PulseLoop::Deadline::~Deadline() {
    // Freed so the timer never fires into a Deadline that is gone.
    if (event) pa_threaded_mainloop_get_api(owner->loop_)->time_free(event);
}

std::unique_ptr<PulseLoop> PulseLoop::connect(std::chrono::milliseconds limit) {
    // Each early return drops p, whose destructor frees what was already made.
    std::unique_ptr<PulseLoop> p(new PulseLoop);
    p->loop_ = pa_threaded_mainloop_new();
    if (!p->loop_) return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    p->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(p->loop_), nullptr, props);
    pa_proplist_free(props);
    if (!p->context_) return nullptr;
    // Set before connecting so that no state change is missed.
    pa_context_set_state_callback(p->context_, &contextStateChanged, p.get());
    // Never start a server: a desktop without one plays through another driver.
    if (pa_context_connect(p->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (pa_threaded_mainloop_start(p->loop_) < 0) return nullptr;
    pa_threaded_mainloop_lock(p->loop_);
    const bool ready =
        p->waitLocked([&] { return pa_context_get_state(p->context_) == PA_CONTEXT_READY; }, limit);
    pa_threaded_mainloop_unlock(p->loop_);
    if (!ready) return nullptr;
    return p;
}

PulseLoop::~PulseLoop() {
    // The loop thread is stopped before the context is taken down, and the callback is cleared so
    // that disconnecting signals no object being destroyed.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseLoop::finishLocked(pa_operation* op, std::chrono::milliseconds limit) {
    if (!op) return false;
    // Operation callbacks call signal(); a state of DONE or CANCELLED ends the wait.
    const bool done = waitLocked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    // Cancelled so that its callback cannot later write into data the caller has let go, such as
    // askServer's local out.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

namespace {

// Used for connecting and for each of the two queries, so askServer can wait about 4.5 s in all.
constexpr auto kAskLimit = std::chrono::milliseconds(1500);

struct ServerOutputs {
    bool haveDefault = false;
    std::string defaultName;                // the default sink's name
    std::vector<std::string> names;         // every sink, in the server's order
    std::vector<std::string> descriptions;  // their descriptions
    PulseLoop* loop = nullptr;
};

// nullopt when no server answers.
std::optional<ServerOutputs> askServer() {
    if (!outputUsesSoundServer()) return std::nullopt;
    auto loop = PulseLoop::connect(kAskLimit);
    if (!loop) return std::nullopt;
    ServerOutputs out;
    // Lets the callbacks wake this thread; cleared before the loop is destroyed on return.
    out.loop = loop.get();
    pa_threaded_mainloop_lock(loop->loop());
    bool ok = loop->finishLocked(
        pa_context_get_server_info(
            loop->context(),
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* o = static_cast<ServerOutputs*>(user);
                // A server without an output has no default sink name at all.
                if (info && info->default_sink_name) {
                    o->haveDefault = true;
                    o->defaultName = info->default_sink_name;
                }
                o->loop->signal();
            },
            &out),
        kAskLimit);
    // Asked only after the server info arrived. Names and descriptions are appended together, so
    // index i of each is the same sink; a call with eol set only signals.
    ok = ok && loop->finishLocked(pa_context_get_sink_info_list(
                                      loop->context(),
                                      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                                          auto* o = static_cast<ServerOutputs*>(user);
                                          if (eol == 0 && info) {
                                              o->names.emplace_back(info->name ? info->name : "");
                                              o->descriptions.emplace_back(info->description ? info->description : "");
                                          }
                                          o->loop->signal();
                                      },
                                      &out),
                                  kAskLimit);
    pa_threaded_mainloop_unlock(loop->loop());
    out.loop = nullptr;
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

// An unset or empty value, or one of these names in any case ("PipeWire" yes, "alsa" no), means
// output goes through the sound server.
bool outputUsesSoundServer() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || !*driver) return true;
    return strcasecmp(driver, "pulseaudio") == 0 || strcasecmp(driver, "pulse") == 0 ||
           strcasecmp(driver, "pipewire") == 0;
}

std::optional<bool> pulseServerHasOutput() {
    auto server = askServer();
    if (!server) return std::nullopt;
    // True only with a default sink reported and at least one sink listed.
    return server->haveDefault && !server->names.empty();
}

std::optional<std::string> pulseDefaultOutputName() {
    auto server = askServer();
    if (!server || !server->haveDefault) return std::nullopt;
    // A default name with no matching sink, or a matching sink without a description, gives
    // nullopt.
    for (std::size_t i = 0; i < server->names.size(); ++i)
        if (server->names[i] == server->defaultName && !server->descriptions[i].empty()) return server->descriptions[i];
    return std::nullopt;
}

std::optional<std::string> pulseOutputName(int index) {
    auto server = askServer();
    // The index is in the server's listing order: with two sinks, -1 or 2 gives nullopt; an empty
    // description falls back to the sink's name.
    if (!server || index < 0 || static_cast<std::size_t>(index) >= server->names.size()) return std::nullopt;
    const std::string& d = server->descriptions[static_cast<std::size_t>(index)];
    return d.empty() ? server->names[static_cast<std::size_t>(index)] : d;
}

}  // namespace engine::backend
