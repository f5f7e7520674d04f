#pragma once
// A 256-point FFT over the latest recorded samples (kissfft).

#include <array>
#include <memory>

namespace engine {

class Spectrum {
public:
    static constexpr int kPoints = 256;
    static constexpr int kBins = kPoints / 2;

    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // Magnitudes of bins 0..127 of `samples` (kPoints mono values, oldest
    // first) after a Hann window, scaled so that a sine of amplitude A peaks
    // at A in its bin.
    void magnitudes(const std::array<float, kPoints>& samples, float* out) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
    std::array<float, kPoints> window_{};
    float scale_ = 0;
};

}  // namespace engine
