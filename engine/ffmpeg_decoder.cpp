// Decoder over libavformat, libavcodec and libswresample.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numeric>

#include <filesystem>

#include "engine/backend.h"
#include "engine/ffmpeg_handles.h"
#include "engine/ffmpeg_input.h"
#include "engine/mp3_frames.h"
#include "engine/ogg_pages.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace engine::backend {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Input samples decoded and dropped before a seek's target: every codec's
// overlap needs what comes before a sample to give it as a decoding from the
// start does. (MP3 chooses its own, see prerollSamples.)
constexpr std::int64_t kSeekPrerollSamples = 4 * 1152;
// An MP3 seek's first guess never starts more frames back than this; where
// the bit reservoir needs more, the frames read say so (coverBitReservoir).
constexpr std::int64_t kMaxMp3PrerollFrames = 64;
// Times a seek starts its decoding further back before it starts from the
// beginning of the stream, which always gives the very samples.
constexpr int kMaxRestarts = 6;
// Packets the codec cannot decode in a row before the stream is given up: far
// more than the damage a real file has (minutes of audio), few enough that a
// stream of nothing but garbage ends at once.
constexpr int kMaxFailuresInARow = 10000;
// Opus predicts each frame's band energies from the frame before: a decoder
// started afresh is off by a part that halves about every 20 ms (still about
// 5% after 80 ms), and gives the very samples of one that decoded from the
// start only after some 0.6 s.
constexpr double kOpusPrerollSeconds = 0.6;
// How far (in input samples, per 44100 Hz of input) the resampler's filter
// reaches from a sample: a resampler started this far before an output frame
// gives it exactly as one started at the beginning.
constexpr std::int64_t kResamplerReachSamples = 64;
constexpr AVRational kOutputTimeBase{1, kOutputRate};

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int readSource(void* opaque, std::uint8_t* buffer, int size) {
    int n = static_cast<ByteSource*>(opaque)->read(buffer, size);
    if (n > 0) return n;
    return n == 0 ? AVERROR_EOF : AVERROR_EXIT;
}

