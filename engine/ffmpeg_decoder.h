#pragma once
// The Decoder over libavformat, libavcodec and libswresample (backend.h says
// what it does for its users). Its parts: ffmpeg_decoder.cpp decodes, and
// says what of the stream was lost; ffmpeg_decoder_output.cpp resamples what
// it decoded to the output; ffmpeg_decoder_seek.cpp starts decoding again
// before a seek's target. The packets come from demuxer.cpp, and
// frame_clock.cpp says where each frame goes.
//
// Sample positions: input samples count at the stream's own rate from its
// first decoded sample (0); output frames at kOutputRate from the same point.
// The output is the resampling of the whole stream, so a seek to output frame
// n continues with exactly the frame n that playing from the start gives.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/demuxer.h"
#include "engine/ffmpeg_handles.h"
#include "engine/frame_clock.h"
#include "engine/mp3_frames.h"
#include "engine/ogg_pages.h"
#include "engine/packet_index.h"
#include "engine/resampler.h"

namespace engine::backend {

class FfmpegDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> create(OpenedInput input);

    bool decodeNext(std::vector<float>& out) override;
    bool seekToFrame(std::int64_t frame) override;
    std::int64_t lengthFrames() const override { return length_; }
    std::optional<std::int64_t> endFrame() const override { return endFrame_; }

private:
    // Times a seek starts its decoding further back before it starts from the
    // beginning of the stream, which always gives the very samples.
    static constexpr int kMaxRestarts = 6;

    // A decoded frame, in the stream's format, and where it goes; without a
    // frame, silence alone (packets lost at the end).
    struct Placed {
        ff::FramePtr frame;
        Placement at;
        bool prepared = false;
        std::int64_t silenceLeft = 0;  // input samples of silence still to resample before it
    };

    FfmpegDecoder(OpenedInput input, int index, ff::CodecPtr codec, ff::FramePtr frame, ff::PacketPtr packet);
    static Result<ff::CodecPtr> openCodec(const AVStream* stream, const AVCodec* codec);

    // ---- Decoding (ffmpeg_decoder.cpp) ----------------------------------

    bool decodeNextRaw(std::vector<float>& out);
    bool sendNextPacket();
    // What the decoder keeps of a packet before it is decoded: its length (for
    // the time it holds, should it not decode), MP3's frame sizes, Ogg's pages,
    // ADTS's index.
    void notePacket(const AVPacket& packet);
    // The samples a packet holds: what the container says, else as many as
    // the last frame had.
    std::int64_t samplesIn(const AVPacket& packet, int rate) const;
    // In a stream that has shown damage, a packet that gave no samples and no
    // error (a damaged AAC frame in MP4 may) lost its time too; where the
    // container states each packet's time, the next frame's time says so, but
    // at the end only this does. (Undamaged, packets give nothing by design:
    // AAC's priming, WMA's last packet.)
    void noteSilentPacket();
    // What the packet being decoded has not given is lost: as much as it
    // says it holds, or, where it does not say (APE), the time up to the next
    // packet's time or the end the container states.
    void loseRestOfPacket();
    // A packet the codec cannot decode (a damaged frame) is passed over, as
    // FFmpeg's own tools do; where its time was lost is the clock's to say.
    // Only a run of failures no real file has ends the stream.
    //
    // What a damaged packet leaves in a codec may last (an AAC decoder fails
    // on good frames long after a damaged header), and a seek's decoding that
    // starts after the damage would not have it: the codec starts afresh
    // after the damage, and after every seek in a stream that has shown
    // damage, so that both decode what follows from the same state.
    bool passDamage(int rc);
    void lost(std::int64_t samples);
    // A decoded frame (in frame_) goes to the clock, in the stream's format.
    bool takeFrame();
    // The first frame fixes the stream's format and rate, in which every
    // frame after it is resampled, and the clock starts.
    void startClock(const AVFrame& f);
    // frame_ in the stream's format: itself, or converted when it comes in
    // another layout or sample format. A frame of another rate, or one whose
    // channels have no mix (a damaged frame read as 23 channels), is passed
    // over like a frame that did not decode, and its time is lost.
    ff::FramePtr inStreamFormat();
    // The end of the stream: what the clock still holds, and the silence for
    // packets lost at the end, then the resampler's rest.
    bool finish(std::vector<float>& out);
    // Damage ended the song early: one line says where and why.
    void reportEnd(const std::string& why);
    // Decoding that starts again from the stream's first packet starts with a
    // decoder as new as the first time, so that it gives the very same samples
    // (AAC draws its noise bands from a generator that a flush does not reset).
    bool freshCodec();
    // A seek's codec: flushed, or new where damage was seen (see passDamage).
    bool resetCodec();
    int streamRate() const { return rate_ > 0 ? rate_ : codec_->sample_rate; }
    bool isMp3() const { return codec_->codec_id == AV_CODEC_ID_MP3; }

    // ---- Output (ffmpeg_decoder_output.cpp) -----------------------------

