// Decoding: packets in, frames out to the clock, and what was lost (see
// ffmpeg_decoder.h).

#include "engine/ffmpeg_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/ffmpeg_input.h"

namespace engine::backend {
namespace {

// Packets the codec cannot decode in a row before the stream is given up: far
// more than the damage a real file has (minutes of audio), few enough that a
// stream of nothing but garbage ends at once.
constexpr int kMaxFailuresInARow = 10000;
// One tick per output frame, so rescaling a time to this base gives output frames.
constexpr AVRational kOutputTimeBase{1, kOutputRate};

// How far the times of a container's packets can be believed (frame_clock.h).
StampKind stampKindOf(const AVInputFormat& format) {
    // Matched by the demuxer's short name; any container not named here counts as exact.
    if (std::strcmp(format.name, "ogg") == 0) return StampKind::kPaged;
    if (std::strcmp(format.name, "mp3") == 0 || std::strcmp(format.name, "aac") == 0) return StampKind::kCounted;
    return StampKind::kExact;
}

// FFmpeg's "aac" demuxer is the one that reads raw ADTS streams.
bool isAdts(const AVFormatContext& format) { return std::strcmp(format.iformat->name, "aac") == 0; }

Result<std::unique_ptr<Decoder>> openFromSource(std::shared_ptr<ByteSource> source, const std::string& formats,
                                                const std::string& nameHint, bool seekable) {
    auto input = openInputOver(std::move(source), formats, nameHint, seekable);
    if (!input) return input.error();
    // Taken before the input moves into the decoder, which then owns the I/O context; it is used
    // below only when the decoder was made, so it still points at a live context.
    AVIOContext* io = input.value().io.get();
    auto decoder = FfmpegDecoder::create(input.take());
    // Seeking is allowed from now on; reads past the downloaded part wait for it.
    if (decoder) io->seekable = AVIO_SEEKABLE_NORMAL;
    return decoder;
}

}  // namespace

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
    // Network and open failures would only fail again; any other failure gets a second attempt
    // over the same source with seeking allowed from the start.
    if (first.error().code == ErrorCode::kNoNet || first.error().code == ErrorCode::kFileOpen) return first;
    return openFromSource(source, formats, hint, true);
}

Result<std::unique_ptr<Decoder>> FfmpegDecoder::create(OpenedInput input) {
    AVFormatContext* fmt = input.format.get();
    int rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) return Error{ErrorCode::kFormat, "stream info: " + avError(rc)};
    const AVCodec* codec = nullptr;
    // Picks the audio stream FFmpeg ranks best and gives the decoder for it in `codec`; a negative
    // index means no audio stream.
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return Error{ErrorCode::kFormat, "no audio stream"};
    auto ctx = openCodec(fmt->streams[index], codec);
    if (!ctx) return ctx.error();
    ff::FramePtr frame(av_frame_alloc());
    ff::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return Error{ErrorCode::kMemory, "frame"};
    return std::unique_ptr<Decoder>(
        new FfmpegDecoder(std::move(input), index, ctx.take(), std::move(frame), std::move(packet)));
}

Result<ff::CodecPtr> FfmpegDecoder::openCodec(const AVStream* stream, const AVCodec* codec) {
    ff::CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return Error{ErrorCode::kMemory, "codec context"};
    int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (rc < 0) return Error{ErrorCode::kCodec, "codec parameters: " + avError(rc)};
    // Lets the codec read packet times in the stream's own time base.
    ctx->pkt_timebase = stream->time_base;
    if ((rc = avcodec_open2(ctx.get(), codec, nullptr)) < 0)
        return Error{ErrorCode::kCodec, "open codec: " + avError(rc)};
    return ctx;
}

bool FfmpegDecoder::decodeNext(std::vector<float>& out) {
    std::size_t before = out.size();
    bool more = decodeNextRaw(out);
    // Only the samples appended after `before` are subject to the limit.
    if (limit_ >= 0) limitToLength(out, before);
    if (!more && drained_) return reachedEnd();
    return more;
}