// A tag header as libavformat recognises one: "ID3", a version, flags and a
// syncsafe size.
bool isId3Header(const std::uint8_t* h) {
    return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
           ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

// The bytes of the ID3v2 tags the source starts with, one after another.
// libavformat would read them whole, pictures included, and keep the
// pictures while the stream is open; decoding needs none of it, so the open
// skips them unread (a tag of hundreds of MB costs nothing).
std::int64_t leadingTagBytes(ByteSource& source) {
    constexpr int kMaxTags = 64;
    std::int64_t offset = 0;
    for (int i = 0; i < kMaxTags; ++i) {
        std::uint8_t h[10];
        int got = 0;
        if (source.seek(offset, SEEK_SET) != offset) break;
        while (got < 10) {
            int n = source.read(h + got, 10 - got);
            if (n <= 0) break;
            got += n;
        }
        if (got < 10 || !isId3Header(h)) break;
        const std::int64_t size = (std::int64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        const bool footer = (h[5] & 0x10) != 0;
        offset += 10 + size + (footer ? 10 : 0);
    }
    source.seek(0, SEEK_SET);
    return offset;
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size();
    return source->seek(offset, whence & ~AVSEEK_FORCE);
}

// Sample positions: input samples count at the stream's own rate from its first
// decoded sample (0); output frames at kOutputRate from the same point. The
// output is the resampling of the whole stream, so a seek to output frame n
// continues with exactly the frame n that playing from the start gives.
class FfmpegDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create(OpenedInput input) {
        AVFormatContext* fmt = input.format.get();
        int rc = avformat_find_stream_info(fmt, nullptr);
        if (rc < 0) return Error{ErrorCode::kFormat, "stream info: " + avError(rc)};
        const AVCodec* codec = nullptr;
        int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index < 0 || !codec) return Error{ErrorCode::kFormat, "no audio stream"};
        readOnly(fmt, index);
        auto ctx = openCodec(fmt->streams[index], codec);
        if (!ctx) return ctx.error();
        ff::FramePtr frame(av_frame_alloc());
        ff::PacketPtr packet(av_packet_alloc());
        if (!frame || !packet) return Error{ErrorCode::kMemory, "frame"};
        return std::unique_ptr<Decoder>(
            new FfmpegDecoder(std::move(input), ctx.take(), std::move(frame), std::move(packet), index));
    }

    static Result<ff::CodecPtr> openCodec(const AVStream* stream, const AVCodec* codec) {
        ff::CodecPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx) return Error{ErrorCode::kMemory, "codec context"};
        int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
        if (rc < 0) return Error{ErrorCode::kCodec, "codec parameters: " + avError(rc)};
        ctx->pkt_timebase = stream->time_base;
        if ((rc = avcodec_open2(ctx.get(), codec, nullptr)) < 0)
            return Error{ErrorCode::kCodec, "open codec: " + avError(rc)};
        return ctx;
    }

    bool decodeNext(std::vector<float>& out) override {
        std::size_t before = out.size();
        bool more = decodeNextRaw(out);
        if (limit_ >= 0) limitToLength(out, before);
        return more;
    }

    bool decodeNextRaw(std::vector<float>& out) {
        if (drained_) return false;
        if (framePending_) return feedAndRelease(out);
        for (;;) {
            int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == 0) {
                failuresInARow_ = 0;
                if (unplaceable()) {
                    // Decoding starts again from further back, where a frame with a time comes first.
                    av_frame_unref(frame_.get());
                    if (!restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++), rate_)) return false;
                    continue;
                }
                if (!placeFrame()) {
                    av_frame_unref(frame_.get());
                    return true;
                }
                return feedAndRelease(out);
            }
            if (rc == AVERROR_EOF) {
                flushResampler(out);
                drained_ = true;
                return !out.empty();
            }
            if (rc != AVERROR(EAGAIN)) {
                if (!passDamage(rc)) return false;
                continue;
            }
            if (inputEnded_) {
                // The decoder wants input after the flush packet: treat as the end.
                drained_ = true;
                return false;
            }
            rc = nextPacket();
            if (rc == AVERROR_EXIT) return false;  // the source was closed
            if (rc < 0) {
                inputEnded_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            const std::int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (!haveFirstPacket_) {
                haveFirstPacket_ = true;
                firstPacketPos_ = packet_->pos;
                firstPacketPts_ = pts;
            } else if (restarting_ && pts == firstPacketPts_ && packet_->pos == firstPacketPos_ && !freshCodec()) {
                return false;
            }
            restarting_ = false;
            if (isMp3()) noteMp3Frame(*packet_);
            rc = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (rc < 0 && !passDamage(rc)) return false;
        }
    }

    bool seekToFrame(std::int64_t frame) override {
        if (frame < 0) frame = 0;
        if (!haveStartPts_) {
            std::vector<float> first;  // learns where position 0 lies
            decodeNextRaw(first);
            haveStartPts_ = true;
        }
        const int rate = rate_ > 0 ? rate_ : codec_->sample_rate;
        if (rate <= 0) return false;
        // A fresh resampler starts on an input sample that falls exactly on an
        // output frame, far enough before the target for its filter to have
        // all it reaches; the frames between are made and dropped.
        const std::int64_t common = std::gcd<std::int64_t>(rate, kOutputRate);
        const std::int64_t inStep = rate / common;
        const std::int64_t outStep = kOutputRate / common;
        const std::int64_t reach = rate == kOutputRate ? 0 : kResamplerReachSamples * (1 + (rate - 1) / kOutputRate);
        const std::int64_t inTarget = av_rescale_rnd(frame, rate, kOutputRate, AV_ROUND_DOWN);
        const std::int64_t steps = std::max<std::int64_t>(0, inTarget - reach) / inStep;
        restarts_ = 0;
        if (!restartAt(steps * inStep - prerollSamples(rate), rate)) return false;
        if (isMp3() && !coverBitReservoir(steps * inStep, rate)) return false;
        feedFrom_ = steps * inStep;
        nextFrame_ = steps * outStep;
        discardUntil_ = frame;
        held_.clear();
        return true;
    }

    std::int64_t lengthFrames() const override { return length_; }

