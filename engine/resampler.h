#pragma once
// Decoded frames to the output format (float stereo at kOutputRate) over
// libswresample, and a frame in a layout or sample format other than its
// stream's to the stream's own.

#include <cstdint>
#include <vector>

#include "engine/ffmpeg_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace engine::backend {

// The layout, sample format and rate of a frame.
class FrameFormat {
public:
    // A layout of unknown order (some decoders give one) is taken as the usual
    // layout of its channel count.
    explicit FrameFormat(const AVFrame& frame);
    FrameFormat(const FrameFormat& other);
    FrameFormat& operator=(const FrameFormat& other);
    ~FrameFormat() { av_channel_layout_uninit(&layout_); }

    bool operator==(const FrameFormat& other) const;
    int rate() const { return rate_; }
    int sampleFormat() const { return sampleFormat_; }
    const AVChannelLayout& layout() const { return layout_; }

private:
    int rate_ = 0;
    int sampleFormat_ = -1;
    AVChannelLayout layout_{};
};

// Input of one format to the output format. Its filter keeps its state from
// call to call: what it gives is the resampling of all it was given, as one.
class Resampler {
public:
    // A fresh resampler for input of `in` (what was in the old one is dropped).
    bool start(const FrameFormat& in);
    void reset() { swr_.reset(); }
    bool started() const { return swr_ != nullptr; }
    // Resamples `count` input samples (in: nullptr at the end, for what the
    // filter still holds) and appends the output: the frames appended, -1 on
    // failure.
    int convert(std::vector<float>& out, const std::uint8_t* const* in, int count);
    // Input samples of silence, as if they had been given.
    bool injectSilence(int samples);

private:
    ff::SwrPtr swr_;
};

// Converts `frame` (of the stream's rate) into `into`, a new frame of format
// `to` holding the same samples: a mix without a filter, so nothing of one
// frame reaches into the next. False when its channels cannot be mixed into
// those (a layout without an order, such as 23 channels a damaged AAC frame
// claims, has no mix to stereo).
bool convertFrame(const AVFrame& frame, const FrameFormat& to, AVFrame& into);

}  // namespace engine::backend