FfmpegDecoder::FfmpegDecoder(OpenedInput input, int index, ff::CodecPtr codec, ff::FramePtr frame, ff::PacketPtr packet)
    : demuxer_(std::move(input), index),
      codec_(std::move(codec)),
      frame_(std::move(frame)),
      packet_(std::move(packet)),
      kind_(stampKindOf(*demuxer_.format().iformat)) {
    const AVStream& stream = demuxer_.stream();
    const AVFormatContext& format = demuxer_.format();
    // Prefers the stream's own duration and falls back to the container's (in microseconds):
    // 10,000,000 µs gives 441,000 output frames.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        length_ = av_rescale_q(stream.duration, stream.time_base, kOutputTimeBase);
    else if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        length_ = av_rescale_q(format.duration, AV_TIME_BASE_Q, kOutputTimeBase);
    // A length guessed from the bitrate may be wrong, so it does not cut decoding short.
    if (format.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) limit_ = length_;
    if (kind_ == StampKind::kPaged)
        pageChain_.emplace([this](std::int64_t pos, std::uint8_t* buffer, int size) {
            return demuxer_.readAt(pos, buffer, size);
        });
    // ADTS gets an index from sample counts to byte positions, counted from sample 0.
    if (isAdts(format) && codec_->sample_rate > 0) {
        index_.emplace(codec_->sample_rate);
        packetSample_ = 0;
    }
}

bool FfmpegDecoder::decodeNextRaw(std::vector<float>& out) {
    for (;;) {
        // The order matters: frames already placed go out first, and only then is the codec asked
        // for more.
        if (!ready_.empty()) return feedReady(out);
        if (drained_) return false;
        if (ended_) return finish(out);
        const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
        if (rc == 0) {
            failuresInARow_ = 0;
            if (!takeFrame()) return false;
            continue;
        }
        if (rc == AVERROR_EOF) {
            ended_ = true;
            continue;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A decode error drops what is left of the current packet before the damage is
            // counted.
            loseRestOfPacket();
            if (!passDamage(rc)) return false;
            continue;
        }
        // The decoder wants input after the flush packet: the end.
        if (inputEnded_) {
            ended_ = true;
            continue;
        }
        if (!sendNextPacket()) return false;
    }
}

bool FfmpegDecoder::sendNextPacket() {
    int rc = demuxer_.read(*packet_);
    if (rc == AVERROR_EXIT) return false;  // the source was closed
    if (rc < 0) {
        // Only a real read error is kept, for the report at the end; either way a null packet
        // flushes the codec so it gives up its buffered frames.
        if (rc != AVERROR_EOF) readError_ = rc;
        inputEnded_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        return true;
    }
    // Once a restart reaches the stream's first packet, decoding begins on a new codec context;
    // restarting_ is cleared after the first packet either way.
    if (restarting_ && demuxer_.isFirst(*packet_) && !freshCodec()) return false;
    restarting_ = false;
    notePacket(*packet_);
    rc = avcodec_send_packet(codec_.get(), packet_.get());
    // The codec holds its own reference after sending, so the packet can be reused for the next
    // read.
    av_packet_unref(packet_.get());
    if (rc < 0) {
        loseRestOfPacket();
        if (!passDamage(rc)) return false;
    }
    return true;
}

void FfmpegDecoder::notePacket(const AVPacket& packet) {
    // Settles the previous packet before this packet's counts replace its own.
    noteSilentPacket();
    const int rate = streamRate();
    packetSamples_ = samplesIn(packet, rate);
    packetLengthKnown_ = packet.duration > 0;
    samplesFromPacket_ = 0;
    packetStamp_.reset();
    const std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    // The stamp is converted to samples at the stream's rate: pts 90,000 in base 1/90,000 at
    // 44,100 Hz gives 44,100.
    if (pts != AV_NOPTS_VALUE && rate > 0)
        packetStamp_ = av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate});
    // A loss of unknown length is closed here, running from where it began up to this packet's
    // stamp.
    if (lostUntilNext_ && packetStamp_) {
        lost(*packetStamp_ - *lostUntilNext_);
        lostUntilNext_.reset();
    }
    if (isMp3()) noteMp3Frame(packet);
    // Ogg pages missing before this packet's byte position are told to the clock.
    if (pageChain_ && pageChain_->missingBefore(packet.pos) > 0 && clock_) clock_->pagesLost();
    if (index_ && packetSample_) {
        // Records where this packet's first sample sits in the bytes, then moves the sample count
        // on by the packet's length.
        index_->add(*packetSample_, packet.pos);
        *packetSample_ += packetSamples_;
    }
}

