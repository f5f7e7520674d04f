#pragma once
// A recording: the capture device, the caller's block procedure and the
// latest samples for spectrum data.

#include <array>
#include <memory>
#include <mutex>

#include "engine/backend.h"
#include "engine/engine.h"
#include "engine/spectrum.h"

namespace engine {

class Recorder {
public:
    static Result<std::unique_ptr<Recorder>> start(Handle handle, int device, int rate, int channels,
                                                   RecordProc proc);
    ~Recorder();

    // 128 magnitudes of the latest 256 samples (see engine.h for the scale).
    void fft256(float* out) const;

private:
    Recorder(Handle handle, RecordProc proc) : handle_(handle), proc_(std::move(proc)) {}
    bool onBlock(const float* samples, int frames, int channels);

    Handle handle_;
    RecordProc proc_;
    Spectrum spectrum_;
    std::unique_ptr<backend::Capture> capture_;  // closed first in the destructor

    // Protected by mutex_: the latest mono samples, a ring whose oldest is at next_.
    mutable std::mutex mutex_;
    std::array<float, Spectrum::kPoints> history_{};
    std::size_t next_ = 0;
};

}  // namespace engine
