#pragma once
// MPEG audio Layer III frame headers and the start of their side information,
// read from the bytes of one frame. The decoder uses them to start a seek's
// decoding early enough for the bit reservoir (see ffmpeg_decoder.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine::backend {

struct Mp3Frame {
    // How many bytes before this frame's own data its main data starts: they
    // lie in the data of the frames before it (the bit reservoir).
    int mainDataBegin = 0;
    // The bytes after the header, the checksum and the side information: what
    // this frame adds to the reservoir of the frames after it.
    int dataBytes = 0;
    int samples = 0;  // per channel: 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
    // Frames before this one whose samples its output still depends on: a
    // granule's output needs the granule before it (the transform's overlap)
    // and the one before that (the synthesis filter's memory); MPEG-1 frames
    // hold two granules, the others one.
    int overlapFrames = 0;
    int maxReservoirBytes = 0;  // the farthest back main data may start
};

// The Layer III frame whose header starts data[0]; nullopt for anything else
// (another layer, a reserved value, a header cut short).
std::optional<Mp3Frame> parseMp3Frame(const std::uint8_t* data, std::size_t size);

}  // namespace engine::backend
