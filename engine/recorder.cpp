/*
 * Captures through SDL, averages each frame into a mono ring for fft256 and hands every block on
 * to the caller's procedure; onBlock runs on the capture thread, fft256 on any thread.
 */
#include "engine/recorder.h"

namespace engine {

Result<std::unique_ptr<Recorder>> Recorder::start(Handle handle, int device, int rate, int channels,
                                                  RecordProc proc) {
    std::unique_ptr<Recorder> recorder(new Recorder(handle, std::move(proc)));
    Recorder* raw = recorder.get();
    auto capture = backend::openSdlCapture(device, rate, channels, [raw, channels](const float* s, int frames) {
        return raw->onBlock(s, frames, channels);
    });
    if (!capture) return capture.error();
    recorder->capture_ = capture.take();
    return recorder;
}

// Closed first: otherwise mutex_ and history_, declared later, would be destroyed while the
// capture thread could still be in onBlock.
Recorder::~Recorder() { capture_.reset(); }

bool Recorder::onBlock(const float* samples, int frames, int channels) {
    {
        std::lock_guard lock(mutex_);
        for (int f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += samples[f * channels + c];
            history_[next_] = sum / static_cast<float>(channels);
            next_ = (next_ + 1) % history_.size();
        }
    }
    // The lock is already released: the procedure may call channelGetData, which locks mutex_
    // again through fft256.
    if (!proc_) return true;
    return proc_(handle_, samples, static_cast<std::uint32_t>(frames * channels * sizeof(float)));
}

void Recorder::fft256(float* out) const {
    std::array<float, Spectrum::kPoints> ordered{};
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < ordered.size(); ++i) ordered[i] = history_[(next_ + i) % history_.size()];
    }
    spectrum_.magnitudes(ordered, out);
}

}  // namespace engine
