/*
 * Reads one Layer III frame's header and the start of its side information: how far back its main
 * data begins, what it adds to the reservoir, and the fixed per-frame counts a seek uses to choose
 * how many earlier frames to decode first. The frame's length comes from bit rate, sample rate and
 * padding bit, capped at the bytes given.
 */
#include "engine/mp3_frames.h"

#include <algorithm>

namespace engine::backend {

std::optional<Mp3Frame> parseMp3Frame(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return std::nullopt;
    const std::uint32_t h = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
    const unsigned version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const unsigned layer = (h >> 17) & 3;    // 1 Layer III
    const unsigned bitrateIndex = (h >> 12) & 15;
    const unsigned rateIndex = (h >> 10) & 3;
    if ((h >> 21) != 0x7FF || version == 1 || layer != 1 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
    const bool mpeg1 = version == 3;
    const bool mono = ((h >> 6) & 3) == 3;
    const bool checksum = ((h >> 16) & 1) == 0;
    const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // Where the side information starts: after the 4-byte header, plus 2 bytes of checksum when
    // the protection bit is clear.
    const std::size_t side = 4 + (checksum ? 2 : 0);
    if (size < side + 2) return std::nullopt;

    // The decoder reads no further than the header says the frame reaches (a
    // free-format frame, bit rate index 0, reaches to the packet's end).
    static constexpr int kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    std::size_t frameBytes = size;
    if (bitrateIndex != 0) {
        const int kbps = kKbps[mpeg1 ? 0 : 1][bitrateIndex];
        // For example, MPEG-1 at 128 kbps and 44100 Hz without padding gives 144000*128/44100 =
        // 417 bytes.
        frameBytes = static_cast<std::size_t>((mpeg1 ? 144000 : 72000) * kbps / rate + ((h >> 9) & 1));
        frameBytes = std::min(frameBytes, size);
    }

    Mp3Frame frame;
    // The reservoir offset is 9 bits in MPEG-1, so it spans two bytes; otherwise it is the 8 bits
    // of one byte.
    frame.mainDataBegin = mpeg1 ? (data[side] << 1 | data[side + 1] >> 7) : data[side];
    frame.dataBytes = std::max(0, static_cast<int>(frameBytes) - static_cast<int>(side) - sideInfo);
    frame.samples = mpeg1 ? 1152 : 576;
    frame.overlapFrames = mpeg1 ? 1 : 2;
    frame.maxReservoirBytes = mpeg1 ? 511 : 255;
    return frame;
}

}  // namespace engine::backend