    // Resamples the front of ready_: the silence due before its frame, a step
    // a call (a gap in the times may be hours long: each call costs a second
    // at most), then the frame from input sample feedFrom_ on; appends the
    // output frames at or after discardUntil_.
    bool feedReady(std::vector<float>& out);
    // What of the silence before p's frame lies from feedFrom_ on.
    void prepare(Placed& p);
    bool feedFrame(std::vector<float>& out, const AVFrame& f, std::int64_t start);
    bool resample(std::vector<float>& out, const std::uint8_t* const* in, int count);
    void dropBeforeTarget(std::vector<float>& out, std::size_t base, int got);
    // Codecs pad their last frame (WMA by up to a frame of 2048 samples): frames
    // past a length the container states exactly are held back and dropped at
    // the end. More than a second of them means the stated length was wrong,
    // and they are played after all.
    void limitToLength(std::vector<float>& out, std::size_t before);

    // ---- Seeking (ffmpeg_decoder_seek.cpp) ------------------------------

    // The open has placed its first frame, so position 0 and the times are known.
    bool settled() const { return clock_ && !clock_->holding() && !clock_->awaitingFirstFrame(); }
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
    bool landedLate(const Placement& at);
    // Puts the demuxer at or before input sample `sample` (negative: the
    // start) and the codec afresh, with nothing read ahead; the next frames
    // are placed by their times.
    bool restartAt(std::int64_t sample);
    // ADTS: puts the demuxer on the last packet the index holds at or before
    // `sample`, whose position it knows (see packet_index.h); false when the
    // index holds none.
    bool restartIndexed(std::int64_t sample);
    // Reads (without decoding) from the index's last packet on until it holds
    // one within a second before `sample`.
    bool coverInIndex(std::int64_t sample);
    // Drops what was decoded and not yet given out, for a fresh start.
    void clearDecoding();
    // After a seek, a frame that comes without a time cannot be placed (WMA's
    // last frame comes out of the flush without one) unless the stream has
    // none at all; decoding that starts from the beginning needs none.
    bool unplaceable() const;
    // Input samples decoded and dropped before a seek's target.
    std::int64_t prerollSamples(int rate) const;
    // Keeps the smallest MP3 frame seen (by what it adds to the reservoir).
    void noteMp3Frame(const AVPacket& packet);
    // Input sample where an MP3 packet's samples start (its frame carries the packet's time).
    std::int64_t packetPosition(std::int64_t pts) const;
    // An MP3 frame takes its main data from up to 511 bytes back, out of the
    // frames before it (the bit reservoir); after a seek the decoder has none
    // and gives silence where a frame's data is missing, and the frames after
    // such a frame still carry its part (the transform's overlap). The frames
    // where the demuxer landed are read ahead until the first whose main data
    // they hold whole: from its overlap on, the output is the decoding from the
    // start. Where that comes after `from`, decoding starts further back.
    bool coverBitReservoir(std::int64_t from);
    // Reads packets ahead until it is known whether the output is exact from
    // input sample `from` on: 0 when it is, else how many samples earlier
    // decoding should at least start (-1: the source was closed).
    std::int64_t reservoirShortfall(std::int64_t from);

    // The decoding has reached the end of the stream. Where the resampler was
    // given what lies before the end, the output frames it made end where
    // decoding from the start ends (limitToLength's rule applied): that is
    // endFrame_. A seek's target past every frame gives the resampler nothing,
    // and the end is looked for, nothing of it given out: where the demuxer
    // landed past all the data (WAV and ASF are sought by arithmetic),
    // decoding starts further back, as in landedLate, until frames come; the
    // last second of those is then sought and resampled; should that not
    // reach the end either, the whole stream is, from its start. True while
    // the search goes on.
    bool reachedEnd();
    // Where decoding that gave `frames` output frames in all ends, after
    // limitToLength: frames past an exact length are dropped unless they are
    // more than a second.
    std::int64_t endAfterLimit(std::int64_t frames) const;

    // ---- State (all of it owned by the stream's decode thread) ----------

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
    std::optional<OggPageChain> pageChain_;     // Ogg: pages missing by number
    std::optional<PacketIndex> index_;          // ADTS: where packets lie
    std::optional<std::int64_t> packetSample_;  // ADTS: input sample of the next packet read, when known

    // The packet being decoded, and what was lost.
    std::int64_t packetSamples_ = 0;             // input samples it holds
    bool packetLengthKnown_ = true;              // the container says how many
    std::optional<std::int64_t> packetStamp_;    // its time in input samples, when it has one
    std::int64_t samplesFromPacket_ = 0;         // decoded from it so far
    std::optional<std::int64_t> lostUntilNext_;  // time from which packets of no stated length were lost
    std::int64_t lostBeforeClock_ = 0;           // samples of packets lost before the first frame
    std::int64_t lastFrameSamples_ = 0;
    std::int64_t largestFrame_ = 0;
    int failuresInARow_ = 0;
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
    enum class EndSearch {
        kNone,       // no search: the output reaches the end, or no seek passed it
        kBack,       // the demuxer landed past every frame: starting further back
        kLastSecond, // the last second of the frames found, resampled
        kFromStart,  // the whole stream resampled
    };
    EndSearch endSearch_ = EndSearch::kNone;
    std::optional<std::int64_t> endFrame_;  // the output frame where the stream ends, once known
    bool resampled_ = false;       // the resampler was given input since decoding last started
    bool decodedSinceStart_ = false;  // a frame was decoded since decoding last started
    bool inputEnded_ = false;  // the demuxer has nothing more
    bool ended_ = false;       // the codec has given its last frame
    bool finished_ = false;    // the clock has placed its last frame
    bool drained_ = false;     // the resampler has given its rest
    int readError_ = 0;        // why the demuxer stopped, when not at the end
    bool reported_ = false;
};

}  // namespace engine::backend