std::int64_t FfmpegDecoder::samplesIn(const AVPacket& packet, int rate) const {
    // Duration 1152 in base 1/44,100 at 44,100 Hz gives 1152 samples; without a duration the last
    // frame's size is the guess.
    if (packet.duration > 0 && rate > 0)
        return av_rescale_q(packet.duration, demuxer_.stream().time_base, AVRational{1, rate});
    return lastFrameSamples_;
}

void FfmpegDecoder::noteSilentPacket() {
    // In exact containers, after damage, a packet that produced no samples before the next one
    // arrived is counted lost in full.
    if (kind_ == StampKind::kExact && clock_ && damaged_ && samplesFromPacket_ == 0) loseRestOfPacket();
}

void FfmpegDecoder::loseRestOfPacket() {
    // A packet of known length loses its remainder at once (1152 expected, 400 decoded: 752 lost);
    // one of unknown length only marks where the loss began, closed at the next stamped packet or
    // in finish.
    if (packetLengthKnown_ || !packetStamp_)
        lost(std::max<std::int64_t>(0, packetSamples_ - samplesFromPacket_));
    else if (!lostUntilNext_)
        lostUntilNext_ = *packetStamp_ + samplesFromPacket_;
    // Marks the packet as fully accounted, so a second call loses nothing more.
    samplesFromPacket_ = std::max(samplesFromPacket_, packetSamples_);
    packetLengthKnown_ = true;
    packetSamples_ = 0;
}

bool FfmpegDecoder::passDamage(int rc) {
    // Out of memory ends decoding at once rather than counting as damage.
    if (rc == AVERROR(ENOMEM)) return false;
    damaged_ = true;
    // The first failure of a run swaps in a new codec context; the run is reset when a frame
    // decodes.
    if (++failuresInARow_ == 1 && !freshCodec()) return false;
    if (failuresInARow_ <= kMaxFailuresInARow) return true;
    reportEnd(std::to_string(kMaxFailuresInARow) + " undecodable packets in a row (" + avError(rc) + ")");
    return false;
}

void FfmpegDecoder::lost(std::int64_t samples) {
    if (samples <= 0) return;
    if (clock_) clock_->packetLost(samples);
    else lostBeforeClock_ += samples;
}

bool FfmpegDecoder::takeFrame() {
    AVFrame* f = frame_.get();
    // Frames with no samples or no rate are dropped without counting anything.
    if (f->nb_samples <= 0 || f->sample_rate <= 0) {
        av_frame_unref(f);
        return true;
    }
    if (unplaceable()) {
        // Decoding starts again from further back, where a frame with a time comes first.
        av_frame_unref(f);
        // Each restart goes further back by rate_ shifted by the restarts so far: at 44,100 Hz
        // that is 44,100, then 88,200, then 176,400 samples.
        return restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++));
    }
    // The first usable frame fixes the stream's format and rate for the rest of decoding.
    if (!streamFormat_) startClock(*f);
    decodedSinceStart_ = true;
    samplesFromPacket_ += f->nb_samples;
    lastFrameSamples_ = f->nb_samples;
    largestFrame_ = std::max<std::int64_t>(largestFrame_, f->nb_samples);
    ff::FramePtr frame = inStreamFormat();
    // A frame that could not be brought to the stream's format was already counted lost and is
    // skipped.
    if (!frame) return true;
    const std::int64_t pts = frame->best_effort_timestamp;
    ClockFrame seen{std::nullopt, frame->nb_samples};
    if (pts != AV_NOPTS_VALUE) seen.stamp = av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate_});
    held_.push_back(std::move(frame));
    placements_.clear();
    clock_->offer(seen, placements_);
    // Frames wait in held_ until the clock places them; each placement takes the oldest held
    // frame, so frames leave in the order decoded.
    for (const Placement& at : placements_) {
        ready_.push_back({std::move(held_.front()), at});
        held_.pop_front();
    }
    return true;
}

