// Output through the sound server's own stream, so that its latency report
// tells which frame is being heard.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/backend.h"
#include "engine/pulse_loop.h"

namespace engine::backend {
namespace {

using Clock = std::chrono::steady_clock;

// The server keeps about this much queued (its device included) and asks for
// more a quarter of it at a time: few wake-ups, and a start or a seek is still
// heard at once because it drops what is queued.
constexpr int kTargetFrames = 4096;
constexpr int kRequestFrames = kTargetFrames / 4;
// Frames per call of the pull function, so that a stream that waits for a
// whole pull before it starts waits for little.
constexpr int kPullFrames = 1024;
constexpr auto kOpenLimit = std::chrono::milliseconds(3000);
// Timing reports asked for after a start, one per write (about half a second).
constexpr int kFreshReports = 24;

class PulseOutput final : public Output {
public:
    static Result<std::unique_ptr<Output>> open(std::unique_ptr<PulseLoop> loop, PullFunction pull) {
        std::unique_ptr<PulseOutput> out(new PulseOutput(std::move(loop), std::move(pull)));
        if (auto made = out->connectStream(); !made) return made.error();
        return std::unique_ptr<Output>(std::move(out));
    }

    ~PulseOutput() override {
        pa_threaded_mainloop_lock(loop_->loop());
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_->loop());
        loop_.reset();  // joins the loop thread: no pull runs after this
    }

    bool setAwake(bool awake) override {
        pa_threaded_mainloop_lock(loop_->loop());
        if (awake != !corked_ && ready()) {
            corked_ = !awake;
            if (!awake) {
                // Asleep the server asks for nothing; what was queued (silence by
                // now) is dropped so that the next start is heard at once.
                drop(pa_stream_cork(stream_, 1, nullptr, nullptr));
                drop(pa_stream_flush(stream_, nullptr, nullptr));
                countPendingAsHeardLocked();
            } else {
                drop(pa_stream_cork(stream_, 0, nullptr, nullptr));
                freshReports_ = kFreshReports;
                // What the server asked for while corked goes out now.
                write(pa_stream_writable_size(stream_));
            }
        }
        const bool ok = ready();
        pa_threaded_mainloop_unlock(loop_->loop());
        return ok;
    }

    std::int64_t heardFrame() const override {
        std::lock_guard lock(clockMutex_);
        std::int64_t frame = clock_.frame;
        if (clock_.running) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - clock_.at).count();
            frame += elapsed * kOutputRate / 1000000;
        }
        frame = std::min(frame, clock_.pulled);
        frame = std::max(frame, lastHeard_);
        lastHeard_ = frame;
        return frame;
    }

    void discardPending(const std::function<void()>& change) override {
        pa_threaded_mainloop_lock(loop_->loop());
        change();
        if (ready()) {
            // Whatever was written before the flush is gone, whatever comes
            // after it stays: the server handles both in order.
            drop(pa_stream_flush(stream_, nullptr, nullptr));
            countPendingAsHeardLocked();
            freshReports_ = kFreshReports;
        }
        pa_threaded_mainloop_unlock(loop_->loop());
    }

