#pragma once
// Ogg page headers, read from the bytes of a file. The decoder uses them where
// FFmpeg's Ogg demuxer cannot time a page it seeks onto (see ffmpeg_decoder.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine::backend {

// The largest page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
inline constexpr std::int64_t kMaxOggPageBytes = 27 + 255 + 255 * 255;

struct OggPage {
    std::int64_t pos = 0;       // of its first byte
    std::int64_t end = 0;       // after its last byte
    std::int64_t granule = -1;  // -1: no packet ends on the page
    std::uint32_t serial = 0;
    bool last = false;  // the last page of its stream
};

// The page whose header starts at data[offset]; nullopt when no whole header
// lies there. pos is data[0]'s position in the file.
std::optional<OggPage> parseOggPage(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                    std::int64_t pos);

// The nearest page of stream `serial` before the page that starts at `before`,
// found by walking back over whole pages that end where the next begins, none
// starting before data[0]. A page on which no packet ends is passed over.
std::optional<OggPage> oggPageBefore(const std::uint8_t* data, std::size_t size, std::int64_t pos,
                                     std::int64_t before, std::uint32_t serial);

}  // namespace engine::backend
