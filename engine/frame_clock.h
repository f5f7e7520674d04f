#pragma once
// Where each decoded frame lies in its stream, and where time was lost.
//
// Positions count input samples (at the stream's own rate) from the first
// sample that decoding from the start gives. Decoding from the start puts each
// frame right after the one before it, as FFmpeg's own decoding of the file
// does; silence stands in only for time that was lost, as far as the container
// can tell (StampKind says how far that is). A time that jumps and comes back
// is damage to the time, not lost audio: nothing is inserted for it.
//
// After a seek the next frames are placed by their times, so that decoding
// goes on with what decoding from the start gives there; the decoder checks
// that it started decoding early enough for that (Placement::anchored).

#include <cstdint>
#include <optional>
#include <vector>

namespace engine::backend {

// How far a container's times can be believed.
enum class StampKind {
    // Each packet's time is the container's own (FLAC's frame numbers, MP4's
    // sample table, APE's frames, WAV's bytes, ASF's milliseconds): a gap in
    // them is time lost, once the frame after the gap agrees with it.
    kExact,
    // Only a page's end is (Ogg's granule position); the demuxer estimates the
    // times of the packets within from their lengths, wrongly where Vorbis
    // changes its block size, and a damaged page may carry any time. A jump
    // is time lost only where pages are missing by their numbers, and it is
    // measured where two frames in a row agree on their times.
    kPaged,
    // None: the demuxer counts what it reads (raw MP3, ADTS). Only a packet
    // passed over loses time: its length.
    kCounted,
};

// A decoded frame as the clock sees it.
struct ClockFrame {
    std::optional<std::int64_t> stamp;  // its time in input samples (not yet from position 0)
    std::int64_t samples = 0;
};

// Where a frame goes.
struct Placement {
    std::int64_t start = 0;    // the position of its first sample
    std::int64_t silence = 0;  // samples of lost time right before it
    // The first frame after a seek, placed by its time: the decoder checks that
    // its decoding began before it.
    bool anchored = false;
};

class FrameClock {
public:
    // samplesPerTick: input samples per unit of the container's clock; one
    // coarser than a sample (ASF's milliseconds) cannot place a frame exactly,
    // but frames lie on the grid of the codec's frame length, which such a
    // clock is always well within half a step of.
    FrameClock(StampKind kind, int rate, double samplesPerTick);

    // The open (seek false: position 0 is the next frame's first sample) or a
    // seek: the next frames are placed by their times; frames without times go
    // to `fallback`.
    void restart(std::int64_t fallback, bool seek);
    // A seek to a place whose position is known: the next frame starts there.
    void restartAt(std::int64_t position);
    // The length the container states, if any: times far past it are damage.
    void setLength(std::optional<std::int64_t> samples) { length_ = samples; }
    // A packet passed over (it did not decode) that held `samples`.
    void packetLost(std::int64_t samples) { lost_ += samples; }
    // Ogg pages went missing before the packet that comes next.
    void pagesLost() { pagesLost_ = true; }

    // Takes the next decoded frame. The frames placed now (held ones first, in
    // order) are appended to `placed`; the others wait for the frames after.
    void offer(const ClockFrame& frame, std::vector<Placement>& placed);
    // The end: places what waits; gives the silence due for packets lost at the end.
    std::int64_t finish(std::vector<Placement>& placed);

    // The time of position 0 (known once a frame with a time came after the open).
    std::optional<std::int64_t> origin() const { return origin_; }
    // After restart(), no frame came yet.
    bool awaitingFirstFrame() const { return mode_ == Mode::kAnchor && held_.empty(); }
    // Frames wait to be placed.
    bool holding() const { return !held_.empty(); }
    // The position after the last frame placed.
    std::int64_t next() const { return next_; }

private:
    enum class Mode {
        kRunning,         // each frame right after the one before
        kAnchor,          // after restart(): place by times
        kConfirmGap,      // kExact: the held frame's time jumps ahead
        kAfterLostPages,  // kPaged: the held frames came after missing pages
    };

    void run(const ClockFrame& f, std::vector<Placement>& placed);
    void anchor(const ClockFrame& f, std::vector<Placement>& placed);
    void confirmGap(const ClockFrame& f, std::vector<Placement>& placed);
    void afterLostPages(const ClockFrame& f, std::vector<Placement>& placed);
    // The first of the held frames whose time the one after it agrees with.
    std::optional<std::size_t> agreeingHeld() const;
    void placeHeldFrom(std::int64_t start, std::int64_t silence, bool anchored, std::vector<Placement>& placed);
    void emit(const ClockFrame& f, std::int64_t start, std::int64_t silence, bool anchored,
              std::vector<Placement>& placed);
    std::int64_t positionOf(std::int64_t stamp) const;
    std::int64_t threshold() const;
    std::int64_t latest() const;

    StampKind kind_;
    int rate_;
    double samplesPerTick_;
    Mode mode_ = Mode::kAnchor;
    bool seek_ = false;               // the restart was a seek's
    std::int64_t fallback_ = 0;       // where a frame without a time goes after restart()
    std::optional<std::int64_t> origin_;
    std::optional<std::int64_t> length_;
    std::int64_t next_ = 0;           // the position after the last placed frame
    std::int64_t lost_ = 0;           // samples of packets passed over since the last frame
    bool pagesLost_ = false;
    std::int64_t grid_ = 0;           // greatest common divisor of the frames' lengths
    std::vector<ClockFrame> held_;    // offered and not placed yet
};

}  // namespace engine::backend
