#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "tests/engine/decoding.h"
#include "tests/engine/fixtures.h"

namespace fs = std::filesystem;
using engine::backend::kOutputChannels;
using engine::backend::kOutputRate;

namespace {

// A seek continues at the exact target frame however far the decoder had read
// before it: at once after the open, and after reading to the end (as the
// decode thread does when it runs ahead of a seek, or before a song plays
// again). Compared with FFmpeg's own decoding of the whole file to 44100 Hz
// stereo: a file at another rate is resampled as a whole, and frame n is the
// n-th frame of that, which the decoder gives too when it does not seek.
struct DecoderSeekCase {
    const char* name;
    const char* format;  // a fixtures::tone extension
    double seconds;      // of the file
    int rate;            // of the file
    std::vector<std::int64_t> targets;  // output frames
    float tolerance;
    // Frames the decoder gives in all, where it differs from FFmpeg's
    // decoding (which keeps AAC's padding after the stated length).
    std::int64_t lengthFrames = -1;
    // Further targets, as frames before the end (0: the end itself).
    std::vector<std::int64_t> beforeEnd = {};
    friend void PrintTo(const DecoderSeekCase& c, std::ostream* os) {
        *os << c.format << " of " << c.seconds << " s at " << c.rate << " Hz";
    }
};

class DecoderSeekTest : public ::testing::TestWithParam<DecoderSeekCase> {};

TEST_P(DecoderSeekTest, ContinuesAtTheTargetFrameHoweverFarItHadRead) {
    const DecoderSeekCase& c = GetParam();
    fs::path file = fixtures::tone(c.format, c.seconds, 1001, c.rate);
    const std::vector<float> ref = fixtures::ffmpegDecode(file);
    const auto frames =
        c.lengthFrames < 0 ? static_cast<std::int64_t>(ref.size() / kOutputChannels) : c.lengthFrames;

    // Decodes to the end from `target` (-1: without a seek) and compares.
    auto check = [&](std::int64_t target, bool readToTheEnd) {
        const auto opened = fixtures::openDecoder(file);
        ASSERT_NE(opened, nullptr);
        engine::backend::Decoder& decoder = *opened;
        std::vector<float> chunk;
        while (readToTheEnd && decoder.decodeNext(chunk)) chunk.clear();
        if (target >= 0) {
            ASSERT_TRUE(decoder.seekToFrame(target));
        }
        const std::vector<float> out = fixtures::decodeWhole(decoder);
        const std::size_t from = static_cast<std::size_t>(std::max<std::int64_t>(target, 0)) * kOutputChannels;
        ASSERT_GE(static_cast<std::size_t>(frames) * kOutputChannels, from);
        std::size_t mismatches = 0, firstMismatch = 0;
        for (std::size_t i = 0; i < out.size() && from + i < ref.size(); ++i)
            if (std::fabs(out[i] - ref[from + i]) > c.tolerance && mismatches++ == 0)
                firstMismatch = i / kOutputChannels;
        EXPECT_EQ(mismatches, 0u) << "first at frame " << firstMismatch << " after the target";
        EXPECT_EQ(out.size(), static_cast<std::size_t>(frames) * kOutputChannels - from);
    };

    {
        SCOPED_TRACE("without a seek");
        check(-1, false);
    }
    std::vector<std::int64_t> targets = c.targets;
    for (std::int64_t back : c.beforeEnd) targets.push_back(frames - back);
    for (std::int64_t target : targets) {
        for (bool readToTheEnd : {false, true}) {
            SCOPED_TRACE(std::string(readToTheEnd ? "after reading to the end" : "at once after the open") +
                         ", to frame " + std::to_string(target));
            check(target, readToTheEnd);
        }
    }
}

// Ogg: the 1 s file is one page, the last; in the 5 s file 4.6 s lies on the
// last page and 0 on the first. The file with a cover is read to its end as
// it opens (FFmpeg looks for the size of a picture it cannot decode); frames
// from 89664 on lie on its last page. FLAC refuses seeks into its last packets
// once it has read them. AAC and Opus start with samples that the decoder
// drops (priming, pre-skip) and whose decoding the frames after need; Opus
// predicts from frame to frame; the resampler reaches to either side of a
// frame. WMA's container counts milliseconds only; its last frame comes out
// of the decoder without a time. An MP3 frame may take its data from up to
// 511 bytes back, out of several frames where they are small (low or
// variable bit rates).
INSTANTIATE_TEST_SUITE_P(
    Formats, DecoderSeekTest,
    ::testing::Values(
        DecoderSeekCase{"wav_1s_to_250ms", "wav", 1, 44100, {11025}, 1e-6f},
        DecoderSeekCase{"flac_1s_to_250ms", "flac", 1, 44100, {11025}, 1e-6f},
        DecoderSeekCase{"mp3_1s_to_250ms", "mp3", 1, 44100, {11025}, 1e-5f},
        DecoderSeekCase{"ape_1s_to_250ms", "ape", 1, 44100, {11025}, 1e-6f},
        DecoderSeekCase{"m4a_1s_to_250ms", "m4a", 1, 44100, {11025}, 1e-4f, 44100},
        DecoderSeekCase{"ogg_1s_to_250ms", "ogg", 1, 44100, {11025}, 1e-5f},
        DecoderSeekCase{"ogg_1s_to_0ms", "ogg", 1, 44100, {0}, 1e-5f},
        DecoderSeekCase{"ogg_5s_to_4600ms", "ogg", 5, 44100, {202860}, 1e-5f},
        DecoderSeekCase{"ogg_5s_to_0ms", "ogg", 5, 44100, {0}, 1e-5f},
        DecoderSeekCase{"ogg_with_a_cover_3s",
                        "cover.ogg",
                        3,
                        44100,
                        {0, 22050, 66150, 88200, 89664, 99225, 110250, 121275, 126000, 130000, 131000, 132000, 132299},
                        1e-6f},
        DecoderSeekCase{"flac_3s_into_the_last_1000_frames", "flac", 3, 44100, {131300, 131800, 132299}, 1e-6f},
        DecoderSeekCase{"m4a_3s_to_0ms", "m4a", 3, 44100, {0}, 1e-6f, 132300},
        // The AAC encoder fills quiet bands with noise, which the decoder draws
        // from a generator seeded once when it opens and never reset: after a
        // seek those bands (about 4e-5 here) differ from a decoding from the
        // start, while every other part is exact (the next row).
        DecoderSeekCase{"m4a_3s", "m4a", 3, 44100, {11025, 66150, 131300}, 1e-4f, 132300},
        DecoderSeekCase{"m4a_without_noise_bands_3s", "nopns.m4a", 3, 44100, {0, 1, 11025, 66150, 131300, 132299},
                        1e-6f, 132300},
        DecoderSeekCase{"opus_3s", "opus", 3, 48000, {0, 1, 11025, 66150, 100000, 131300, 132299}, 1e-6f},
        DecoderSeekCase{"flac_48000Hz_3s", "flac", 3, 48000, {0, 1, 12345, 44101, 100000, 132299}, 1e-6f},
        DecoderSeekCase{"flac_96000Hz_3s", "flac", 3, 96000, {0, 1, 12345, 44101, 100000, 132299}, 1e-6f},
        DecoderSeekCase{"flac_8000Hz_3s", "flac", 3, 8000, {0, 1, 12345, 44101, 100000, 132299}, 1e-6f},
        DecoderSeekCase{"wma_3s", "wma", 3, 44100, {0, 11025, 44100, 100000, 130000}, 1e-6f},
        DecoderSeekCase{"wma_128k_2500ms_into_the_last_frame", "wma", 2.5, 44100, {100000}, 1e-6f, -1, {1000, 1, 0}},
        DecoderSeekCase{"wma_192k_2500ms_into_the_last_frame", "192k.wma", 2.5, 44100, {100000}, 1e-6f, -1,
                        {1000, 1, 0}},
        DecoderSeekCase{"mp3_v2_3s", "v2.mp3", 3, 44100, {1, 11025, 44101, 66150, 100000}, 1e-5f, -1, {1000, 1, 0}},
        DecoderSeekCase{"mp3_v4_48000Hz_3s", "v4.mp3", 3, 48000, {1, 11025, 44101, 66150, 100000}, 1e-5f, -1,
                        {1000, 1, 0}},
        DecoderSeekCase{"mp3_v9_3s", "v9.mp3", 3, 44100, {1, 11025, 44101, 66150, 100000}, 1e-5f, -1, {1000, 1, 0}},
        DecoderSeekCase{"mp3_v9_22050Hz_mpeg2_3s", "v9.mp3", 3, 22050, {1, 11025, 44101, 66150, 100000}, 1e-5f, -1,
                        {1000, 1, 0}},
        DecoderSeekCase{"mp3_v9_mono_3s", "v9mono.mp3", 3, 44100, {1, 11025, 44101, 66150, 100000}, 1e-5f, -1,
                        {1000, 1, 0}},
        DecoderSeekCase{"mp3_v6_32000Hz_without_a_header_3s", "v6noxing.mp3", 3, 32000,
                        {1, 11025, 44101, 66150, 100000}, 1e-5f, -1, {1000, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged frame is passed over and decoding goes on to the end, as FFmpeg
// decodes the file; the frames after the damage keep their times (a gap left
// by frames that could not be decoded is silence), so the length stays the
// file's. Compared with FFmpeg's decoding that places every frame at its time
// (filling a gap of a millisecond or more with silence), and at the end with
// the undamaged file.
struct DamageCase {
    const char* name;
    const char* format;  // a fixtures::tone extension
    fixtures::Damage damage;
    int rate = 44100;      // of the file
    float tolerance = 1e-5f;  // for the samples after the damage
    // Frames the count may differ by: FFmpeg places WMA's frames by their
    // times in milliseconds, the decoder on the codec's frame grid.
    std::int64_t slackFrames = 0;
    // The decoder stops at the length the container states (AAC in MP4:
    // FFmpeg goes on with the padding after it).
    bool endsAtStatedLength = false;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, DecodesToTheEndWithTheFramesAfterTheDamageInPlace) {
    const DamageCase& c = GetParam();
    const fs::path clean = fixtures::tone(c.format, 6, 1001, c.rate);
    const fs::path file = fixtures::damaged(clean, c.damage, 0.4);
    const std::vector<float> cleanRef = fixtures::ffmpegDecode(clean);
    // The damage costs frames: FFmpeg passes over what it cannot decode.
    ASSERT_LT(fixtures::ffmpegDecode(file).size(), cleanRef.size());
    const std::vector<float> ref = fixtures::ffmpegDecode(file, "aresample=min_comp=0.001:min_hard_comp=0.001");

    const auto decoder = fixtures::openDecoder(file);
    ASSERT_NE(decoder, nullptr);
    const std::int64_t stated = decoder->lengthFrames();
    const std::vector<float> out = fixtures::decodeWhole(*decoder);
    const auto frames = static_cast<std::int64_t>(out.size() / kOutputChannels);
    auto expected = static_cast<std::int64_t>(ref.size() / kOutputChannels);
    if (c.endsAtStatedLength) expected = std::min(expected, stated);
    EXPECT_NEAR(frames, expected, c.slackFrames) << "FFmpeg decodes " << ref.size() / kOutputChannels << " frames";

    // The last half second is the undamaged file's at the same frames.
    const std::int64_t tail = kOutputRate / 2;
    ASSERT_GE(frames, tail);
    ASSERT_GE(static_cast<std::int64_t>(cleanRef.size() / kOutputChannels), frames);
    std::size_t mismatches = 0;
    for (std::size_t i = static_cast<std::size_t>(frames - tail) * kOutputChannels; i < out.size(); ++i)
        if (std::fabs(out[i] - cleanRef[i]) > c.tolerance) ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "in the last " << tail << " frames";
}

using fixtures::Damage;
// Files of 6 s, damaged at 40 % of their bytes. AAC draws the noise of its
// quiet bands from a generator that a frame passed over does not advance.
INSTANTIATE_TEST_SUITE_P(
    Formats, DamagedFileTest,
    ::testing::Values(DamageCase{"flac_flipped_header_byte", "flac", Damage::kFlippedHeaderByte},
                      DamageCase{"flac_zeroed_block", "flac", Damage::kZeroedBlock},
                      DamageCase{"flac_cut_frame", "flac", Damage::kCutFrame},
                      DamageCase{"ape_flipped_byte", "ape", Damage::kFlippedHeaderByte},
                      DamageCase{"ape_zeroed_block", "ape", Damage::kZeroedBlock},
                      DamageCase{"wma_flipped_header_byte", "wma", Damage::kFlippedHeaderByte, 44100, 1e-6f, 44},
                      DamageCase{"wma_zeroed_block", "wma", Damage::kZeroedBlock, 44100, 1e-6f, 44},
                      DamageCase{"wma_cut_frame", "wma", Damage::kCutFrame, 44100, 1e-6f, 44},
                      DamageCase{"vorbis_flipped_header_byte", "ogg", Damage::kFlippedHeaderByte},
                      DamageCase{"vorbis_zeroed_block", "ogg", Damage::kZeroedBlock},
                      DamageCase{"vorbis_cut_frame", "ogg", Damage::kCutFrame},
                      DamageCase{"opus_flipped_header_byte", "opus", Damage::kFlippedHeaderByte, 48000},
                      DamageCase{"opus_zeroed_block", "opus", Damage::kZeroedBlock, 48000},
                      DamageCase{"opus_cut_frame", "opus", Damage::kCutFrame, 48000},
                      DamageCase{"aac_flipped_header_byte", "m4a", Damage::kFlippedHeaderByte, 44100, 1e-4f, 0, true},
                      DamageCase{"aac_zeroed_block", "m4a", Damage::kZeroedBlock, 44100, 1e-4f, 0, true},
                      DamageCase{"aac_adts_cut_frame", "aac", Damage::kCutFrame, 44100, 1e-4f}),
    [](const auto& info) { return std::string(info.param.name); });

// The file the cover row seeks in is what it says: its comment header (the
// second packet) does not end on the second page.
TEST(DecoderSeekFixture, TheCoverSpreadsTheCommentHeaderOverTwoPages) {
    const std::string bytes = fixtures::readAll(fixtures::tone("cover.ogg", 3, 1001));
    std::vector<std::int64_t> granules;
    for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        std::int64_t granule = 0;
        std::memcpy(&granule, bytes.data() + at + 6, sizeof granule);  // little-endian, as the host
        granules.push_back(granule);
        const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        at += size;
    }
    ASSERT_GE(granules.size(), 4u) << "pages";
    EXPECT_EQ(granules[1], -1) << "no packet may end on the second page";
}

}  // namespace
