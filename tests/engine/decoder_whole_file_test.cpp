#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "tests/engine/decoding.h"
#include "tests/engine/fixtures.h"

namespace fs = std::filesystem;
using engine::backend::kOutputChannels;

namespace {

// An undamaged file decodes as FFmpeg's own decoding of it does, sample for
// sample and frame for frame, in every format. The files are music-like (sharp
// attacks from the start): FFmpeg's Ogg demuxer times a Vorbis packet that
// switches from long to short blocks ahead of where its samples lie, and a
// decoder that took such a time for lost frames put silence into the song.
struct WholeFileCase {
    const char* name;
    const char* format;  // a fixtures::music extension
    int rate;            // of the file
    // AAC in MP4: the decoder stops at the length the container states,
    // where FFmpeg plays the encoder's padding after it.
    bool endsAtStatedLength = false;
    friend void PrintTo(const WholeFileCase& c, std::ostream* os) { *os << c.name; }
};

class WholeFileTest : public ::testing::TestWithParam<WholeFileCase> {};

TEST_P(WholeFileTest, DecodesAsFFmpegDoes) {
    const WholeFileCase& c = GetParam();
    const fs::path file = fixtures::music(c.format, 4, c.rate);
    const std::vector<float> ref = fixtures::ffmpegDecode(file);
    const auto decoder = fixtures::openDecoder(file);
    ASSERT_NE(decoder, nullptr);
    const std::int64_t stated = decoder->lengthFrames();
    const std::vector<float> out = fixtures::decodeWhole(*decoder);
    const auto frames = static_cast<std::int64_t>(out.size() / kOutputChannels);
    const auto expected = c.endsAtStatedLength ? stated : static_cast<std::int64_t>(ref.size() / kOutputChannels);
    EXPECT_EQ(frames, expected) << "FFmpeg decodes " << ref.size() / kOutputChannels << " frames";
    std::size_t mismatches = 0, first = 0;
    for (std::size_t i = 0; i < std::min(out.size(), ref.size()); ++i)
        if (std::fabs(out[i] - ref[i]) > 1e-5f && mismatches++ == 0) first = i / kOutputChannels;
    EXPECT_EQ(mismatches, 0u) << "samples, the first at frame " << first;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WholeFileTest,
    ::testing::Values(WholeFileCase{"vorbis_22050Hz", "ogg", 22050}, WholeFileCase{"vorbis_44100Hz", "ogg", 44100},
                      WholeFileCase{"vorbis_48000Hz", "ogg", 48000}, WholeFileCase{"opus", "opus", 48000},
                      WholeFileCase{"flac", "flac", 44100}, WholeFileCase{"ape", "ape", 44100},
                      WholeFileCase{"mp3", "mp3", 44100}, WholeFileCase{"mp3_v2", "v2.mp3", 44100},
                      WholeFileCase{"aac_m4a", "m4a", 44100, true}, WholeFileCase{"aac_adts", "aac", 44100},
                      WholeFileCase{"wma", "wma", 44100}, WholeFileCase{"wav", "wav", 44100}),
    [](const auto& info) { return std::string(info.param.name); });

// The Vorbis files of the table switch block sizes on their first page: its
// packets are of more than one length.
TEST(WholeFileFixture, VorbisSwitchesBlockSizeOnTheFirstPage) {
    for (int rate : {22050, 44100, 48000}) {
        const std::vector<fixtures::ProbedPacket> packets = fixtures::probePackets(fixtures::music("ogg", 4, rate));
        ASSERT_FALSE(packets.empty());
        std::set<std::int64_t> lengths;
        for (const fixtures::ProbedPacket& p : packets)
            if (p.pos == packets.front().pos) lengths.insert(p.duration);
        EXPECT_GE(lengths.size(), 2u) << "at " << rate << " Hz";
    }
}

}  // namespace
