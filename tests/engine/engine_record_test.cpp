#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "engine/spectrum.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;

namespace {

std::array<float, 256> sine(double frequency, double rate, double amplitude) {
    std::array<float, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return s;
}

int peakBin(const float* bins) { return static_cast<int>(std::max_element(bins, bins + 128) - bins); }

TEST(Spectrum, SineGivesItsAmplitudeAtItsBin) {
    engine::Spectrum spectrum;
    float out[128];
    struct Case {
        double binPosition;  // frequency in bins of rate / 256
        double amplitude;
    } cases[] = {{51, 0.5}, {10, 1.0}, {100, 0.25}, {3, 0.8}};
    for (const auto& c : cases) {
        spectrum.magnitudes(sine(c.binPosition * 2205.0 / 256, 2205, c.amplitude), out);
        EXPECT_EQ(peakBin(out), static_cast<int>(c.binPosition));
        EXPECT_NEAR(out[static_cast<int>(c.binPosition)], c.amplitude, 0.01 * c.amplitude) << c.binPosition;
        // The Hann window keeps the energy within a bin of the peak.
        EXPECT_LT(out[static_cast<int>(c.binPosition) + 3], 0.01 * c.amplitude);
    }
    std::array<float, 256> silence{};
    spectrum.magnitudes(silence, out);
    EXPECT_TRUE(std::all_of(out, out + 128, [](float v) { return v == 0.0f; }));
}

// Records from SDL's disk driver fed with a 440 Hz sine at 2205 Hz: the
// spectrum peaks in the band of 440 Hz (bins are 2205 / 256 = 8.6 Hz wide).
TEST(Recording, SpectrumOfARecordedSinePeaksAtItsBand) {
    testenv::TempDir dir;
    const int rate = 2205;
    testenv::feedDiskCaptureASine(dir.path(), rate, 440.0, 0.6);
    setenv("SDL_DISKAUDIODELAY", "5", 1);

    ASSERT_TRUE(engine::init());
    ASSERT_TRUE(engine::recordInit(0));
    std::mutex mutex;
    std::vector<int> peaks;
    std::vector<float> peakValues;
    std::uint32_t blockBytes = 0;
    engine::Handle recording = engine::recordStart(rate, 2, 32, [&](engine::Handle h, const void*, std::uint32_t len) {
        float bins[128];
        int used = engine::channelGetData(h, bins, engine::kDataFft256);
        std::lock_guard lock(mutex);
        if (used > 0) {
            peaks.push_back(peakBin(bins));
            peakValues.push_back(bins[peakBin(bins)]);
        }
        blockBytes = len;
        return peaks.size() < 12;
    });
    ASSERT_NE(recording, 0u) << int(engine::errorGetCode());
    ASSERT_TRUE(fixtures::waitUntil([&] { std::lock_guard l(mutex); return peaks.size() >= 12; }, testenv::kHangLimit));
    EXPECT_TRUE(engine::recordFree());
    std::lock_guard lock(mutex);
    EXPECT_EQ(blockBytes % (2 * sizeof(float)), 0u);
    // From the fourth block on the 256 samples are all recorded ones.
    for (std::size_t i = 4; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i], 51) << i;
        EXPECT_NEAR(peakValues[i], 0.6 * 0.85, 0.2) << i;  // between bins 51 and 52: scalloping
    }
    EXPECT_TRUE(engine::free());
}

// The disk driver delivers at the pace of real time: the blocks add up to the
// requested rate, in whole frames of the requested channels.
TEST(Recording, BlocksComeAtTheRequestedRateAndChannels) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "in.raw", std::string(2205 * 3 * 4 * 4, '\0'));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    ASSERT_TRUE(engine::init());
    ASSERT_TRUE(engine::recordInit(0));
    struct Case {
        int rate;
        int channels;
    } cases[] = {{2205, 2}, {8000, 1}};
    for (const auto& c : cases) {
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<bool> wholeFrames{true};
        auto start = std::chrono::steady_clock::now();
        engine::Handle h = engine::recordStart(c.rate, c.channels, 0, [&](engine::Handle, const void*, std::uint32_t len) {
            if (len % (c.channels * sizeof(float)) != 0) wholeFrames = false;
            bytes += len;
            return true;
        });
        ASSERT_NE(h, 0u) << c.rate;
        std::this_thread::sleep_for(1500ms);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(engine::recordFree());
        ASSERT_TRUE(engine::recordInit(0));
        double rate = static_cast<double>(bytes.load()) / (c.channels * sizeof(float)) / seconds;
        // The disk driver only sleeps a block's time between blocks, so a
        // busy machine slows it; a wrong rate or channel count is off by half
        // or double at least.
        EXPECT_GT(rate, c.rate * 0.6) << c.rate;
        EXPECT_LT(rate, c.rate * 1.4) << c.rate;
        EXPECT_TRUE(wholeFrames.load());
    }
    EXPECT_TRUE(engine::free());
}

TEST(Recording, DataNeedsARecordingHandle) {
    ASSERT_TRUE(engine::init());
    float bins[128];
    EXPECT_EQ(engine::channelGetData(77, bins, engine::kDataFft256), -1);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_EQ(engine::recordStart(2205, 2, 32, nullptr), 0u);  // before recordInit
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kInit);
    EXPECT_TRUE(engine::free());
}

}  // namespace
