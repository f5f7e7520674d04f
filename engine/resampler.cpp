/*
 * Wraps libswresample for two uses: Resampler keeps one context across calls, turning a stream's
 * frames into interleaved float stereo at kOutputRate, while convertFrame builds a throwaway
 * context for each frame to change its layout or sample format at the same rate. FrameFormat holds
 * the rate, sample format and layout that a context is built from.
 */
#include "engine/resampler.h"

#include "engine/backend.h"

namespace engine::backend {
namespace {

// A context converting `in` to the given output; empty when it cannot be made.
ff::SwrPtr makeSwr(const FrameFormat& in, const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate) {
    SwrContext* raw = nullptr;
    // This libswresample takes the layouts as mutable; it only reads them.
    int rc = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                                 const_cast<AVChannelLayout*>(&in.layout()),
                                 static_cast<AVSampleFormat>(in.sampleFormat()), in.rate(), 0, nullptr);
    ff::SwrPtr swr(raw);
    if (rc < 0 || swr_init(swr.get()) < 0) return nullptr;
    return swr;
}

}  // namespace

FrameFormat::FrameFormat(const AVFrame& frame) : rate_(frame.sample_rate), sampleFormat_(frame.format) {
    // Zero channels or an unknown order falls back to the default layout for the channel count,
    // and so does a failed copy.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels == 0)
        av_channel_layout_default(&layout_, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0)
        av_channel_layout_default(&layout_, frame.ch_layout.nb_channels);
}

FrameFormat::FrameFormat(const FrameFormat& other) : rate_(other.rate_), sampleFormat_(other.sampleFormat_) {
    // layout_ starts zeroed from its initializer, which av_channel_layout_copy needs of its
    // destination.
    av_channel_layout_copy(&layout_, &other.layout_);
}

FrameFormat& FrameFormat::operator=(const FrameFormat& other) {
    if (this != &other) {
        rate_ = other.rate_;
        sampleFormat_ = other.sampleFormat_;
        av_channel_layout_copy(&layout_, &other.layout_);  // releases what it held first
    }
    return *this;
}

bool FrameFormat::operator==(const FrameFormat& other) const {
    return rate_ == other.rate_ && sampleFormat_ == other.sampleFormat_ &&
           av_channel_layout_compare(&layout_, &other.layout_) == 0;
}

bool Resampler::start(const FrameFormat& in) {
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_ = makeSwr(in, stereo, AV_SAMPLE_FMT_FLT, kOutputRate);
    return swr_ != nullptr;
}

int Resampler::convert(std::vector<float>& out, const std::uint8_t* const* in, int count) {
    // An upper bound on output frames for count inputs plus what the filter holds, so out is grown
    // by that many stereo frames and trimmed to what was written: with 100 floats already there, a
    // capacity of 1100 and 1024 frames got, it goes to 2300 and then 2148 floats; a failure trims
    // it back to 100.
    const int capacity = swr_get_out_samples(swr_.get(), count);
    if (capacity <= 0) return 0;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(capacity) * kOutputChannels);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
    const int got = swr_convert(swr_.get(), &dst, capacity, const_cast<const std::uint8_t**>(in), count);
    out.resize(base + static_cast<std::size_t>(std::max(got, 0)) * kOutputChannels);
    return got;
}

bool Resampler::injectSilence(int samples) { return swr_inject_silence(swr_.get(), samples) >= 0; }

bool convertFrame(const AVFrame& frame, const FrameFormat& to, AVFrame& into) {
    // A new context for each frame, so no filter state carries over; into keeps the input's sample
    // count since the rate is the same, then takes what was converted.
    ff::SwrPtr swr = makeSwr(FrameFormat(frame), to.layout(), static_cast<AVSampleFormat>(to.sampleFormat()), to.rate());
    if (!swr) return false;
    av_frame_unref(&into);
    into.format = to.sampleFormat();
    into.sample_rate = to.rate();
    into.nb_samples = frame.nb_samples;
    if (av_channel_layout_copy(&into.ch_layout, &to.layout()) < 0 || av_frame_get_buffer(&into, 0) < 0) return false;
    const int got = swr_convert(swr.get(), into.extended_data, into.nb_samples,
                                const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (got < 0) return false;
    into.nb_samples = got;
    into.pts = frame.pts;
    into.best_effort_timestamp = frame.best_effort_timestamp;
    return true;
}

}  // namespace engine::backend
