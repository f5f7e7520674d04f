// Decoder over libavformat, libavcodec and libswresample: the packets come
// from demuxer.cpp, frame_clock.cpp says where each frame goes, resampler.cpp
// converts them to the output format.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>

#include "engine/backend.h"
#include "engine/demuxer.h"
#include "engine/ffmpeg_handles.h"
#include "engine/ffmpeg_input.h"
#include "engine/frame_clock.h"
#include "engine/mp3_frames.h"
#include "engine/ogg_pages.h"
#include "engine/packet_index.h"
#include "engine/resampler.h"

namespace engine::backend {
namespace {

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
// Decoding calls the open makes at most to learn where position 0 lies.
constexpr int kMaxCallsToSettle = 64;
constexpr AVRational kOutputTimeBase{1, kOutputRate};

// How far the times of a container's packets can be believed (frame_clock.h).
StampKind stampKindOf(const AVInputFormat& format) {
    if (std::strcmp(format.name, "ogg") == 0) return StampKind::kPaged;
    if (std::strcmp(format.name, "mp3") == 0 || std::strcmp(format.name, "aac") == 0) return StampKind::kCounted;
    return StampKind::kExact;
}

bool isAdts(const AVFormatContext& format) { return std::strcmp(format.iformat->name, "aac") == 0; }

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
        auto ctx = openCodec(fmt->streams[index], codec);
        if (!ctx) return ctx.error();
        ff::FramePtr frame(av_frame_alloc());
        ff::PacketPtr packet(av_packet_alloc());
        if (!frame || !packet) return Error{ErrorCode::kMemory, "frame"};
        return std::unique_ptr<Decoder>(
            new FfmpegDecoder(std::move(input), index, ctx.take(), std::move(frame), std::move(packet)));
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

    bool seekToFrame(std::int64_t frame) override {
        if (frame < 0) frame = 0;
        // Learns where position 0 lies.
        std::vector<float> first;
        for (int i = 0; i < kMaxCallsToSettle && !settled() && decodeNextRaw(first); ++i) first.clear();
        const int rate = rate_ > 0 ? rate_ : codec_->sample_rate;
        if (rate <= 0 || !clock_) return false;
        // A fresh resampler starts on an input sample that falls exactly on an
        // output frame, far enough before the target for its filter to have
        // all it reaches; the frames between are made and dropped.
        const std::int64_t common = std::gcd<std::int64_t>(rate, kOutputRate);
        const std::int64_t inStep = rate / common;
        const std::int64_t outStep = kOutputRate / common;
        const std::int64_t reach = rate == kOutputRate ? 0 : kResamplerReachSamples * (1 + (rate - 1) / kOutputRate);
        const std::int64_t inTarget = av_rescale_rnd(frame, rate, kOutputRate, AV_ROUND_DOWN);
        const std::int64_t steps = std::max<std::int64_t>(0, inTarget - reach) / inStep;
        feedFrom_ = steps * inStep;
        nextFrame_ = steps * outStep;
        discardUntil_ = frame;
        pastLength_.clear();
        restarts_ = 0;
        const std::int64_t from = feedFrom_ - prerollSamples(rate);
        if (!(index_ && restartIndexed(from)) && !restartAt(from)) return false;
        return !isMp3() || coverBitReservoir(feedFrom_);
    }

    std::int64_t lengthFrames() const override { return length_; }

private:
    // A decoded frame, in the stream's format, and where it goes; without a
    // frame, silence alone (packets lost at the end).
    struct Placed {
        ff::FramePtr frame;
        Placement at;
        bool prepared = false;
        std::int64_t silenceLeft = 0;  // input samples of silence still to resample before it
    };

    FfmpegDecoder(OpenedInput input, int index, ff::CodecPtr codec, ff::FramePtr frame, ff::PacketPtr packet)
        : demuxer_(std::move(input), index),
          codec_(std::move(codec)),
          frame_(std::move(frame)),
          packet_(std::move(packet)),
          kind_(stampKindOf(*demuxer_.format().iformat)) {
        const AVStream& stream = demuxer_.stream();
        const AVFormatContext& format = demuxer_.format();
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
            length_ = av_rescale_q(stream.duration, stream.time_base, kOutputTimeBase);
        else if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
            length_ = av_rescale_q(format.duration, AV_TIME_BASE_Q, kOutputTimeBase);
        if (format.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) limit_ = length_;
        if (kind_ == StampKind::kPaged)
            pageChain_.emplace([this](std::int64_t pos, std::uint8_t* buffer, int size) {
                return demuxer_.readAt(pos, buffer, size);
            });
        if (isAdts(format) && codec_->sample_rate > 0) {
            index_.emplace(codec_->sample_rate);
            packetSample_ = 0;
        }
    }

