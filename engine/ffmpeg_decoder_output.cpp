// The output: decoded frames, in order and where the clock placed them,
// resampled to kOutputRate stereo from the point a seek asked for (see
// ffmpeg_decoder.h).

#include <algorithm>

#include "engine/ffmpeg_decoder.h"

namespace engine::backend {

// Works only on the front of ready_ and returns true to be called again. A call that only fed part
// of the silence leaves the frame queued, so a gap of hours costs many calls of one second each
// rather than one huge buffer.
bool FfmpegDecoder::feedReady(std::vector<float>& out) {
    Placed& p = ready_.front();
    if (!p.prepared) {
        // landedLate restarts decoding, which clears ready_. p then refers to nothing, so the call
        // must return at once.
        if (p.at.anchored && landedLate(p.at)) return true;
        prepare(p);
    }
    if (!resampler_.started() && !resampler_.start(*streamFormat_)) {
        reportEnd("the sound cannot be converted to the output");
        return false;
    }
    // One second of input samples. The max keeps a zero rate_ from making a step of zero.
    const std::int64_t step = std::max(rate_, 1);
    // Null pointers with a count of 0, so resample only draws out what injectSilence queued.
    const std::uint8_t* const none[AV_NUM_DATA_POINTERS] = {};
    if (p.silenceLeft > 0) {
        const std::int64_t now = std::min(p.silenceLeft, step);
        p.silenceLeft -= now;
        if (!resampler_.injectSilence(static_cast<int>(now)) || !resample(out, none, 0)) return false;
        if (p.silenceLeft > 0) return true;
    }
    // Moved out before pop_front, since p points into the deque. A Placed without a frame is
    // silence alone, and it is done once its silence is fed.
    const Placed placed = std::move(ready_.front());
    ready_.pop_front();
    return !placed.frame || feedFrame(out, *placed.frame, placed.at.start);
}

// For example, at rate 44100 with feedFrom_ 1000, an anchored frame at 1500 gets 500 samples of
// silence. One at 50000 instead moves feedFrom_ and nextFrame_ to its own position. An unplaced
// frame at 1000 with silence 300 and feedFrom_ 800 gets 200.
void FfmpegDecoder::prepare(Placed& p) {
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

bool FfmpegDecoder::feedFrame(std::vector<float>& out, const AVFrame& f, std::int64_t start) {
    // For example, a frame of 1024 samples at 1000 with feedFrom_ 1200 gives skip 200 and count
    // 824.
    const int skip = static_cast<int>(std::clamp<std::int64_t>(feedFrom_ - start, 0, f.nb_samples));
    const int count = f.nb_samples - skip;
    if (count <= 0) return true;  // wholly before: not even converted
    const int channels = f.ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f.format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format)) != 0;
    // Planar formats need one pointer per channel, each advanced skip samples. Interleaved needs a
    // single pointer advanced skip times channels.
    std::vector<const std::uint8_t*> in(planar ? static_cast<std::size_t>(channels) : 1);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = f.extended_data[i] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
    return resample(out, in.data(), count);
}

bool FfmpegDecoder::resample(std::vector<float>& out, const std::uint8_t* const* in, int count) {
    const std::size_t base = out.size();
    const int got = resampler_.convert(out, in, count);
    if (got < 0) return false;
    // Marks that reachedEnd may take nextFrame_ as where the stream ends.
    resampled_ = true;
    dropBeforeTarget(out, base, got);
    return true;
}

// nextFrame_ counts dropped frames too, so numbering stays that of the whole stream. For example,
// nextFrame_ 100, discardUntil_ 130 and got 50 drop 30 and keep 20.
void FfmpegDecoder::dropBeforeTarget(std::vector<float>& out, std::size_t base, int got) {
    std::int64_t start = nextFrame_;
    nextFrame_ += got;
    if (start >= discardUntil_) return;
    std::int64_t drop = std::min<std::int64_t>(discardUntil_ - start, got);
    auto first = out.begin() + static_cast<std::ptrdiff_t>(base);
    out.erase(first, first + static_cast<std::ptrdiff_t>(drop * kOutputChannels));
}

// Expects nextFrame_ to already count this chunk. For example, limit_ 1000 with a chunk of 100
// frames ending at 1050 keeps 50 and holds 50 back. Past a second held back, everything is played
// and limit_ is dropped.
void FfmpegDecoder::limitToLength(std::vector<float>& out, std::size_t before) {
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

}  // namespace engine::backend
