#pragma once
// Ogg page headers, read from the bytes of a file. The decoder uses them where
// FFmpeg's Ogg demuxer cannot time a page it seeks onto, and to tell pages
// that went missing (see ffmpeg_decoder.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace engine::backend {

// The largest page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
inline constexpr std::int64_t kMaxOggPageBytes = 27 + 255 + 255 * 255;

struct OggPage {
    std::int64_t pos = 0;       // of its first byte
    std::int64_t end = 0;       // after its last byte
    std::int64_t granule = -1;  // -1: no packet ends on the page
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;  // the page's number in its stream
    bool last = false;           // the last page of its stream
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

// Whether a whole page (its `size` bytes at data) carries the right checksum:
// FFmpeg's demuxer drops a page that does not.
bool oggPageChecksumOk(const std::uint8_t* data, std::size_t size);

// Follows the pages one stream's packets come from, as the demuxer hands them
// out, to tell where pages went missing: the demuxer drops a page it cannot
// read (a damaged capture pattern or checksum) and goes on with the next, and
// only the pages' numbers show the gap.
class OggPageChain {
public:
    // Reads up to size bytes at pos; the count read, 0 or less when none.
    using ReadAt = std::function<int(std::int64_t pos, std::uint8_t* buffer, int size)>;
    explicit OggPageChain(ReadAt read) : read_(std::move(read)) {}

    // After a seek: the next packet's page starts the chain afresh.
    void reset() { last_.reset(); }
    // The demuxer gave a packet that began on the page at `pos`: the number of
    // pages of the stream that went missing since the page of the packet
    // before it (pages between that the demuxer read whole are not missing).
    int missingBefore(std::int64_t pos);

private:
    std::optional<OggPage> readHeader(std::int64_t pos);
    bool wholeAndChecked(const OggPage& page);

    ReadAt read_;
    std::optional<OggPage> last_;  // the page of the packet before
};

}  // namespace engine::backend
