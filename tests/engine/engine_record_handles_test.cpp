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
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;

namespace {

TEST(RecordingBesideStreams, HandlesNeverMeetAndFreeEndsTheRecording) {
    testenv::TempDir dir;
    // SDL's disk driver "records" a 440 Hz sine at 2205 Hz (bin 51 of 128).
    testenv::feedDiskCaptureASine(dir.path(), 2205, 440.0, 0.6);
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
    EXPECT_TRUE(fixtures::waitUntil([&] { return peakBin.load() == 51; }, testenv::kHangLimit)) << peakBin.load();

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
