#include "engine/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace engine::backend {
namespace {

// Frames held while two in a row that agree on their times are awaited: a
// Vorbis time is off on single packets only, so a few suffice; more held
// means the times are not to be had.
constexpr std::size_t kMaxHeld = 12;

bool agree(const ClockFrame& a, const ClockFrame& b) {
    return a.stamp && b.stamp && *b.stamp - *a.stamp == a.samples;
}

}  // namespace

FrameClock::FrameClock(StampKind kind, int rate, double samplesPerTick)
    : kind_(kind), rate_(std::max(rate, 1)), samplesPerTick_(samplesPerTick) {}

void FrameClock::restart(std::int64_t fallback, bool seek) {
    mode_ = Mode::kAnchor;
    seek_ = seek;
    fallback_ = fallback;
    next_ = fallback;
    held_.clear();
    lost_ = 0;
    pagesLost_ = false;
}

void FrameClock::restartAt(std::int64_t position) {
    mode_ = Mode::kRunning;
    next_ = position;
    held_.clear();
    lost_ = 0;
    pagesLost_ = false;
}

void FrameClock::offer(const ClockFrame& frame, std::vector<Placement>& placed) {
    grid_ = std::gcd(grid_, frame.samples);
    switch (mode_) {
        case Mode::kRunning: return run(frame, placed);
        case Mode::kAnchor: return anchor(frame, placed);
        case Mode::kConfirmGap: return confirmGap(frame, placed);
        case Mode::kAfterLostPages: return afterLostPages(frame, placed);
    }
}

void FrameClock::run(const ClockFrame& f, std::vector<Placement>& placed) {
    switch (kind_) {
        case StampKind::kCounted:
            emit(f, next_ + lost_, lost_, false, placed);
            return;
        case StampKind::kExact:
            if (!f.stamp || !origin_) {
                // Without a time, what was passed over lies before it.
                emit(f, next_ + lost_, lost_, false, placed);
                return;
            }
            if (const std::int64_t at = positionOf(*f.stamp); at - next_ >= threshold() && at <= latest()) {
                held_.push_back(f);
                mode_ = Mode::kConfirmGap;
                return;
            }
            // Packets passed over show in the times, where they are lost.
            emit(f, next_, 0, false, placed);
            return;
        case StampKind::kPaged:
            if (pagesLost_ && origin_) {
                pagesLost_ = false;
                held_.push_back(f);
                mode_ = Mode::kAfterLostPages;
                return;
            }
            pagesLost_ = false;
            emit(f, next_, 0, false, placed);
            return;
    }
}

void FrameClock::confirmGap(const ClockFrame& f, std::vector<Placement>& placed) {
    const ClockFrame held = held_.front();
    held_.clear();
    mode_ = Mode::kRunning;
    const std::int64_t at = positionOf(*held.stamp);
    // A time that comes back on the next frame was damage to the time.
    const bool kept = !f.stamp || std::llabs(positionOf(*f.stamp) - (at + held.samples)) < threshold();
    if (kept)
        emit(held, at, at - next_, false, placed);
    else
        emit(held, next_, 0, false, placed);
    run(f, placed);
}

void FrameClock::afterLostPages(const ClockFrame& f, std::vector<Placement>& placed) {
    held_.push_back(f);
    const std::optional<std::size_t> agreeing = agreeingHeld();
    if (!agreeing && held_.size() < kMaxHeld) return;
    mode_ = Mode::kRunning;
    if (agreeing) {
        // The frames before the agreeing one lie right before it.
        std::int64_t before = 0;
        for (std::size_t i = 0; i < *agreeing; ++i) before += held_[i].samples;
        const std::int64_t at = positionOf(*held_[*agreeing].stamp);
        const std::int64_t start = at - before;
        if (start - next_ >= threshold() && at <= latest()) return placeHeldFrom(start, start - next_, false, placed);
    }
    placeHeldFrom(next_, 0, false, placed);
}

void FrameClock::anchor(const ClockFrame& f, std::vector<Placement>& placed) {
    if (kind_ != StampKind::kPaged) {
        mode_ = Mode::kRunning;
        if (!seek_) {
            // The open: packets lost before the first frame lie before it.
            const std::int64_t start = next_ + lost_;
            if (f.stamp && !origin_) origin_ = *f.stamp - start;
            return emit(f, start, lost_, false, placed);
        }
        if (!f.stamp) return emit(f, fallback_, 0, false, placed);
        return emit(f, positionOf(*f.stamp), 0, true, placed);
    }
    held_.push_back(f);
    std::optional<std::size_t> agreeing = agreeingHeld();
    if (!agreeing && held_.size() < kMaxHeld) return;
    mode_ = Mode::kRunning;
    if (!agreeing) {
        // No two agree: the first time there is, as good as any.
        for (std::size_t i = 0; i < held_.size() && !agreeing; ++i)
            if (held_[i].stamp) agreeing = i;
        if (!agreeing) return placeHeldFrom(fallback_, 0, false, placed);
    }
    std::int64_t before = 0;
    for (std::size_t i = 0; i < *agreeing; ++i) before += held_[i].samples;
    if (!origin_) origin_ = *held_[*agreeing].stamp - (next_ + before);
    placeHeldFrom(positionOf(*held_[*agreeing].stamp) - before, 0, seek_, placed);
}

std::optional<std::size_t> FrameClock::agreeingHeld() const {
    for (std::size_t i = 0; i + 1 < held_.size(); ++i)
        if (agree(held_[i], held_[i + 1])) return i;
    return std::nullopt;
}

void FrameClock::placeHeldFrom(std::int64_t start, std::int64_t silence, bool anchored,
                               std::vector<Placement>& placed) {
    std::vector<ClockFrame> frames;
    frames.swap(held_);
    for (const ClockFrame& f : frames) {
        emit(f, start, silence, anchored, placed);
        start += f.samples;
        silence = 0;
        anchored = false;
    }
}

std::int64_t FrameClock::finish(std::vector<Placement>& placed) {
    const std::int64_t lost = lost_;  // after the frames held
    if (mode_ == Mode::kConfirmGap) {
        // Nothing after the jump says otherwise: it stands.
        const std::int64_t at = positionOf(*held_.front().stamp);
        placeHeldFrom(at, at - next_, false, placed);
    } else {
        // What still waits has no frame after it to agree with: it goes on
        // from the frame before (or where a seek asked).
        placeHeldFrom(mode_ == Mode::kAnchor && seek_ ? fallback_ : next_, 0, false, placed);
    }
    mode_ = Mode::kRunning;
    lost_ = 0;
    return kind_ == StampKind::kPaged ? 0 : lost;
}

void FrameClock::emit(const ClockFrame& f, std::int64_t start, std::int64_t silence, bool anchored,
                      std::vector<Placement>& placed) {
    placed.push_back({start, silence, anchored});
    next_ = start + f.samples;
    lost_ = 0;
}

std::int64_t FrameClock::positionOf(std::int64_t stamp) const {
    const std::int64_t sample = stamp - *origin_;
    if (samplesPerTick_ > 1 && static_cast<double>(grid_) > 4 * samplesPerTick_)
        return std::llround(static_cast<double>(sample) / static_cast<double>(grid_)) * grid_;
    return sample;
}

// Gaps shorter than a millisecond are the container's rounding.
std::int64_t FrameClock::threshold() const { return std::max(1, rate_ / 1000); }

// A time more than a second past the stated length (a minute past the frame
// before, when no length is stated) is damage itself and not followed.
std::int64_t FrameClock::latest() const { return length_ ? *length_ + rate_ : next_ + 60 * std::int64_t{rate_}; }

}  // namespace engine::backend
