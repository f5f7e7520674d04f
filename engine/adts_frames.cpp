#include "engine/adts_frames.h"

#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace engine::backend {
namespace {

constexpr std::size_t kHeaderBytes = 7;
// Bytes searched for a frame after damage before the stream is given up: far
// more than damage leaves in a real file.
constexpr std::int64_t kMaxResyncBytes = std::int64_t{4} << 20;
constexpr int kScanBytes = 4096;

}  // namespace

std::optional<AdtsHeader> parseAdtsHeader(const std::uint8_t* h, std::size_t size) {
    // Sync word, layer 0.
    if (size < kHeaderBytes || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
    const int rateIndex = (h[2] >> 2) & 0x0F;
    if (rateIndex > 12) return std::nullopt;  // reserved
    const bool checksum = (h[1] & 0x01) == 0;
    const int bytes = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (bytes < static_cast<int>(kHeaderBytes) + (checksum ? 2 : 0)) return std::nullopt;
    return AdtsHeader{bytes, 1024 * ((h[6] & 0x03) + 1), rateIndex};
}

std::optional<AdtsHeader> AdtsReader::headerAt(std::int64_t pos, int& error) {
    std::uint8_t h[kHeaderBytes];
    error = 0;
    if (avio_seek(io_, pos, SEEK_SET) < 0) {
        error = AVERROR_EOF;
        return std::nullopt;
    }
    const int got = avio_read(io_, h, sizeof h);
    if (got < static_cast<int>(sizeof h)) {
        error = got < 0 && got != AVERROR_EOF ? got : AVERROR_EOF;
        return std::nullopt;
    }
    auto header = parseAdtsHeader(h, sizeof h);
    if (header && rateIndex_ && header->rateIndex != *rateIndex_) return std::nullopt;
    return header;
}

bool AdtsReader::confirmed(std::int64_t pos, const AdtsHeader& header, int& error) {
    int nextError = 0;
    if (headerAt(pos + header.bytes, nextError) || nextError == AVERROR_EOF) return true;
    error = nextError;
    return false;
}

std::int64_t AdtsReader::resync(std::int64_t from, std::int64_t before, int& error) {
    std::vector<std::uint8_t> chunk(kScanBytes + 1);
    for (std::int64_t at = from; at < before; at += kScanBytes) {
        if (avio_seek(io_, at, SEEK_SET) < 0) break;
        const int got = avio_read(io_, chunk.data(), static_cast<int>(chunk.size()));
        if (got < 0 && got != AVERROR_EOF) {
            error = got;
            return -1;
        }
        for (int i = 0; i + 1 < got && i < kScanBytes && at + i < before; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (chunk[k] != 0xFF || (chunk[k + 1] & 0xF6) != 0xF0) continue;
            const std::int64_t pos = at + i;
            int headerError = 0;
            const auto header = headerAt(pos, headerError);
            if (header && confirmed(pos, *header, error)) return pos;
            if (error < 0) return -1;
        }
        if (got < kScanBytes) {
            error = AVERROR_EOF;
            break;
        }
    }
    return -1;
}

int AdtsReader::read(AVPacket& packet, int rate, AVRational timeBase) {
    int error = 0;
    std::optional<AdtsHeader> header = headerAt(next_, error);
    if (!header) {
        // No frame here: the next one whose header the one after it follows.
        if (error < 0) return error;
        // Nothing like a frame in kMaxResyncBytes is not a file to go on with.
        const std::int64_t at = resync(next_ + 1, next_ + kMaxResyncBytes, error);
        if (at < 0) return error < 0 ? error : AVERROR_INVALIDDATA;
        next_ = at;
        header = headerAt(next_, error);
        if (!header) return error < 0 ? error : AVERROR_EOF;
    }
    if (!rateIndex_) rateIndex_ = header->rateIndex;
    // A frame cut short ends where the next whole frame begins: it goes as
    // far as that (it will not decode), and the next frame is read whole.
    int bytes = header->bytes;
    if (!confirmed(next_, *header, error)) {
        if (error < 0) return error;
        const std::int64_t at = resync(next_ + 1, next_ + header->bytes, error);
        if (error < 0 && error != AVERROR_EOF) return error;
        if (at > next_) bytes = static_cast<int>(at - next_);
    }
    if (av_new_packet(&packet, bytes) < 0) return AVERROR(ENOMEM);
    if (avio_seek(io_, next_, SEEK_SET) < 0) {
        av_packet_unref(&packet);
        return AVERROR_EOF;
    }
    const int got = avio_read(io_, packet.data, bytes);
    if (got <= 0) {
        av_packet_unref(&packet);
        return got < 0 && got != AVERROR_EOF ? got : AVERROR_EOF;
    }
    av_shrink_packet(&packet, got);  // a frame cut short by the end of the file
    packet.pos = next_;
    packet.pts = packet.dts = AV_NOPTS_VALUE;
    packet.duration = av_rescale_q(header->samples, AVRational{1, rate}, timeBase);
    next_ += bytes;
    return 0;
}

}  // namespace engine::backend