private:
    PulseOutput(std::unique_ptr<PulseLoop> loop, PullFunction pull) : loop_(std::move(loop)), pull_(std::move(pull)) {}

    static void drop(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    bool ready() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

    Result<bool> connectStream() {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = kOutputRate;
        spec.channels = kOutputChannels;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(kTargetFrames * kBytesPerFrame);
        // Playing starts with the first pull's worth, not once the whole target is queued.
        attr.prebuf = static_cast<std::uint32_t>(kPullFrames * kBytesPerFrame);
        attr.minreq = static_cast<std::uint32_t>(kRequestFrames * kBytesPerFrame);
        attr.fragsize = static_cast<std::uint32_t>(-1);

        pa_threaded_mainloop_lock(loop_->loop());
        stream_ = pa_stream_new(loop_->context(), "Playback", &spec, &map);
        if (!stream_) {
            pa_threaded_mainloop_unlock(loop_->loop());
            return Error{ErrorCode::kDriver, "sound server: no stream"};
        }
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* user) { static_cast<PulseOutput*>(user)->loop_->signal(); }, this);
        pa_stream_set_write_callback(
            stream_, [](pa_stream*, std::size_t bytes, void* user) { static_cast<PulseOutput*>(user)->write(bytes); },
            this);
        pa_stream_set_latency_update_callback(
            stream_, [](pa_stream*, void* user) { static_cast<PulseOutput*>(user)->updateClockLocked(); }, this);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        corked_ = true;
        bool ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
        ok = ok && loop_->waitLocked(
                       [&] {
                           const pa_stream_state_t st = pa_stream_get_state(stream_);
                           return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
                       },
                       kOpenLimit);
        ok = ok && ready();
        std::string why = ok ? "" : pa_strerror(pa_context_errno(loop_->context()));
        pa_threaded_mainloop_unlock(loop_->loop());
        if (!ok) return Error{ErrorCode::kDriver, "sound server: " + why};
        return true;
    }

    // The loop locked (its thread, or setAwake's).
    void write(std::size_t bytes) {
        // Corked, nothing is written: silence queued now would be heard
        // before whatever starts the output again.
        if (corked_ || bytes == static_cast<std::size_t>(-1)) return;
        while (bytes >= static_cast<std::size_t>(kBytesPerFrame)) {
            const int frames = static_cast<int>(std::min<std::size_t>(bytes / kBytesPerFrame, kPullFrames));
            buffer_.resize(static_cast<std::size_t>(frames) * kOutputChannels);
            pull_(buffer_.data(), frames, pulled_);
            if (pa_stream_write(stream_, buffer_.data(), static_cast<std::size_t>(frames) * kBytesPerFrame, nullptr, 0,
                                PA_SEEK_RELATIVE) < 0)
                break;
            pulled_ += frames;
            bytes -= static_cast<std::size_t>(frames) * kBytesPerFrame;
        }
        {
            std::lock_guard lock(clockMutex_);
            clock_.pulled = pulled_;
        }
        // The server reports timing on its own only every second or so; right
        // after a start its last report still tells of the time before.
        if (freshReports_ > 0) {
            --freshReports_;
            drop(pa_stream_update_timing_info(stream_, nullptr, nullptr));
        }
    }

    // The loop locked, on every timing report of the server: a (time, heard
    // frame) pair as of the report, which moves on at the output rate until
    // the next one. (Without the library's interpolation: its estimate lags
    // behind a start for about a second.)
    void updateClockLocked() {
        if (!stream_) return;
        pa_usec_t latency = 0;
        int negative = 0;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        const bool known = timing && pa_stream_get_latency(stream_, &latency, &negative) == 0;
        std::lock_guard lock(clockMutex_);
        clock_.pulled = pulled_;
        if (!known) return;
        // What was written and not yet played, as of the report.
        const std::int64_t held = negative ? 0 : static_cast<std::int64_t>(latency) * kOutputRate / 1000000;
        const auto age = std::chrono::microseconds(static_cast<std::int64_t>(pa_timeval_age(&timing->timestamp)));
        clock_.at = Clock::now() - std::min<Clock::duration>(age, std::chrono::milliseconds(100));
        clock_.frame = std::max(pulled_ - held, clock_.floor);
        clock_.running = !corked_ && timing->playing;
    }

    // The loop locked: everything pulled so far counts as heard (dropped).
    void countPendingAsHeardLocked() {
        std::lock_guard lock(clockMutex_);
        clock_.pulled = pulled_;
        clock_.floor = pulled_;
        clock_.frame = pulled_;
        clock_.at = Clock::now();
        clock_.running = false;
    }

    std::unique_ptr<PulseLoop> loop_;
    PullFunction pull_;
    pa_stream* stream_ = nullptr;
    // The loop's lock protects these.
    bool corked_ = true;
    std::int64_t pulled_ = 0;
    int freshReports_ = 0;  // writes that still ask for a timing report
    std::vector<float> buffer_;

    struct HeardClock {
        Clock::time_point at{};
        std::int64_t frame = 0;   // heard at `at`
        std::int64_t pulled = 0;  // never heard beyond this
        std::int64_t floor = 0;   // dropped up to here
        bool running = false;
    };
    mutable std::mutex clockMutex_;
    HeardClock clock_;
    mutable std::int64_t lastHeard_ = 0;
};

}  // namespace

Result<std::unique_ptr<Output>> openOutput(PullFunction pull) {
    if (!outputUsesSoundServer()) return openSdlOutput(std::move(pull));
    auto loop = PulseLoop::connect(kOpenLimit);
    if (!loop) {
        // No server: another of SDL's drivers, unless the server was asked for.
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        if (driver && *driver) return Error{ErrorCode::kDriver, "sound server: not running"};
        return openSdlOutput(std::move(pull));
    }
    return PulseOutput::open(std::move(loop), std::move(pull));
}

}  // namespace engine::backend
