// A seek past the end of a stream, before the stream has been decoded to its
// end: the stream rests at its true end, whatever its length was thought to
// be (the container's, or none for an address stream without one).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/engine.h"
#include "tests/engine/decoding.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/time_limit.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBytesPerFrame = engine::backend::kBytesPerFrame;
constexpr std::int64_t kRate = engine::backend::kOutputRate;

// Frames the engine's decoder gives for the whole file, from its start.
std::int64_t framesFromTheStart(const fs::path& file) {
    const auto decoder = fixtures::openDecoder(file);
    if (!decoder) return -1;
    return static_cast<std::int64_t>(fixtures::decodeWhole(*decoder).size()) / engine::backend::kOutputChannels;
}

struct PastEndCase {
    const char* name;
    const char* format;  // a fixtures::tone extension
    // From a slow peer without Content-Length, its end held back until the
    // seek was made; else the file.
    bool overHttp;
    std::int64_t pastEndFrames;  // where the seek goes
    bool playing = false;        // when the seek comes
    friend void PrintTo(const PastEndCase& c, std::ostream* os) { *os << c.name; }
};

class SeekPastEndTest : public ::testing::TestWithParam<PastEndCase> {
protected:
    void SetUp() override { ASSERT_TRUE(engine::init()); }
    void TearDown() override { engine::free(); }
    fixtures::HttpServer server_;
};

TEST_P(SeekPastEndTest, LeavesTheStreamAtItsTrueEndAndASeekBackPlaysFromThere) {
    const PastEndCase& c = GetParam();
    const fs::path file = fixtures::tone(c.format, 3.0);
    const std::int64_t end = framesFromTheStart(file);
    ASSERT_GT(end, kRate);

    std::promise<void> bodyEnd;
    engine::Handle h = 0;
    if (c.overHttp) {
        fixtures::HttpServer::Route slow = fixtures::HttpServer::live(fixtures::readAll(file), 4000, 10);
        slow.end = bodyEnd.get_future().share();
        server_.route("/song", slow);
        h = engine::streamCreateUrl(server_.url("/song"));
    } else {
        h = engine::streamCreateFile(file.string());
    }
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    if (c.playing) {
        ASSERT_TRUE(engine::channelPlay(h));
    }
    ASSERT_TRUE(engine::channelSetPosition(h, (end + c.pastEndFrames) * kBytesPerFrame));
    bodyEnd.set_value();

    // Once the decoder has found the end, position and length agree on it.
    ASSERT_TRUE(fixtures::waitUntil(
        [&] { return engine::channelGetPosition(h) == engine::channelGetLength(h); }, testenv::kHangLimit))
        << engine::channelGetPosition(h) / kBytesPerFrame << " of " << engine::channelGetLength(h) / kBytesPerFrame;
    EXPECT_EQ(engine::channelGetLength(h) / kBytesPerFrame, end);
    EXPECT_EQ(engine::channelGetPosition(h) / kBytesPerFrame, end);
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kStopped);

    // Two seconds before the end, played: from there to the same end.
    const std::int64_t back = end - 2 * kRate;
    ASSERT_TRUE(engine::channelSetPosition(h, back * kBytesPerFrame));
    EXPECT_EQ(engine::channelGetPosition(h) / kBytesPerFrame, back);
    ASSERT_TRUE(engine::channelPlay(h));
    bool between = false;
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            const std::int64_t at = engine::channelGetPosition(h) / kBytesPerFrame;
            EXPECT_GE(at, back);
            if (at > back && at < end) between = true;
            return engine::channelIsActive(h) == engine::ChannelState::kStopped;
        },
        testenv::kHangLimit));
    EXPECT_TRUE(between) << "it played from where it was put";
    EXPECT_EQ(engine::channelGetLength(h) / kBytesPerFrame, end);
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));
    EXPECT_TRUE(engine::streamFree(h));
}

// The MP3 has no frame-count header: over the address its length is not
// known until its end. WAV and ASF are sought by arithmetic and land at the
// end of the data; MP3 without its header, Ogg, ADTS and MP4 on the last
// frames. MP4 states its length, which ends the song before the encoder's
// padding. Past the end by a frame, by 17 s (a 3 s song sought to 20 s) and
// by an hour, far beyond where a landing at the end of the data is looked
// back from; a stream that plays ends there as one played to its end.
INSTANTIATE_TEST_SUITE_P(
    Streams, SeekPastEndTest,
    ::testing::Values(PastEndCase{"mp3_without_xing_over_http_by_17s", "noxing.mp3", true, 17 * kRate},
                      PastEndCase{"mp3_without_xing_over_http_by_an_hour", "noxing.mp3", true, 3600 * kRate},
                      PastEndCase{"mp3_without_xing_by_a_frame", "noxing.mp3", false, 1},
                      PastEndCase{"mp3_without_xing_over_http_by_17s_while_playing", "noxing.mp3", true, 17 * kRate,
                                  true},
                      PastEndCase{"wav_over_http_by_17s", "wav", true, 17 * kRate},
                      PastEndCase{"wav_by_17s_while_playing", "wav", false, 17 * kRate, true},
                      PastEndCase{"wav_by_a_frame", "wav", false, 1},
                      PastEndCase{"wav_by_an_hour", "wav", false, 3600 * kRate},
                      PastEndCase{"vorbis_over_http_by_17s", "ogg", true, 17 * kRate},
                      PastEndCase{"vorbis_by_a_frame", "ogg", false, 1},
                      PastEndCase{"vorbis_by_an_hour", "ogg", false, 3600 * kRate},
                      PastEndCase{"aac_in_adts_by_17s", "aac", false, 17 * kRate},
                      PastEndCase{"aac_in_mp4_by_17s", "m4a", false, 17 * kRate},
                      PastEndCase{"wma_by_17s", "wma", false, 17 * kRate}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