    // ---- Decoding -------------------------------------------------------

    bool decodeNextRaw(std::vector<float>& out) {
        for (;;) {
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

    bool sendNextPacket() {
        int rc = demuxer_.read(*packet_);
        if (rc == AVERROR_EXIT) return false;  // the source was closed
        if (rc < 0) {
            if (rc != AVERROR_EOF) readError_ = rc;
            inputEnded_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            return true;
        }
        if (restarting_ && demuxer_.isFirst(*packet_) && !freshCodec()) return false;
        restarting_ = false;
        notePacket(*packet_);
        rc = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (rc < 0) {
            loseRestOfPacket();
            if (!passDamage(rc)) return false;
        }
        return true;
    }

    // What the decoder keeps of a packet before it is decoded: its length (for
    // the time it holds, should it not decode), MP3's frame sizes, Ogg's pages,
    // ADTS's index.
    void notePacket(const AVPacket& packet) {
        noteSilentPacket();
        const int rate = streamRate();
        packetSamples_ = samplesIn(packet, rate);
        packetLengthKnown_ = packet.duration > 0;
        samplesFromPacket_ = 0;
        packetStamp_.reset();
        const std::int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (pts != AV_NOPTS_VALUE && rate > 0)
            packetStamp_ = av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate});
        if (lostUntilNext_ && packetStamp_) {
            lost(*packetStamp_ - *lostUntilNext_);
            lostUntilNext_.reset();
        }
        if (isMp3()) noteMp3Frame(packet);
        if (pageChain_ && pageChain_->missingBefore(packet.pos) > 0 && clock_) clock_->pagesLost();
        if (index_ && packetSample_) {
            addToIndex(*packetSample_, packet);
            *packetSample_ += packetSamples_;
        }
    }

    void addToIndex(std::int64_t sample, const AVPacket& packet) { index_->add(sample, packet.pos); }

    // The samples a packet holds: what the container says, else as many as
    // the last frame had.
    std::int64_t samplesIn(const AVPacket& packet, int rate) const {
        if (packet.duration > 0 && rate > 0)
            return av_rescale_q(packet.duration, demuxer_.stream().time_base, AVRational{1, rate});
        return lastFrameSamples_;
    }

    // A packet that gave no samples and no error (a damaged AAC frame in MP4
    // may) lost its time too; where the container states each packet's time,
    // the next frame's time says so, but at the end only this does. (Before
    // the first frame, packets give nothing by design: AAC's priming.)
    void noteSilentPacket() {
        if (kind_ == StampKind::kExact && clock_ && samplesFromPacket_ == 0) loseRestOfPacket();
    }

    // What the packet being decoded has not given is lost: as much as it
    // says it holds, or, where it does not say (APE), the time up to the next
    // packet's time or the end the container states.
    void loseRestOfPacket() {
        if (packetLengthKnown_ || !packetStamp_)
            lost(std::max<std::int64_t>(0, packetSamples_ - samplesFromPacket_));
        else if (!lostUntilNext_)
            lostUntilNext_ = *packetStamp_ + samplesFromPacket_;
        samplesFromPacket_ = std::max(samplesFromPacket_, packetSamples_);
        packetLengthKnown_ = true;
        packetSamples_ = 0;
    }

    // A packet the codec cannot decode (a damaged frame) is passed over, as
    // FFmpeg's own tools do; where its time was lost is the clock's to say.
    // Only a run of failures no real file has ends the stream.
    //
    // What a damaged packet leaves in a codec may last (an AAC decoder fails
    // on good frames long after a damaged header), and a seek's decoding that
    // starts after the damage would not have it: the codec starts afresh
    // after the damage, and after every seek in a stream that has shown
    // damage, so that both decode what follows from the same state.
    bool passDamage(int rc) {
        if (rc == AVERROR(ENOMEM)) return false;
        damaged_ = true;
        if (++failuresInARow_ == 1 && !freshCodec()) return false;
        if (failuresInARow_ <= kMaxFailuresInARow) return true;
        reportEnd(std::to_string(kMaxFailuresInARow) + " undecodable packets in a row (" + avError(rc) + ")");
        return false;
    }

