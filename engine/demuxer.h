#pragma once
// The packets of one audio stream of a container, over libavformat: read in
// order (or ahead, for a look before decoding), and sought to a time or a
// byte. Used by the decoder on its stream's decode thread only.

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/adts_frames.h"
#include "engine/ffmpeg_input.h"

namespace engine::backend {

class Demuxer {
public:
    // `input` opened with its stream information found; `index` the stream to read.
    Demuxer(OpenedInput input, int index);

    const AVStream& stream() const { return *format_->streams[index_]; }
    const AVFormatContext& format() const { return *format_; }
    bool isOgg() const;

    // The next packet of the stream, those read ahead first: 0, or FFmpeg's
    // error (AVERROR_EOF at the end, AVERROR_EXIT when the source was closed).
    int read(AVPacket& packet);
    // Reads the next packet and keeps it for read(): nullptr at the end or on
    // an error (`rc` says which).
    const AVPacket* readAhead(int& rc);
    // Whether a packet is the stream's first: decoding from it is decoding
    // from the start.
    bool isFirst(const AVPacket& packet) const;

    // Puts the reading at or before `ts` (the stream's time base; at or before
    // the first packet's: the start), with nothing read ahead.
    bool seekTo(std::int64_t ts);
    // Puts the reading at byte `pos`, where a packet of the stream begins. (In
    // ADTS, at such a byte reading goes on as reading from the start did.)
    bool seekToByte(std::int64_t pos);
    // Up to size bytes of the source at pos, the reading left where it was:
    // the count read, 0 or less for none.
    int readAt(std::int64_t pos, std::uint8_t* buffer, int size);

private:
    void noteFirst(const AVPacket& packet);
    bool leaveLastOggPage();
    bool reopen();

    // Destroyed in reverse order: the format context goes before its I/O context and source.
    std::shared_ptr<ByteSource> source_;
    ff::IoPtr io_;
    ff::FormatPtr format_;
    int index_;
    std::deque<ff::PacketPtr> ahead_;  // read ahead, given out first
    // The stream's first packet: where the reading starts (pos in bytes, -1 unknown).
    std::int64_t firstPts_ = AV_NOPTS_VALUE;
    std::int64_t firstPos_ = -1;
    bool haveFirst_ = false;
    std::optional<std::uint32_t> oggSerial_;
    std::optional<AdtsReader> adts_;  // ADTS: read frame by frame (adts_frames.h)
};

}  // namespace engine::backend
