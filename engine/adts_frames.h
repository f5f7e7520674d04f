#pragma once
// ADTS (AAC without a container), read frame by frame as the file holds it.
//
// FFmpeg's ADTS demuxer hands its bytes to a parser that splits them again;
// after damage the parser keeps a part of the damage and splits good frames
// wrongly for a while, and without its parser the demuxer takes any two bytes
// that look like a frame's start for one, losing half a second to a cut
// frame. Either way, where reading began decides what decodes after damage,
// so a seek would not decode what decoding from the start does. This reader
// takes a frame where its header is followed by the next frame's, and after
// damage looks for such a frame: from any frame it reads what reading from
// the start reads. A frame cut short ends where the next whole one begins.

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/rational.h>
}

struct AVPacket;

namespace engine::backend {

struct AdtsHeader {
    int bytes = 0;       // of the whole frame, header included
    int samples = 0;     // per channel: 1024 for each raw data block
    int rateIndex = 0;   // sampling frequency index
};

// The header at data[0]; nullopt where no frame can start.
std::optional<AdtsHeader> parseAdtsHeader(const std::uint8_t* data, std::size_t size);

class AdtsReader {
public:
    // Reads from `io` (not owned), starting at the frame at byte `start`.
    AdtsReader(AVIOContext* io, std::int64_t start) : io_(io), next_(start) {}

    // The next frame as a packet (its byte as pos, its samples as duration at
    // `rate`, in `timeBase`): 0, AVERROR_EOF at the end, AVERROR_INVALIDDATA
    // where no frame follows for megabytes, or the reading's error.
    int read(AVPacket& packet, int rate, AVRational timeBase);
    // The next read begins at the frame at byte `pos`.
    void seek(std::int64_t pos) { next_ = pos; }

private:
    // The first byte from `from` on, before `before`, where a frame starts
    // whose header the next frame's header follows (or the end); -1 for none
    // (`error` AVERROR_EOF when the file ended first).
    std::int64_t resync(std::int64_t from, std::int64_t before, int& error);
    // Whether the header at pos is followed by another frame's header (or the end).
    bool confirmed(std::int64_t pos, const AdtsHeader& header, int& error);
    std::optional<AdtsHeader> headerAt(std::int64_t pos, int& error);

    AVIOContext* io_;
    std::int64_t next_;
    std::optional<int> rateIndex_;  // the stream's, from its first frame
};

}  // namespace engine::backend