private:
    // Only the chosen stream's packets are read.
    static void readOnly(AVFormatContext* fmt, int index) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;
    }

    std::int64_t prerollSamples(int rate) const {
        if (codec_->codec_id == AV_CODEC_ID_OPUS)
            return std::max(kSeekPrerollSamples, static_cast<std::int64_t>(kOpusPrerollSeconds * rate));
        // MP3: the frames the output depends on, and before them enough to
        // hold the longest reach into the reservoir at the smallest frame seen.
        if (isMp3() && mp3Frame_) {
            const Mp3Frame& f = *mp3Frame_;
            const std::int64_t frames = f.overlapFrames + (f.maxReservoirBytes + f.dataBytes - 1) / std::max(1, f.dataBytes);
            return std::int64_t{f.samples} * std::min(kMaxMp3PrerollFrames, frames);
        }
        return kSeekPrerollSamples;
    }

    bool isMp3() const { return codec_->codec_id == AV_CODEC_ID_MP3; }

    // Keeps the smallest MP3 frame seen (by what it adds to the reservoir).
    void noteMp3Frame(const AVPacket& packet) {
        auto frame = parseMp3Frame(packet.data, static_cast<std::size_t>(packet.size));
        if (frame && (!mp3Frame_ || frame->dataBytes < mp3Frame_->dataBytes)) mp3Frame_ = frame;
    }

    // Input sample where an MP3 packet's samples start (its frame carries the packet's time).
    std::int64_t packetPosition(std::int64_t pts) const {
        return av_rescale_q(pts - startPts_, format_->streams[streamIndex_]->time_base, AVRational{1, rate_});
    }

    // Puts the demuxer at or before input sample `sample` (negative: the
    // start) and the codec afresh, with nothing read ahead.
    bool restartAt(std::int64_t sample, int rate) {
        pending_.clear();
        if (framePending_) av_frame_unref(frame_.get());
        framePending_ = false;
        if (!seekDemuxer(sample, rate)) return false;
        avcodec_flush_buffers(codec_.get());
        restarting_ = true;
        swr_.reset();
        silence_ = 0;
        inputEnded_ = false;
        drained_ = false;
        syncToPts_ = true;
        restartFrom_ = sample;
        return true;
    }

    // After a seek, a frame that comes without a time cannot be placed (WMA's
    // last frame comes out of the flush without one) unless the stream has
    // none at all; decoding that starts from the beginning needs none.
    bool unplaceable() const {
        return syncToPts_ && timed_ && restartFrom_ >= 0 && restarts_ < kMaxRestarts &&
               frame_->best_effort_timestamp == AV_NOPTS_VALUE;
    }

    // An MP3 frame takes its main data from up to 511 bytes back, out of the
    // frames before it (the bit reservoir); after a seek the decoder has none
    // and gives silence where a frame's data is missing, and the frames after
    // such a frame still carry its part (the transform's overlap). The frames
    // where the demuxer landed are read ahead until the first whose main data
    // they hold whole: from its overlap on, the output is the decoding from the
    // start. Where that comes after `from`, decoding starts further back.
    bool coverBitReservoir(std::int64_t from, int rate) {
        for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
            const std::int64_t shortBy = reservoirShortfall(from);
            if (shortBy < 0) return false;
            if (shortBy == 0) return true;
            if (!restartAt(restartFrom_ - shortBy, rate)) return false;
        }
        return restartAt(-1, rate);  // the beginning
    }

    // Reads packets into pending_ until it is known whether the output is
    // exact from input sample `from` on: 0 when it is, else how many samples
    // earlier decoding should at least start (-1: the source was closed).
    std::int64_t reservoirShortfall(std::int64_t from) {
        std::int64_t landed = AV_NOPTS_VALUE;
        std::int64_t reservoir = 0;  // bytes of the frames read, for the frames after them
        for (;;) {
            ff::PacketPtr packet(av_packet_alloc());
            if (!packet) return -1;
            const int rc = av_read_frame(format_.get(), packet.get());
            if (rc == AVERROR_EXIT) return -1;
            if (rc < 0) return 0;  // the end: nothing after to be had
            if (packet->stream_index != streamIndex_) continue;
            const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const auto frame = parseMp3Frame(packet->data, static_cast<std::size_t>(packet->size));
            const bool first = pts == firstPacketPts_ && packet->pos == firstPacketPos_;
            pending_.push_back(std::move(packet));
            if (first) return 0;  // decoding from the start is the reference itself
            if (pts == AV_NOPTS_VALUE || !frame) continue;
            const std::int64_t at = packetPosition(pts);
            if (landed == AV_NOPTS_VALUE) landed = at;
            if (frame->mainDataBegin <= reservoir) {
                const std::int64_t exactFrom = at + std::int64_t{frame->overlapFrames} * frame->samples;
                return exactFrom <= from ? 0 : exactFrom - from + (at - landed);
            }
            reservoir += frame->dataBytes;
            // Even the next frame would come too late.
            const std::int64_t soonest = at + std::int64_t{frame->overlapFrames + 1} * frame->samples;
            if (soonest > from) return soonest - from + (at - landed) + frame->samples;
        }
    }

    // The next packet of the chosen stream, those a seek read ahead first.
    int nextPacket() {
        if (!pending_.empty()) {
            av_packet_move_ref(packet_.get(), pending_.front().get());
            pending_.pop_front();
            return 0;
        }
        for (;;) {
            const int rc = av_read_frame(format_.get(), packet_.get());
            if (rc < 0 || packet_->stream_index == streamIndex_) return rc;
            av_packet_unref(packet_.get());
        }
    }

    // A packet the codec cannot decode (a damaged frame) is passed over, as
    // FFmpeg's own tools do, and the frames after it keep their times (see
    // keepTime). Only a run of failures no real file has ends the stream.
    bool passDamage(int rc) {
        if (rc == AVERROR(ENOMEM)) return false;
        if (++failuresInARow_ <= kMaxFailuresInARow) return true;
        std::fprintf(stderr, "kelvo: decoding gave up after %d undecodable packets in a row (%s)\n",
                     kMaxFailuresInARow, avError(rc).c_str());
        return false;
    }

    // Decoding that starts again from the stream's first packet starts with a
    // decoder as new as the first time, so that it gives the very same samples
    // (AAC draws its noise bands from a generator that a flush does not reset).
    bool freshCodec() {
        auto ctx = openCodec(format_->streams[streamIndex_], codec_->codec);
        if (!ctx) return false;
        codec_ = ctx.take();
        return true;
    }

    bool isOgg() const { return std::strcmp(format_->iformat->name, "ogg") == 0; }

    // Puts the demuxer at or before input sample `sample` (negative: the start).
    bool seekDemuxer(std::int64_t sample, int rate) {
        const AVRational timeBase = format_->streams[streamIndex_]->time_base;
        const std::int64_t target = av_rescale_q(sample, AVRational{1, rate}, timeBase) + startPts_;
        const std::int64_t first = firstPacketPts_;
        const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, timeBase);
        // Some targets are refused where an earlier one is not (FLAC's last
        // packets, once the demuxer has read them): each retry goes back further.
        std::int64_t back = 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::int64_t ts = target - back;
            if (first != AV_NOPTS_VALUE) ts = std::max(ts, first);
            if (av_seek_frame(format_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
                av_seek_frame(format_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0)
                return !isOgg() || leaveLastOggPage();
            if (first != AV_NOPTS_VALUE && ts <= first) break;
            back = back == 0 ? second : back * 4;
        }
        // A demuxer opened afresh starts at the beginning.
        return reopenDemuxer();
    }

    // FFmpeg's Ogg demuxer times the packets of the first page it reads after
    // a seek from that page's end minus their lengths, except on a stream's
    // last page: a seek straight onto that page gets made-up times, off by up
    // to the page's length. (Whether a seek lands there depends on what the
    // demuxer has read: all of the file, when it looked for the size of a
    // picture it cannot decode.) Decoding then starts from the page before
    // instead, or from the beginning when the last page is the first.
    bool leaveLastOggPage() {
        AVIOContext* io = io_.get();
        const std::int64_t here = avio_tell(io);
        if (firstPacketPos_ < 0 || here < firstPacketPos_) return true;
        std::uint8_t head[27 + 255];
        if (!oggSerial_) {
            if (avio_seek(io, firstPacketPos_, SEEK_SET) < 0) return false;
            int got = avio_read(io, head, sizeof head);
            auto first = got > 0 ? parseOggPage(head, static_cast<std::size_t>(got), 0, firstPacketPos_) : std::nullopt;
            if (!first) return avio_seek(io, here, SEEK_SET) >= 0;
            oggSerial_ = first->serial;
        }
        if (avio_seek(io, here, SEEK_SET) < 0) return false;
        int got = avio_read(io, head, sizeof head);
        auto landed = got > 0 ? parseOggPage(head, static_cast<std::size_t>(got), 0, here) : std::nullopt;
        if (!landed || !landed->last || landed->serial != *oggSerial_) return avio_seek(io, here, SEEK_SET) >= 0;
        const std::int64_t from = std::max(firstPacketPos_, here - 2 * kMaxOggPageBytes);
        std::vector<std::uint8_t> window(static_cast<std::size_t>(here - from));
        if (avio_seek(io, from, SEEK_SET) < 0) return false;
        if (avio_read(io, window.data(), static_cast<int>(window.size())) == static_cast<int>(window.size())) {
            auto before = oggPageBefore(window.data(), window.size(), from, here, *oggSerial_);
            if (before && before->pos > firstPacketPos_)
                return av_seek_frame(format_.get(), streamIndex_, before->pos, AVSEEK_FLAG_BYTE) >= 0;
        }
        return reopenDemuxer();
    }

    // A demuxer opened afresh over the same bytes starts at the beginning and
    // labels the packets as on the first reading. It only reads the headers:
    // the codec keeps its setup, and gathering the stream information again
    // could read far ahead (to the end, for a picture FFmpeg cannot decode).
    bool reopenDemuxer() {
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
        if (streamIndex_ >= static_cast<int>(raw->nb_streams) ||
            raw->streams[streamIndex_]->codecpar->codec_id != codec_->codec_id)
            return false;
        readOnly(raw, streamIndex_);
        // The old context leaves the shared I/O context open (custom I/O).
        format_ = std::move(fresh);
        return true;
    }

    FfmpegDecoder(OpenedInput input, ff::CodecPtr codec, ff::FramePtr frame, ff::PacketPtr packet, int index)
        : source_(std::move(input.source)),
          io_(std::move(input.io)),
          format_(std::move(input.format)),
          codec_(std::move(codec)),
          frame_(std::move(frame)),
          packet_(std::move(packet)),
          streamIndex_(index) {
        AVStream* stream = format_->streams[index];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            length_ = av_rescale_q(stream->duration, stream->time_base, kOutputTimeBase);
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            length_ = av_rescale_q(format_->duration, AV_TIME_BASE_Q, kOutputTimeBase);
        if (format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) limit_ = length_;
    }

    bool ensureResampler() {
        AVFrame* f = frame_.get();
        AVChannelLayout inLayout{};  // av_channel_layout_copy releases its target first
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels
                                                                              : codec_->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0)
            return false;
        bool same = swr_ && swrFormat_ == f->format && swrRate_ == f->sample_rate &&
                    av_channel_layout_compare(&swrLayout_, &inLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&inLayout);
            return true;
        }
        AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, kOutputRate, &inLayout,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        ff::SwrPtr swr(raw);
        if (rc < 0 || swr_init(swr.get()) < 0) {
            av_channel_layout_uninit(&inLayout);
            return false;
        }
        swr_ = std::move(swr);
        swrFormat_ = f->format;
        swrRate_ = f->sample_rate;
        av_channel_layout_uninit(&swrLayout_);
        swrLayout_ = inLayout;
        return true;
    }

    // Input sample of a decoded frame's pts.
    std::int64_t positionOf(std::int64_t pts) const {
        const AVRational timeBase = format_->streams[streamIndex_]->time_base;
        std::int64_t sample = av_rescale_q(pts - startPts_, timeBase, AVRational{1, rate_});
        // A clock coarser than a sample (ASF counts milliseconds) cannot place
        // a frame exactly, but frames lie on the grid of the codec's frame
        // length, which the clock is always well within half a step of.
        const double tick = static_cast<double>(rate_) * timeBase.num / timeBase.den;
        if (tick > 1 && static_cast<double>(frameGrid_) > 4 * tick)
            sample = std::llround(static_cast<double>(sample) / static_cast<double>(frameGrid_)) * frameGrid_;
        return sample;
    }

    // The first frame after the open or a seek fixes where its samples lie.
    void syncToFrame() {
        AVFrame* f = frame_.get();
        syncToPts_ = false;
        rate_ = f->sample_rate;
        const std::int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            inNext_ = feedFrom_;
            return;
        }
        if (!haveStartPts_) {
            // Position 0 is the first decoded sample, however the codec labels it.
            startPts_ = pts;
            haveStartPts_ = true;
            timed_ = true;
        }
        inNext_ = positionOf(pts);
        // A frame that starts later than wanted (a seek landed past the point
        // asked) is preceded by silence, so that positions stay the file's
        // times however they were reached; past a second, numbering jumps.
        const std::int64_t gap = inNext_ - feedFrom_;
        if (gap >= rate_) {
            feedFrom_ = inNext_;
            nextFrame_ = av_rescale(inNext_, kOutputRate, rate_);
        } else if (gap > 0) {
            silence_ = gap;
        }
    }

    // Frames that went missing (a damaged packet passed over, a page lost)
    // leave a gap in the times: it is filled with silence, so that what comes
    // after plays at its own time and the length stays the file's. A time
    // past the file's end is taken for damage itself and not followed.
    void keepTime() {
        const std::int64_t pts = frame_->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return;
        const std::int64_t at = positionOf(pts);
        const std::int64_t latest =
            length_ > 0 ? av_rescale(length_, rate_, kOutputRate) + rate_ : inNext_ + 60 * std::int64_t{rate_};
        if (at - inNext_ < std::max(1, rate_ / 1000) || at > latest) return;
        const std::int64_t from = std::max(inNext_, feedFrom_);
        if (at > from) silence_ += at - from;
        inNext_ = at;
    }

    // Places frame_ in the stream's input samples; false when nothing of it is
    // to be resampled (it lies wholly before feedFrom_, or holds nothing).
    bool placeFrame() {
        AVFrame* f = frame_.get();
        if (f->sample_rate <= 0 || f->nb_samples <= 0) return false;
        frameGrid_ = std::gcd(frameGrid_, static_cast<std::int64_t>(f->nb_samples));
        if (syncToPts_) syncToFrame();
        else keepTime();
        frameStart_ = inNext_;
        inNext_ += f->nb_samples;
        return inNext_ > feedFrom_;
    }

    // Feeds the placed frame_ (see feed) and lets it go once all of it is in.
    bool feedAndRelease(std::vector<float>& out) {
        const bool ok = feed(out);
        if (!ok) framePending_ = false;
        if (!framePending_) av_frame_unref(frame_.get());
        return ok;
    }

    // Resamples the silence due before frame_, a step a call (a gap in the
    // times may be hours long: each call costs a second at most), then frame_
    // from input sample feedFrom_ on, and appends the output frames at or
    // after discardUntil_. framePending_ while silence is still due.
    bool feed(std::vector<float>& out) {
        AVFrame* f = frame_.get();
        if (!ensureResampler()) return false;
        const std::int64_t step = std::max(f->sample_rate, 1);
        if (silence_ > step) {
            silence_ -= step;
            framePending_ = true;
            return swr_inject_silence(swr_.get(), static_cast<int>(step)) >= 0 && resample(out, f->extended_data, 0);
        }
        framePending_ = false;
        if (silence_ > 0 && swr_inject_silence(swr_.get(), static_cast<int>(silence_)) < 0) return false;
        silence_ = 0;
        const std::int64_t start = frameStart_;
        const int skip = static_cast<int>(std::max<std::int64_t>(0, feedFrom_ - start));
        const int count = f->nb_samples - skip;
        const int channels = f->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) != 0;
        std::vector<const std::uint8_t*> in(planar ? static_cast<std::size_t>(channels) : 1);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = f->extended_data[i] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
        return resample(out, in.data(), count);
    }

    // Runs count input frames (none: the resampler's rest at the end) through
    // the resampler and appends what lies at or after discardUntil_.
    bool resample(std::vector<float>& out, const std::uint8_t* const* in, int count) {
        int capacity = swr_get_out_samples(swr_.get(), count);
        if (capacity <= 0) return true;
        std::size_t base = out.size();
        out.resize(base + static_cast<std::size_t>(capacity) * kOutputChannels);
        std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
        int got = swr_convert(swr_.get(), &dst, capacity, const_cast<const std::uint8_t**>(in), count);
        if (got < 0) {
            out.resize(base);
            return false;
        }
        out.resize(base + static_cast<std::size_t>(got) * kOutputChannels);
        dropBeforeTarget(out, base, got);
        return true;
    }

    void flushResampler(std::vector<float>& out) {
        if (swr_) resample(out, nullptr, 0);
    }

    // Codecs pad their last frame (WMA by up to a frame of 2048 samples): frames
    // past a length the container states exactly are held back and dropped at
    // the end. More than a second of them means the stated length was wrong,
    // and they are played after all.
    void limitToLength(std::vector<float>& out, std::size_t before) {
        std::int64_t chunk = static_cast<std::int64_t>(out.size() - before) / kOutputChannels;
        std::int64_t start = nextFrame_ - chunk;
        if (nextFrame_ <= limit_) return;
        std::int64_t keep = std::clamp<std::int64_t>(limit_ - start, 0, chunk);
        auto cut = out.begin() + static_cast<std::ptrdiff_t>(before + keep * kOutputChannels);
        held_.insert(held_.end(), cut, out.end());
        out.erase(cut, out.end());
        if (static_cast<std::int64_t>(held_.size()) > std::int64_t{kOutputRate} * kOutputChannels) {
            out.insert(out.end(), held_.begin(), held_.end());
            held_.clear();
            limit_ = -1;
        }
    }

    void dropBeforeTarget(std::vector<float>& out, std::size_t base, int got) {
        std::int64_t start = nextFrame_;
        nextFrame_ += got;
        if (start >= discardUntil_) return;
        std::int64_t drop = std::min<std::int64_t>(discardUntil_ - start, got);
        auto first = out.begin() + static_cast<std::ptrdiff_t>(base);
        out.erase(first, first + static_cast<std::ptrdiff_t>(drop * kOutputChannels));
    }

    // Destroyed in reverse order: the format context goes before its I/O context and source.
    std::shared_ptr<ByteSource> source_;
    ff::IoPtr io_;
    ff::FormatPtr format_;
    ff::CodecPtr codec_;
    ff::FramePtr frame_;
    ff::PacketPtr packet_;
    ff::SwrPtr swr_;
    AVChannelLayout swrLayout_{};
    int swrFormat_ = -1;
    int swrRate_ = 0;
    int streamIndex_ = -1;
    std::int64_t startPts_ = 0;  // pts of input sample 0, in the stream's time base
    // The stream's first packet: where the demuxer starts (pos in bytes, -1 unknown).
    std::int64_t firstPacketPts_ = AV_NOPTS_VALUE;
    std::int64_t firstPacketPos_ = -1;
    bool haveFirstPacket_ = false;
    bool restarting_ = false;  // a seek was made and no packet read since
    std::deque<ff::PacketPtr> pending_;           // read ahead by a seek, decoded first
    std::int64_t restartFrom_ = -1;               // input sample the demuxer was last put before
    int restarts_ = 0;                            // further back since the seek
    std::optional<Mp3Frame> mp3Frame_;            // the smallest seen
    int failuresInARow_ = 0;
    std::optional<std::uint32_t> oggSerial_;
    std::int64_t length_ = -1;
    std::int64_t limit_ = -1;        // exact length from the container, -1 when none
    std::vector<float> held_;        // decoded frames past limit_
    int rate_ = 0;                   // input samples per second, from the last synchronised frame
    std::int64_t frameGrid_ = 0;     // greatest common divisor of the decoded frames' lengths
    std::int64_t inNext_ = 0;        // input sample of the next decoded sample
    std::int64_t feedFrom_ = 0;      // input samples before this are not resampled (where the resampler starts)
    std::int64_t silence_ = 0;       // input samples of silence due before the next frame
    std::int64_t frameStart_ = 0;    // input sample of frame_'s first sample
    bool framePending_ = false;      // frame_ waits behind silence still due
    std::int64_t nextFrame_ = 0;     // output frame of the resampler's next output
    std::int64_t discardUntil_ = 0;  // output frames before this are dropped (seek target)
    bool syncToPts_ = true;
    bool haveStartPts_ = false;
    bool timed_ = false;  // the first frame had a time
    bool inputEnded_ = false;
    bool drained_ = false;

