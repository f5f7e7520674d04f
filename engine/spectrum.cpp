/*
 * Computes the magnitude spectrum of 256 mono samples. The constructor allocates one kissfft
 * real-input plan and precomputes a Hann window and its amplitude scale; magnitudes() windows the
 * samples, runs that plan and scales each bin. The plan sits behind Plan so that kiss_fftr_free
 * runs when Spectrum is destroyed.
 */
#include "engine/spectrum.h"

#include <kiss_fftr.h>

#include <cmath>
#include <numbers>

namespace engine {

struct Spectrum::Plan {
    struct Free {
        void operator()(kiss_fftr_cfg c) const { kiss_fftr_free(c); }
    };
    std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, Free> cfg;
};

Spectrum::Spectrum() : plan_(std::make_unique<Plan>()) {
    plan_->cfg.reset(kiss_fftr_alloc(kPoints, 0, nullptr, nullptr));
    float sum = 0;
    for (int i = 0; i < kPoints; ++i) {
        // Periodic Hann (divided by kPoints, not kPoints - 1): its 256 values sum to 128, so
        // scale_ becomes 2 / 128 = 1 / 64.
        window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kPoints);
        sum += window_[i];
    }
    // A windowed sine of amplitude A gives |X[k]| = A * sum / 2 at its bin.
    scale_ = 2.0f / sum;
}

Spectrum::~Spectrum() = default;

void Spectrum::magnitudes(const std::array<float, kPoints>& samples, float* out) const {
    std::array<kiss_fft_scalar, kPoints> in{};
    for (int i = 0; i < kPoints; ++i) in[i] = samples[i] * window_[i];
    std::array<kiss_fft_cpx, kPoints / 2 + 1> bins{};
    kiss_fftr(plan_->cfg.get(), in.data(), bins.data());
    // Only the first kBins of the kPoints / 2 + 1 bins are written, so the top bin is dropped.
    for (int k = 0; k < kBins; ++k) out[k] = std::hypot(bins[k].r, bins[k].i) * scale_;
}

}  // namespace engine
