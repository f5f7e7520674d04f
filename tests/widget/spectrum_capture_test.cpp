// The recording behind the spectrum, fed by SDL's disk driver: sines land in
// their band with the band's gain, silence gives zeros, and the stop closes
// the device and its thread.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "tests/support/test_env.h"
#include "widget/spectrum/spectrum.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 2205;

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Ten seconds of stereo float at 2205 Hz for the disk driver to "record".
void recordFrom(const testenv::TempDir& dir, double frequency, double amplitude) {
    testenv::feedDiskCaptureASine(dir.path(), kRate, frequency, amplitude);
}

// Collects the blocks the draw procedure gets on the recording thread.
class Blocks {
public:
    SpectrumProc proc() {
        return [this](const float* v) {
            std::lock_guard lock(mutex_);
            blocks_.emplace_back(v, v + kSpectrumBands);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return blocks_.size() >= count; });
    }
    std::vector<std::vector<float>> taken() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<float>> blocks_;
};

// The first blocks' 256 samples still hold the silence before the recording.
constexpr std::size_t kSettled = 3;

TEST(SpectrumGains, FollowTheBandTable) {
    struct Case {
        int band;
        float gain;
    } cases[] = {{1, 2.5f},   {8, 2.5f},   {9, 10},     {20, 10},    {21, 20},  {35, 20},
                 {36, 30},    {58, 30},    {59, 40},    {80, 40},    {81, 60},  {95, 60},
                 {96, 100},   {100, 100},  {101, 200},  {128, 200}};
    for (const auto& c : cases) EXPECT_EQ(spectrumBandGain(c.band), c.gain) << "band " << c.band;
}

// Bins are 2205 / 256 Hz wide and band b holds bin b - 1. Each sine sits on a
// bin away from a gain step, so its band is also the tallest after the gains.
TEST(SpectrumCapture, ASineLandsInItsBandWithTheBandsGain) {
    struct Case {
        int bin;
        double amplitude;
    } cases[] = {{5, 0.8}, {30, 0.5}, {51, 0.5}, {90, 0.1}, {120, 0.05}};
    for (const auto& c : cases) {
        testenv::TempDir dir;
        recordFrom(dir, c.bin * static_cast<double>(kRate) / 256, c.amplitude);
        Blocks blocks;
        startSpectrumCapture(blocks.proc());
        ASSERT_TRUE(blocks.waitFor(kSettled + 4)) << c.bin;
        stopSpectrumCapture();
        auto taken = blocks.taken();
        const float expected = static_cast<float>(c.amplitude) * spectrumBandGain(c.bin + 1);
        for (std::size_t b = kSettled; b < taken.size(); ++b) {
            const auto& v = taken[b];
            EXPECT_EQ(std::max_element(v.begin(), v.end()) - v.begin(), c.bin) << "bin " << c.bin << " block " << b;
            EXPECT_NEAR(v[c.bin], expected, 0.05 * expected) << "bin " << c.bin << " block " << b;
            // The Hann window keeps the sine within a bin of its own.
            EXPECT_LT(v[c.bin + 3] / spectrumBandGain(c.bin + 4), 0.01 * c.amplitude) << "bin " << c.bin;
        }
    }
}

TEST(SpectrumCapture, SilenceGivesZeros) {
    testenv::TempDir dir;
    recordFrom(dir, 0, 0);
    Blocks blocks;
    startSpectrumCapture(blocks.proc());
    ASSERT_TRUE(blocks.waitFor(5));
    stopSpectrumCapture();
    for (const auto& v : blocks.taken())
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }));
}

// Once the stop returns the device is closed and its thread gone: no block
// comes after it, and no thread is left behind. A second start records again.
TEST(SpectrumCapture, StopClosesTheDeviceAndItsThread) {
    testenv::TempDir dir;
    recordFrom(dir, 440, 0.5);
    const int before = threadCount();
    for (int round = 0; round < 2; ++round) {
        Blocks blocks;
        startSpectrumCapture(blocks.proc());
        ASSERT_TRUE(blocks.waitFor(2)) << round;
        EXPECT_GT(threadCount(), before) << round;
        stopSpectrumCapture();
        const std::size_t atStop = blocks.size();
        EXPECT_EQ(threadCount(), before) << round;
        EXPECT_EQ(blocks.size(), atStop) << round;
    }
}

// No sound server to record from: nothing arrives, nothing is left running.
TEST(SpectrumCapture, WithoutADeviceNothingRuns) {
    testenv::TempDir dir;
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + (dir / "nobody").string()).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
    const int before = threadCount();
    Blocks blocks;
    startSpectrumCapture(blocks.proc());
    EXPECT_EQ(threadCount(), before);
    stopSpectrumCapture();
    EXPECT_EQ(blocks.size(), 0u);
    EXPECT_EQ(std::getenv("PULSE_SOURCE"), nullptr);  // put back after the try
}

}  // namespace