public:
    ~FfmpegDecoder() override { av_channel_layout_uninit(&swrLayout_); }
};

Result<std::unique_ptr<Decoder>> openFromSource(std::shared_ptr<ByteSource> source, const std::string& formats,
                                                const std::string& nameHint, bool seekable) {
    auto input = openInputOver(std::move(source), formats, nameHint, seekable);
    if (!input) return input.error();
    AVIOContext* io = input.value().io.get();
    auto decoder = FfmpegDecoder::create(input.take());
    // Seeking is allowed from now on; reads past the downloaded part wait for it.
    if (decoder) io->seekable = AVIO_SEEKABLE_NORMAL;
    return decoder;
}

}  // namespace

Result<OpenedInput> openInputOver(std::shared_ptr<ByteSource> source, const std::string& formats,
                                  const std::string& nameHint, bool seekable) {
    const std::int64_t tagBytes = leadingTagBytes(*source);
    if (source->seek(0, SEEK_SET) != 0) return Error{ErrorCode::kFileOpen, "rewind"};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return Error{ErrorCode::kMemory, "io buffer"};
    AVIOContext* rawIo = avio_alloc_context(buffer, kIoBufferBytes, 0, source.get(), readSource, nullptr, seekSource);
    if (!rawIo) {
        av_free(buffer);
        return Error{ErrorCode::kMemory, "io context"};
    }
    OpenedInput input{std::move(source), ff::IoPtr(rawIo), nullptr};
    rawIo->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Error{ErrorCode::kMemory, "format context"};
    raw->pb = rawIo;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // FFmpeg never reaches the network, a file or another protocol on its own.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    if (!formats.empty()) av_dict_set(&options, "format_whitelist", formats.c_str(), 0);
    if (tagBytes > 0) av_dict_set_int(&options, "skip_initial_bytes", tagBytes, 0);
    int rc = avformat_open_input(&raw, nameHint.c_str(), nullptr, &options);  // frees raw on failure
    std::unique_ptr<AVDictionary, ff::DictCloser> left(options);
    if (rc < 0) {
        ErrorCode code = rc == AVERROR_EXIT ? ErrorCode::kNoNet : ErrorCode::kFormat;
        return Error{code, "open " + nameHint + ": " + avError(rc)};
    }
    input.format = ff::FormatPtr(raw);
    return input;
}

std::string nameHintFor(const std::string& extension) {
    bool plain = !extension.empty() && extension.size() <= 8 &&
                 std::all_of(extension.begin(), extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    return plain ? "stream." + extension : "stream";
}

Result<OpenedInput> openFileInput(const std::string& path, const std::string& formats) {
    auto source = openFileSource(path);
    if (!source) return source.error();
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return openInputOver(source.take(), formats, nameHintFor(extension), true);
}

Result<std::unique_ptr<Decoder>> openFileDecoder(const std::string& path, const std::string& formats) {
    auto input = openFileInput(path, formats);
    if (!input) return input.error();
    return FfmpegDecoder::create(input.take());
}

Result<std::unique_ptr<Decoder>> openSourceDecoder(std::shared_ptr<ByteSource> source, const std::string& formats,
                                                   const std::string& extension) {
    // Only the extension is passed on, as a hint for probing; FFmpeg opens nothing by this name.
    std::string hint = nameHintFor(extension);
    auto first = openFromSource(source, formats, hint, false);
    if (first) return first;
    if (first.error().code == ErrorCode::kNoNet || first.error().code == ErrorCode::kFileOpen) return first;
    return openFromSource(source, formats, hint, true);
}

}  // namespace engine::backend