    void lost(std::int64_t samples) {
        if (samples <= 0) return;
        if (clock_) clock_->packetLost(samples);
        else lostBeforeClock_ += samples;
    }

    // A decoded frame (in frame_) goes to the clock, in the stream's format.
    bool takeFrame() {
        AVFrame* f = frame_.get();
        if (f->nb_samples <= 0 || f->sample_rate <= 0) {
            av_frame_unref(f);
            return true;
        }
        if (unplaceable()) {
            // Decoding starts again from further back, where a frame with a time comes first.
            av_frame_unref(f);
            return restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++));
        }
        if (!streamFormat_) startClock(*f);
        samplesFromPacket_ += f->nb_samples;
        lastFrameSamples_ = f->nb_samples;
        largestFrame_ = std::max<std::int64_t>(largestFrame_, f->nb_samples);
        ff::FramePtr frame = inStreamFormat();
        if (!frame) return true;
        const std::int64_t pts = frame->best_effort_timestamp;
        ClockFrame seen{std::nullopt, frame->nb_samples};
        if (pts != AV_NOPTS_VALUE) seen.stamp = av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate_});
        held_.push_back(std::move(frame));
        placements_.clear();
        clock_->offer(seen, placements_);
        for (const Placement& at : placements_) {
            ready_.push_back({std::move(held_.front()), at});
            held_.pop_front();
        }
        return true;
    }

    // The first frame fixes the stream's format and rate, in which every
    // frame after it is resampled, and the clock starts.
    void startClock(const AVFrame& f) {
        streamFormat_.emplace(f);
        rate_ = f.sample_rate;
        const AVRational timeBase = demuxer_.stream().time_base;
        const double samplesPerTick = static_cast<double>(rate_) * timeBase.num / timeBase.den;
        clock_.emplace(kind_, rate_, samplesPerTick);
        if (length_ > 0) clock_->setLength(av_rescale(length_, rate_, kOutputRate));
        clock_->restart(0, false);
        clock_->packetLost(lostBeforeClock_);
    }

    // frame_ in the stream's format: itself, or converted when it comes in
    // another layout or sample format. A frame of another rate, or one whose
    // channels have no mix (a damaged frame read as 23 channels), is passed
    // over like a frame that did not decode, and its time is lost.
    ff::FramePtr inStreamFormat() {
        ff::FramePtr frame(av_frame_alloc());
        if (!frame) return nullptr;
        const FrameFormat format(*frame_);
        if (format == *streamFormat_) {
            av_frame_move_ref(frame.get(), frame_.get());
            return frame;
        }
        const bool converted = format.rate() == rate_ && convertFrame(*frame_, *streamFormat_, *frame);
        if (!converted) {
            lost(av_rescale(frame_->nb_samples, rate_, std::max(format.rate(), 1)));
            frame.reset();
        }
        av_frame_unref(frame_.get());
        return frame;
    }

    // The end of the stream: what the clock still holds, and the silence for
    // packets lost at the end, then the resampler's rest.
    bool finish(std::vector<float>& out) {
        if (!finished_) {
            finished_ = true;
            noteSilentPacket();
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
                if (silence > 0) ready_.push_back({nullptr, Placement{end + silence, silence, false}});
            }
            return true;
        }
        if (resampler_.started()) {
            const std::size_t base = out.size();
            const int got = resampler_.convert(out, nullptr, 0);
            if (got > 0) dropBeforeTarget(out, base, got);
        }
        drained_ = true;
        if (readError_ < 0) reportEnd("the file could not be read on (" + avError(readError_) + ")");
        else if (limit_ > 0 && nextFrame_ < limit_ - kOutputRate) reportEnd("the file ends there");
        return !out.empty();
    }

    // Damage ended the song early: one line says where and why.
    void reportEnd(const std::string& why) {
        if (reported_) return;
        reported_ = true;
        std::fprintf(stderr, "kelvo: decoding ended at %.1f s", static_cast<double>(nextFrame_) / kOutputRate);
        if (length_ > 0) std::fprintf(stderr, " of %.1f s", static_cast<double>(length_) / kOutputRate);
        std::fprintf(stderr, ": %s\n", why.c_str());
    }

    // Decoding that starts again from the stream's first packet starts with a
    // decoder as new as the first time, so that it gives the very same samples
    // (AAC draws its noise bands from a generator that a flush does not reset).
    bool freshCodec() {
        auto ctx = openCodec(&demuxer_.stream(), codec_->codec);
        if (!ctx) return false;
        codec_ = ctx.take();
        return true;
    }

    // A seek's codec: flushed, or new where damage was seen (see passDamage).
    bool resetCodec() {
        if (damaged_) return freshCodec();
        avcodec_flush_buffers(codec_.get());
        return true;
    }

    int streamRate() const { return rate_ > 0 ? rate_ : codec_->sample_rate; }

    // The open has placed its first frame, so position 0 and the times are known.
    bool settled() const { return clock_ && !clock_->holding() && !clock_->awaitingFirstFrame(); }

    // ---- Feeding the resampler ------------------------------------------

    // Resamples the front of ready_: the silence due before its frame, a step
    // a call (a gap in the times may be hours long: each call costs a second
    // at most), then the frame from input sample feedFrom_ on; appends the
    // output frames at or after discardUntil_.
    bool feedReady(std::vector<float>& out) {
        Placed& p = ready_.front();
        if (!p.prepared) {
            if (p.at.anchored && landedLate(p.at)) return true;
            prepare(p);
        }
        if (!resampler_.started() && !resampler_.start(*streamFormat_)) {
            reportEnd("the sound cannot be converted to the output");
            return false;
        }
        const std::int64_t step = std::max(rate_, 1);
        const std::uint8_t* const none[AV_NUM_DATA_POINTERS] = {};
        if (p.silenceLeft > 0) {
            const std::int64_t now = std::min(p.silenceLeft, step);
            p.silenceLeft -= now;
            if (!resampler_.injectSilence(static_cast<int>(now)) || !resample(out, none, 0)) return false;
            if (p.silenceLeft > 0) return true;
        }
        const Placed placed = std::move(ready_.front());
        ready_.pop_front();
        return !placed.frame || feedFrame(out, *placed.frame, placed.at.start);
    }

    // What of the silence before p's frame lies from feedFrom_ on.
    void prepare(Placed& p) {
        p.prepared = true;
        if (p.at.anchored) {
            // A frame that starts later than wanted (a seek landed past the
            // point asked, and starting further back did not help) is preceded
            // by silence, so that positions stay the file's times however they
            // were reached; past a second, numbering jumps.
            const std::int64_t gap = p.at.start - feedFrom_;
            if (gap >= rate_) {
                feedFrom_ = p.at.start;
                nextFrame_ = av_rescale(p.at.start, kOutputRate, rate_);
            } else if (gap > 0) {
                p.silenceLeft = gap;
            }
            return;
        }
        const std::int64_t from = std::max(p.at.start - p.at.silence, feedFrom_);
        p.silenceLeft = std::max<std::int64_t>(0, p.at.start - from);
    }

    // A seek's decoding gives what decoding from the start gives only where it
    // began early enough: the demuxer may land after the point asked (it found
    // nothing readable before, frames were lost just before, its index holds
    // a damaged frame's time). Decoding then starts again further back, as
    // often as kMaxRestarts allows. A landing after the point where the
    // output begins is always too late. In Ogg a landing is on a page's first
    // packet, before the point asked, or a frame after it (Vorbis gives
    // nothing for the first packet it decodes); one later still came after
    // pages lost before it, and would decode what follows without them.
    // Elsewhere a landing lies on the container's own grid of packets, which
    // the preroll is long enough to cover.
    bool landedLate(const Placement& at) {
        if (restartFrom_ < 0 || restarts_ >= kMaxRestarts) return false;
        const bool late = kind_ == StampKind::kPaged ? at.start > restartFrom_ + 2 * largestFrame_
                                                     : at.start > feedFrom_;
        if (!late) return false;
        restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++));
        return true;
    }

    bool feedFrame(std::vector<float>& out, const AVFrame& f, std::int64_t start) {
        const int skip = static_cast<int>(std::clamp<std::int64_t>(feedFrom_ - start, 0, f.nb_samples));
        const int count = f.nb_samples - skip;
        if (count <= 0) return true;  // wholly before: not even converted
        const int channels = f.ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f.format));
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format)) != 0;
        std::vector<const std::uint8_t*> in(planar ? static_cast<std::size_t>(channels) : 1);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = f.extended_data[i] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
        return resample(out, in.data(), count);
    }

    bool resample(std::vector<float>& out, const std::uint8_t* const* in, int count) {
        const std::size_t base = out.size();
        const int got = resampler_.convert(out, in, count);
        if (got < 0) return false;
        dropBeforeTarget(out, base, got);
        return true;
    }

    void dropBeforeTarget(std::vector<float>& out, std::size_t base, int got) {
        std::int64_t start = nextFrame_;
        nextFrame_ += got;
        if (start >= discardUntil_) return;
        std::int64_t drop = std::min<std::int64_t>(discardUntil_ - start, got);
        auto first = out.begin() + static_cast<std::ptrdiff_t>(base);
        out.erase(first, first + static_cast<std::ptrdiff_t>(drop * kOutputChannels));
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
        pastLength_.insert(pastLength_.end(), cut, out.end());
        out.erase(cut, out.end());
        if (static_cast<std::int64_t>(pastLength_.size()) > std::int64_t{kOutputRate} * kOutputChannels) {
            out.insert(out.end(), pastLength_.begin(), pastLength_.end());
            pastLength_.clear();
            limit_ = -1;
        }
    }

    // ---- Seeking --------------------------------------------------------

    // Puts the demuxer at or before input sample `sample` (negative: the
    // start) and the codec afresh, with nothing read ahead; the next frames
    // are placed by their times.
    bool restartAt(std::int64_t sample) {
        clearDecoding();
        const std::int64_t origin = clock_->origin().value_or(0);
        const std::int64_t ts = av_rescale_q(sample + origin, AVRational{1, rate_}, demuxer_.stream().time_base);
        if (!demuxer_.seekTo(ts) || !resetCodec()) return false;
        restarting_ = true;
        restartFrom_ = sample;
        clock_->restart(feedFrom_, true);
        return true;
    }

    // ADTS: puts the demuxer on the last packet the index holds at or before
    // `sample`, whose position it knows (see packet_index.h); false when the
    // index holds none.
    bool restartIndexed(std::int64_t sample) {
        if (!coverInIndex(sample)) return false;
        const auto entry = index_->atOrBefore(sample);
        if (!entry) return false;
        clearDecoding();
        if (!demuxer_.seekToByte(entry->pos) || !resetCodec()) return false;
        restarting_ = true;
        restartFrom_ = entry->sample;
        packetSample_ = entry->sample;
        clock_->restartAt(entry->sample);
        return true;
    }

    // Reads (without decoding) from the index's last packet on until it holds
    // one within a second before `sample`.
    bool coverInIndex(std::int64_t sample) {
        auto last = index_->last();
        if (!last || last->sample + rate_ > sample) return last.has_value();
        clearDecoding();
        if (!demuxer_.seekToByte(last->pos)) return false;
        std::int64_t at = last->sample;
        bool first = true;
        while (at <= sample) {
            if (demuxer_.read(*packet_) < 0) break;
            // A packet that does not start where the index says means the
            // bytes are not read as they were: nothing more is added.
            if (first && packet_->pos != last->pos) break;
            first = false;
            addToIndex(at, *packet_);
            at += samplesIn(*packet_, rate_);
            av_packet_unref(packet_.get());
        }
        av_packet_unref(packet_.get());
        return true;
    }

    void clearDecoding() {
        packetSamples_ = 0;
        samplesFromPacket_ = 0;
        packetStamp_.reset();
        lostUntilNext_.reset();
        ready_.clear();
        held_.clear();
        resampler_.reset();
        inputEnded_ = false;
        ended_ = false;
        finished_ = false;
        drained_ = false;
        packetSample_.reset();
        if (pageChain_) pageChain_->reset();
    }

    // After a seek, a frame that comes without a time cannot be placed (WMA's
    // last frame comes out of the flush without one) unless the stream has
    // none at all; decoding that starts from the beginning needs none.
    bool unplaceable() const {
        return clock_ && clock_->awaitingFirstFrame() && clock_->origin() && restartFrom_ >= 0 &&
               restarts_ < kMaxRestarts && frame_->best_effort_timestamp == AV_NOPTS_VALUE;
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
        return av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate_}) - clock_->origin().value_or(0);
    }

    // An MP3 frame takes its main data from up to 511 bytes back, out of the
    // frames before it (the bit reservoir); after a seek the decoder has none
    // and gives silence where a frame's data is missing, and the frames after
    // such a frame still carry its part (the transform's overlap). The frames
    // where the demuxer landed are read ahead until the first whose main data
    // they hold whole: from its overlap on, the output is the decoding from the
    // start. Where that comes after `from`, decoding starts further back.
    bool coverBitReservoir(std::int64_t from) {
        for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
            const std::int64_t shortBy = reservoirShortfall(from);
            if (shortBy < 0) return false;
            if (shortBy == 0) return true;
            if (!restartAt(restartFrom_ - shortBy)) return false;
        }
        return restartAt(-1);  // the beginning
    }

    // Reads packets ahead until it is known whether the output is exact from
    // input sample `from` on: 0 when it is, else how many samples earlier
    // decoding should at least start (-1: the source was closed).
    std::int64_t reservoirShortfall(std::int64_t from) {
        std::int64_t landed = AV_NOPTS_VALUE;
        std::int64_t reservoir = 0;  // bytes of the frames read, for the frames after them
        for (;;) {
            int rc = 0;
            const AVPacket* packet = demuxer_.readAhead(rc);
            if (rc == AVERROR_EXIT || rc == AVERROR(ENOMEM)) return -1;
            if (!packet) return 0;  // the end: nothing after to be had
            if (demuxer_.isFirst(*packet)) return 0;  // decoding from the start is the reference itself
            const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const auto frame = parseMp3Frame(packet->data, static_cast<std::size_t>(packet->size));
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

    // ---- State ----------------------------------------------------------

    Demuxer demuxer_;
    ff::CodecPtr codec_;
    ff::FramePtr frame_;
    ff::PacketPtr packet_;
    const StampKind kind_;
    std::int64_t length_ = -1;       // output frames the container states, -1 when unknown
    std::int64_t limit_ = -1;        // the same, when exact; -1 when none
    std::vector<float> pastLength_;  // decoded frames past limit_

    // The stream's format and clock, from its first frame on.
    std::optional<FrameFormat> streamFormat_;
    int rate_ = 0;  // input samples per second
    std::optional<FrameClock> clock_;
    std::optional<OggPageChain> pageChain_;  // Ogg: pages missing by number
    std::optional<PacketIndex> index_;       // ADTS: where packets lie
    std::optional<std::int64_t> packetSample_;  // ADTS: input sample of the next packet read, when known

    // The packet being decoded.
    std::int64_t packetSamples_ = 0;      // input samples it holds
    bool packetLengthKnown_ = true;       // the container says how many
    std::optional<std::int64_t> packetStamp_;  // its time in input samples, when it has one
    std::int64_t samplesFromPacket_ = 0;  // decoded from it so far
    std::optional<std::int64_t> lostUntilNext_;  // time from which packets of no stated length were lost
    std::int64_t lastFrameSamples_ = 0;
    std::int64_t largestFrame_ = 0;
    int failuresInARow_ = 0;
    std::int64_t lostBeforeClock_ = 0;  // samples of packets lost before the first frame
    bool damaged_ = false;  // a packet did not decode

    // Frames on their way: held by the clock (in order), then placed.
    std::deque<ff::FramePtr> held_;
    std::deque<Placed> ready_;
    std::vector<Placement> placements_;  // the clock's answer, reused
    Resampler resampler_;

    // Seeks.
    std::int64_t feedFrom_ = 0;      // input samples before this are not resampled (where the resampler starts)
    std::int64_t nextFrame_ = 0;     // output frame of the resampler's next output
    std::int64_t discardUntil_ = 0;  // output frames before this are dropped (seek target)
    std::int64_t restartFrom_ = -1;  // input sample the demuxer was last put before
    int restarts_ = 0;               // further back since the seek
    bool restarting_ = false;        // a seek was made and no packet read since
    std::optional<Mp3Frame> mp3Frame_;  // the smallest seen

    // The end.
    bool inputEnded_ = false;  // the demuxer has nothing more
    bool ended_ = false;       // the codec has given its last frame
    bool finished_ = false;    // the clock has placed its last frame
    bool drained_ = false;     // the resampler has given its rest
    int readError_ = 0;        // why the demuxer stopped, when not at the end
    bool reported_ = false;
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
