// Seeking: decoding starts again early enough before the target to give what
// decoding from the start gives there (see ffmpeg_decoder.h).

#include <algorithm>
#include <limits>
#include <numeric>

#include "engine/ffmpeg_decoder.h"

namespace engine::backend {
namespace {

// Input samples decoded and dropped before a seek's target: every codec's
// overlap needs what comes before a sample to give it as a decoding from the
// start does. (MP3 chooses its own, see prerollSamples.)
constexpr std::int64_t kSeekPrerollSamples = 4 * 1152;
// An MP3 seek's first guess never starts more frames back than this; where
// the bit reservoir needs more, the frames read say so (coverBitReservoir).
constexpr std::int64_t kMaxMp3PrerollFrames = 64;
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

}  // namespace

bool FfmpegDecoder::seekToFrame(std::int64_t frame) {
    if (frame < 0) frame = 0;
    endSearch_ = EndSearch::kNone;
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

bool FfmpegDecoder::reachedEnd() {
    if (resampled_ || feedFrom_ == 0 || endSearch_ == EndSearch::kFromStart || !clock_) {
        endFrame_ = endAfterLimit(nextFrame_);
        endSearch_ = EndSearch::kNone;
        return false;
    }
    // The seek's target lay past every frame decoded. An end found before stands.
    if (endFrame_) return false;
    const bool searching = endSearch_ == EndSearch::kNone || endSearch_ == EndSearch::kBack;
    if (searching && !decodedSinceStart_ && restartFrom_ >= 0 && restarts_ < kMaxRestarts) {
        endSearch_ = EndSearch::kBack;
        return restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++));
    }
    if (searching && decodedSinceStart_) {
        const std::int64_t lastSecond = std::max<std::int64_t>(0, clock_->next() - rate_);
        if (!seekToFrame(av_rescale(lastSecond, kOutputRate, rate_))) return false;
        endSearch_ = EndSearch::kLastSecond;
    } else {
        if (!seekToFrame(0)) return false;
        endSearch_ = EndSearch::kFromStart;
    }
    discardUntil_ = std::numeric_limits<std::int64_t>::max();  // nothing of it is given out
    return true;
}

std::int64_t FfmpegDecoder::endAfterLimit(std::int64_t frames) const {
    if (limit_ < 0 || frames <= limit_) return frames;
    return frames - limit_ > kOutputRate ? frames : limit_;
}

bool FfmpegDecoder::landedLate(const Placement& at) {
    if (restartFrom_ < 0 || restarts_ >= kMaxRestarts) return false;
    const bool late = kind_ == StampKind::kPaged ? at.start > restartFrom_ + 2 * largestFrame_
                                                 : at.start > feedFrom_;
    if (!late) return false;
    restartAt(restartFrom_ - std::int64_t{rate_} * (1 << restarts_++));
    return true;
}

bool FfmpegDecoder::restartAt(std::int64_t sample) {
    clearDecoding();
    const std::int64_t origin = clock_->origin().value_or(0);
    const std::int64_t ts = av_rescale_q(sample + origin, AVRational{1, rate_}, demuxer_.stream().time_base);
    if (!demuxer_.seekTo(ts) || !resetCodec()) return false;
    restarting_ = true;
    restartFrom_ = sample;
    clock_->restart(feedFrom_, true);
    return true;
}

bool FfmpegDecoder::restartIndexed(std::int64_t sample) {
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

bool FfmpegDecoder::coverInIndex(std::int64_t sample) {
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
        index_->add(at, packet_->pos);
        at += samplesIn(*packet_, rate_);
        av_packet_unref(packet_.get());
    }
    av_packet_unref(packet_.get());
    return true;
}

void FfmpegDecoder::clearDecoding() {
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
    resampled_ = false;
    decodedSinceStart_ = false;
    packetSample_.reset();
    if (pageChain_) pageChain_->reset();
}

bool FfmpegDecoder::unplaceable() const {
    return clock_ && clock_->awaitingFirstFrame() && clock_->origin() && restartFrom_ >= 0 &&
           restarts_ < kMaxRestarts && frame_->best_effort_timestamp == AV_NOPTS_VALUE;
}

std::int64_t FfmpegDecoder::prerollSamples(int rate) const {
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

void FfmpegDecoder::noteMp3Frame(const AVPacket& packet) {
    auto frame = parseMp3Frame(packet.data, static_cast<std::size_t>(packet.size));
    if (frame && (!mp3Frame_ || frame->dataBytes < mp3Frame_->dataBytes)) mp3Frame_ = frame;
}

std::int64_t FfmpegDecoder::packetPosition(std::int64_t pts) const {
    return av_rescale_q(pts, demuxer_.stream().time_base, AVRational{1, rate_}) - clock_->origin().value_or(0);
}

bool FfmpegDecoder::coverBitReservoir(std::int64_t from) {
    for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
        const std::int64_t shortBy = reservoirShortfall(from);
        if (shortBy < 0) return false;
        if (shortBy == 0) return true;
        if (!restartAt(restartFrom_ - shortBy)) return false;
    }
    return restartAt(-1);  // the beginning
}

std::int64_t FfmpegDecoder::reservoirShortfall(std::int64_t from) {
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

}  // namespace engine::backend
