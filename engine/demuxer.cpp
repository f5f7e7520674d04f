#include "engine/demuxer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ogg_pages.h"

namespace engine::backend {
namespace {

// Only the chosen stream's packets are read.
void readOnly(AVFormatContext* fmt, int index) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;
}

std::int64_t timeOf(const AVPacket& packet) { return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts; }

}  // namespace

Demuxer::Demuxer(OpenedInput input, int index)
    : source_(std::move(input.source)), io_(std::move(input.io)), format_(std::move(input.format)), index_(index) {
    readOnly(format_.get(), index_);
    if (std::strcmp(format_->iformat->name, "aac") == 0) {
        // FFmpeg's first packet says where the frames begin (past any tags).
        ff::PacketPtr first(av_packet_alloc());
        if (first && av_read_frame(format_.get(), first.get()) >= 0 && first->pos >= 0)
            adts_.emplace(io_.get(), first->pos);
    }
}

bool Demuxer::isOgg() const { return std::strcmp(format_->iformat->name, "ogg") == 0; }

void Demuxer::noteFirst(const AVPacket& packet) {
    if (haveFirst_) return;
    haveFirst_ = true;
    firstPts_ = timeOf(packet);
    firstPos_ = packet.pos;
}

bool Demuxer::isFirst(const AVPacket& packet) const {
    return haveFirst_ && timeOf(packet) == firstPts_ && packet.pos == firstPos_;
}

int Demuxer::read(AVPacket& packet) {
    if (!ahead_.empty()) {
        av_packet_move_ref(&packet, ahead_.front().get());
        ahead_.pop_front();
        return 0;
    }
    if (adts_) {
        const int rc = adts_->read(packet, stream().codecpar->sample_rate, stream().time_base);
        if (rc < 0) return rc;
        packet.stream_index = index_;
        noteFirst(packet);
        return 0;
    }
    for (;;) {
        const int rc = av_read_frame(format_.get(), &packet);
        if (rc < 0) return rc;
        if (packet.stream_index == index_) {
            noteFirst(packet);
            return 0;
        }
        av_packet_unref(&packet);
    }
}

const AVPacket* Demuxer::readAhead(int& rc) {
    ff::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        rc = AVERROR(ENOMEM);
        return nullptr;
    }
    for (;;) {
        rc = av_read_frame(format_.get(), packet.get());
        if (rc < 0) return nullptr;
        if (packet->stream_index == index_) break;
        av_packet_unref(packet.get());
    }
    noteFirst(*packet);
    ahead_.push_back(std::move(packet));
    return ahead_.back().get();
}

bool Demuxer::seekTo(std::int64_t target) {
    ahead_.clear();
    if (adts_) {
        // Without times of its own, ADTS is sought by bytes (see the
        // decoder's index); asked for a time, reading starts at the start.
        adts_->seek(firstPos_);
        return true;
    }
    const AVRational timeBase = stream().time_base;
    const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
    // Some targets are refused where an earlier one is not (FLAC's last
    // packets, once the demuxer has read them): each retry goes back further.
    std::int64_t back = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::int64_t ts = target - back;
        if (firstPts_ != AV_NOPTS_VALUE) ts = std::max(ts, firstPts_);
        if (av_seek_frame(format_.get(), index_, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
            av_seek_frame(format_.get(), index_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0)
            return !isOgg() || leaveLastOggPage();
        if (firstPts_ != AV_NOPTS_VALUE && ts <= firstPts_) break;
        back = back == 0 ? second : back * 4;
    }
    // A demuxer opened afresh starts at the beginning.
    return reopen();
}

bool Demuxer::seekToByte(std::int64_t pos) {
    ahead_.clear();
    if (adts_) {
        adts_->seek(pos);
        return true;
    }
    return av_seek_frame(format_.get(), index_, pos, AVSEEK_FLAG_BYTE) >= 0;
}

int Demuxer::readAt(std::int64_t pos, std::uint8_t* buffer, int size) {
    AVIOContext* io = io_.get();
    const std::int64_t here = avio_tell(io);
    int got = -1;
    if (avio_seek(io, pos, SEEK_SET) >= 0) got = avio_read(io, buffer, size);
    if (avio_seek(io, here, SEEK_SET) < 0) return -1;
    return got;
}

// FFmpeg's Ogg demuxer times the packets of the first page it reads after
// a seek from that page's end minus their lengths, except on a stream's
// last page: a seek straight onto that page gets made-up times, off by up
// to the page's length. (Whether a seek lands there depends on what the
// demuxer has read: all of the file, when it looked for the size of a
// picture it cannot decode.) Decoding then starts from the page before
// instead, or from the beginning when the last page is the first.
bool Demuxer::leaveLastOggPage() {
    AVIOContext* io = io_.get();
    const std::int64_t here = avio_tell(io);
    if (firstPos_ < 0 || here < firstPos_) return true;
    std::uint8_t head[27 + 255];
    if (!oggSerial_) {
        int got = readAt(firstPos_, head, sizeof head);
        auto first = got > 0 ? parseOggPage(head, static_cast<std::size_t>(got), 0, firstPos_) : std::nullopt;
        if (!first) return true;
        oggSerial_ = first->serial;
    }
    int got = readAt(here, head, sizeof head);
    auto landed = got > 0 ? parseOggPage(head, static_cast<std::size_t>(got), 0, here) : std::nullopt;
    if (!landed || !landed->last || landed->serial != *oggSerial_) return true;
    const std::int64_t from = std::max(firstPos_, here - 2 * kMaxOggPageBytes);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(here - from));
    if (readAt(from, window.data(), static_cast<int>(window.size())) == static_cast<int>(window.size())) {
        auto before = oggPageBefore(window.data(), window.size(), from, here, *oggSerial_);
        if (before && before->pos > firstPos_) return seekToByte(before->pos);
    }
    return reopen();
}

// A demuxer opened afresh over the same bytes starts at the beginning and
// labels the packets as on the first reading. It only reads the headers:
// the codec keeps its setup, and gathering the stream information again
// could read far ahead (to the end, for a picture FFmpeg cannot decode).
bool Demuxer::reopen() {
    ahead_.clear();
    if (avio_seek(io_.get(), 0, SEEK_SET) != 0) return false;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return false;
    raw->pb = io_.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->skip_initial_bytes = format_->skip_initial_bytes;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int rc = avformat_open_input(&raw, "", format_->iformat, &options);  // frees raw on failure
    std::unique_ptr<AVDictionary, ff::DictCloser> left(options);
    if (rc < 0) return false;
    ff::FormatPtr fresh(raw);
    if (index_ >= static_cast<int>(raw->nb_streams) ||
        raw->streams[index_]->codecpar->codec_id != stream().codecpar->codec_id)
        return false;
    readOnly(raw, index_);
    // The old context leaves the shared I/O context open (custom I/O).
    format_ = std::move(fresh);
    return true;
}

}  // namespace engine::backend
