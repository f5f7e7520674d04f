#include "engine/mp3_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using engine::backend::parseMp3Frame;

// The bytes of a frame: a header, the checksum where there is one, side
// information that starts with main_data_begin, zeros to `size`.
struct Header {
    unsigned version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 1;  // 1 Layer III, 2 Layer II
    unsigned bitrateIndex = 9;
    unsigned rateIndex = 0;
    bool padding = false;
    bool checksum = false;
    bool mono = false;
    unsigned mainDataBegin = 0;
    std::size_t size = 0;
};

std::vector<std::uint8_t> bytesOf(const Header& h) {
    const std::uint32_t word = 0xFFE00000u | h.version << 19 | h.layer << 17 | (h.checksum ? 0u : 1u) << 16 |
                               h.bitrateIndex << 12 | h.rateIndex << 10 | (h.padding ? 1u : 0u) << 9 |
                               (h.mono ? 3u : 0u) << 6;
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    if (h.checksum) out.insert(out.end(), {0xAB, 0xCD});
    if (h.version == 3) {
        out.push_back(static_cast<std::uint8_t>(h.mainDataBegin >> 1));
        out.push_back(static_cast<std::uint8_t>((h.mainDataBegin & 1) << 7 | 0x7F));  // the rest: ones
    } else {
        out.push_back(static_cast<std::uint8_t>(h.mainDataBegin));
        out.push_back(0xFF);
    }
    out.resize(h.size, 0);
    return out;
}

struct FrameCase {
    const char* name;
    Header header;
    std::optional<int> mainDataBegin;  // nullopt: not a Layer III frame
    int dataBytes = 0;
    int samples = 0;
    int overlapFrames = 0;
    int maxReservoirBytes = 0;
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class Mp3FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Mp3FrameTest, ReadsTheReservoirReachAndTheDataAFrameAdds) {
    const FrameCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = bytesOf(c.header);
    const auto frame = parseMp3Frame(bytes.data(), bytes.size());
    ASSERT_EQ(frame.has_value(), c.mainDataBegin.has_value());
    if (!frame) return;
    EXPECT_EQ(frame->mainDataBegin, *c.mainDataBegin);
    EXPECT_EQ(frame->dataBytes, c.dataBytes);
    EXPECT_EQ(frame->samples, c.samples);
    EXPECT_EQ(frame->overlapFrames, c.overlapFrames);
    EXPECT_EQ(frame->maxReservoirBytes, c.maxReservoirBytes);
}

// 128 kbps at 44.1 kHz: 417 bytes, 418 with padding; MPEG-1 side information
// takes 32 bytes in stereo, 17 in mono, MPEG-2 17 and 9; 32 kbps at 22.05
// kHz (MPEG-2): 104 bytes. A free-format frame (bit rate index 0) reaches to
// the end of its packet, a packet longer than its frame adds only the frame.
INSTANTIATE_TEST_SUITE_P(
    Headers, Mp3FrameTest,
    ::testing::Values(
        FrameCase{"mpeg1_stereo", {3, 1, 9, 0, false, false, false, 300, 417}, 300, 417 - 4 - 32, 1152, 1, 511},
        FrameCase{"mpeg1_stereo_padded_with_a_checksum", {3, 1, 9, 0, true, true, false, 511, 418}, 511,
                  418 - 6 - 32, 1152, 1, 511},
        FrameCase{"mpeg1_mono", {3, 1, 9, 0, false, false, true, 1, 417}, 1, 417 - 4 - 17, 1152, 1, 511},
        FrameCase{"mpeg1_packet_longer_than_its_frame", {3, 1, 9, 0, false, false, false, 0, 600}, 0, 417 - 4 - 32,
                  1152, 1, 511},
        FrameCase{"mpeg2_stereo", {2, 1, 4, 0, false, false, false, 255, 104}, 255, 104 - 4 - 17, 576, 2, 255},
        FrameCase{"mpeg2_mono_with_a_checksum", {2, 1, 4, 0, false, true, true, 7, 104}, 7, 104 - 6 - 9, 576, 2, 255},
        FrameCase{"free_format", {3, 1, 0, 0, false, false, false, 12, 700}, 12, 700 - 4 - 32, 1152, 1, 511},
        FrameCase{"layer_2", {3, 2, 9, 0, false, false, false, 0, 417}, std::nullopt},
        FrameCase{"reserved_rate", {3, 1, 9, 3, false, false, false, 0, 417}, std::nullopt},
        FrameCase{"reserved_version", {1, 1, 9, 0, false, false, false, 0, 417}, std::nullopt},
        FrameCase{"cut_short", {3, 1, 9, 0, false, true, false, 0, 7}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
