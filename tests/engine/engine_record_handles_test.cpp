// Recordings and streams side by side in one program. Built twice: against
// the engine itself (engine_tests) and, as a program links it, against the
// module's forwarding functions beside the recording library
// (engine_split_tests), where streams and recordings live in different places.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;

namespace {

// SDL's disk driver "records" a 440 Hz sine at 2205 Hz (bin 51 of 128).
void recordASine(const testenv::TempDir& dir) {
    const int rate = 2205;
    std::vector<float> input(static_cast<std::size_t>(rate) * 10 * 2);
    for (std::size_t f = 0; f < input.size() / 2; ++f)
        input[2 * f] = input[2 * f + 1] =
            static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / rate));
    std::string bytes(input.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), input.data(), bytes.size());
    testenv::writeFile(dir / "in.raw", bytes);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
}

TEST(RecordingBesideStreams, HandlesNeverMeetAndFreeEndsTheRecording) {
    testenv::TempDir dir;
    recordASine(dir);
    ASSERT_TRUE(engine::init()) << int(engine::errorGetCode());
    engine::Handle stream = engine::streamCreateFile(fixtures::tone("wav", 1.0).string());
    ASSERT_NE(stream, 0u) << int(engine::errorGetCode());

    ASSERT_TRUE(engine::recordInit(0));
    std::atomic<int> peakBin{-1};
    engine::Handle recording = engine::recordStart(2205, 2, 32, [&](engine::Handle h, const void*, std::uint32_t) {
        float bins[128];
        if (engine::channelGetData(h, bins, engine::kDataFft256) > 0 && bins[51] > 0.1f)
            peakBin = static_cast<int>(std::max_element(bins, bins + 128) - bins);
        return true;
    });
    ASSERT_NE(recording, 0u) << int(engine::errorGetCode());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kOk);
    EXPECT_NE(recording, stream);
    EXPECT_TRUE(fixtures::waitUntil([&] { return peakBin.load() == 51; }, 10s)) << peakBin.load();

    // Neither handle is taken for the other, and each failure is reported by
    // errorGetCode, whichever part of the engine made it.
    float bins[128];
    EXPECT_EQ(engine::channelGetData(stream, bins, engine::kDataFft256), -1);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_NE(engine::channelGetData(recording, bins, engine::kDataFft256), -1);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kOk);
    EXPECT_FALSE(engine::channelPlay(recording));
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_FALSE(engine::streamFree(recording));
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_EQ(engine::streamCreateFile((dir / "missing.wav").string()), 0u);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kFileOpen);
    EXPECT_TRUE(engine::channelPlay(stream));
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kOk);

    // free() ends the recording with the streams, and recording needs a new
    // recordInit afterwards.
    EXPECT_TRUE(engine::free());
    EXPECT_EQ(engine::channelGetData(recording, bins, engine::kDataFft256), -1);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_FALSE(engine::recordFree());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kInit);
    EXPECT_EQ(engine::channelIsActive(stream), engine::ChannelState::kStopped);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
}

}  // namespace