void FfmpegDecoder::startClock(const AVFrame& f) {
    streamFormat_.emplace(f);
    rate_ = f.sample_rate;
    const AVRational timeBase = demuxer_.stream().time_base;
    // At 44,100 Hz with time base 1/1000 this gives 44.1 samples per tick.
    const double samplesPerTick = static_cast<double>(rate_) * timeBase.num / timeBase.den;
    clock_.emplace(kind_, rate_, samplesPerTick);
    // The length is converted from output frames to the stream's rate: 441,000 at 48,000 Hz gives
    // 480,000.
    if (length_ > 0) clock_->setLength(av_rescale(length_, rate_, kOutputRate));
    clock_->restart(0, false);
    clock_->packetLost(lostBeforeClock_);
}

ff::FramePtr FfmpegDecoder::inStreamFormat() {
    ff::FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    const FrameFormat format(*frame_);
    // A frame already in the stream's format is moved, not copied.
    if (format == *streamFormat_) {
        av_frame_move_ref(frame.get(), frame_.get());
        return frame;
    }
    // Only a change of layout or sample format is converted; a frame at another rate is counted
    // lost at the stream's rate (1024 samples at 22,050 Hz with the stream at 44,100 gives 2048),
    // with max guarding against a zero rate.
    const bool converted = format.rate() == rate_ && convertFrame(*frame_, *streamFormat_, *frame);
    if (!converted) {
        lost(av_rescale(frame_->nb_samples, rate_, std::max(format.rate(), 1)));
        frame.reset();
    }
    // Freed either way so frame_ can receive the next frame.
    av_frame_unref(frame_.get());
    return frame;
}

bool FfmpegDecoder::finish(std::vector<float>& out) {
    // The first call only queues the last placed frames and any trailing silence and returns true
    // so they are fed out; the next call ends decoding.
    if (!finished_) {
        finished_ = true;
        noteSilentPacket();
        // An open-ended loss runs up to where the stream should end: the clock's origin plus the
        // limit in stream samples.
        if (lostUntilNext_ && limit_ > 0 && clock_ && clock_->origin())
            lost(*clock_->origin() + av_rescale(limit_, rate_, kOutputRate) - *lostUntilNext_);
        lostUntilNext_.reset();
        if (clock_) {
            placements_.clear();
            const std::int64_t silence = clock_->finish(placements_);
            for (const Placement& at : placements_) {
                ready_.push_back({std::move(held_.front()), at});
                held_.pop_front();
            }
            const std::int64_t end = clock_->next();
            // Trailing silence is queued as an entry with no frame.
            if (silence > 0) ready_.push_back({nullptr, Placement{end + silence, silence, false}});
        }
        return true;
    }
    if (resampler_.started()) {
        const std::size_t base = out.size();
        // The resampler's tail is flushed by converting with no input.
        const int got = resampler_.convert(out, nullptr, 0);
        if (got > 0) dropBeforeTarget(out, base, got);
    }
    drained_ = true;
    if (readError_ < 0) reportEnd("the file could not be read on (" + avError(readError_) + ")");
    else if (limit_ > 0 && nextFrame_ < limit_ - kOutputRate) reportEnd("the file ends there");
    return !out.empty();
}

void FfmpegDecoder::reportEnd(const std::string& why) {
    // Only the first reason is printed; times are output frames shown as seconds.
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "kelvo: decoding ended at %.1f s", static_cast<double>(nextFrame_) / kOutputRate);
    if (length_ > 0) std::fprintf(stderr, " of %.1f s", static_cast<double>(length_) / kOutputRate);
    std::fprintf(stderr, ": %s\n", why.c_str());
}

bool FfmpegDecoder::freshCodec() {
    // Built from the same stream parameters and decoder; on failure the current context stays and
    // false is returned.
    auto ctx = openCodec(&demuxer_.stream(), codec_->codec);
    if (!ctx) return false;
    codec_ = ctx.take();
    return true;
}

bool FfmpegDecoder::resetCodec() {
    // After damage the codec's state is not kept; otherwise flushing its buffers is enough.
    if (damaged_) return freshCodec();
    avcodec_flush_buffers(codec_.get());
    return true;
}

}  // namespace engine::backend
