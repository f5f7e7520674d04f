#include "engine/stream.h"

#include <algorithm>
#include <optional>

namespace engine {

using backend::kOutputChannels;
using backend::kOutputRate;

std::shared_ptr<Stream> Stream::start(std::unique_ptr<backend::Decoder> decoder,
                                      std::shared_ptr<backend::ByteSource> source) {
    std::shared_ptr<Stream> stream(new Stream(std::move(decoder), std::move(source)));
    stream->thread_ = std::thread([raw = stream.get()] { raw->decodeLoop(); });
    return stream;
}

Stream::Stream(std::unique_ptr<backend::Decoder> decoder, std::shared_ptr<backend::ByteSource> source)
    : decoder_(std::move(decoder)), source_(std::move(source)), queue_(kQueueFrames * kOutputChannels) {
    length_ = decoder_->lengthFrames();
}

Stream::~Stream() { close(); }

void Stream::close() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }
    if (source_) source_->close();
    if (thread_.joinable()) thread_.join();
}

void Stream::requestSeekLocked(std::int64_t frame) {
    seekTarget_ = frame;
    ++seekGeneration_;
    queueHead_ = 0;
    queueCount_ = 0;
    queueStartFrame_ = frame;
    decodedEndFrame_ = frame;
    decodeEnded_ = false;
    drained_ = false;
    underrun_ = false;
    priming_ = true;
    handed_.clear();
    unheardFrom_ = frame;
    cv_.notify_all();
}

bool Stream::play(bool restart, std::int64_t heard) {
    std::lock_guard lock(mutex_);
    // An ended stream, or one positioned at its end, starts over.
    bool atEnd = (decodeEnded_ && queueCount_ == 0 && seekTarget_ < 0) || endedLocked(heard);
    bool starts = run_ != ChannelState::kPlaying;
    if (restart || atEnd) {
        requestSeekLocked(0);
        starts = true;
    }
    run_ = ChannelState::kPlaying;
    held_ = held_ || starts;
    return starts;
}

void Stream::pause() {
    std::lock_guard lock(mutex_);
    if (run_ == ChannelState::kPlaying) run_ = ChannelState::kPaused;
}

void Stream::stop() {
    std::lock_guard lock(mutex_);
    run_ = ChannelState::kStopped;
    underrun_ = false;
}

void Stream::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
}

bool Stream::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void Stream::waitReady(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    // A read that waits for the network is not waited for here.
    while (!quit_ && !decodeEnded_ && queuedFramesLocked() < kReadyFrames && !(source_ && source_->waiting())) {
        if (cv_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(2))) ==
                std::cv_status::timeout &&
            Clock::now() >= deadline)
            return;
    }
}

std::int64_t Stream::handedEnd() const {
    std::lock_guard lock(mutex_);
    return handed_.empty() ? -1 : handed_.back().out + handed_.back().count;
}

bool Stream::moving(std::int64_t heard) const {
    const ChannelState st = state(heard);
    return st == ChannelState::kPlaying || st == ChannelState::kStalled;
}

ChannelState Stream::state(std::int64_t heard) const {
    std::lock_guard lock(mutex_);
    if (run_ == ChannelState::kPlaying && endedLocked(heard)) return ChannelState::kStopped;
    // Stalled: out of data because the download is behind (a decoder that is
    // merely busy for a moment is not a stall).
    if (run_ == ChannelState::kPlaying && underrun_ && !decodeEnded_ && source_ && source_->waiting())
        return ChannelState::kStalled;
    return run_;
}

std::int64_t Stream::lengthFrames() const {
    std::lock_guard lock(mutex_);
    return length_;
}

std::int64_t Stream::positionFrames(std::int64_t heard) const {
    std::lock_guard lock(mutex_);
    if (endedLocked(heard)) return length_;
    std::int64_t pos = unheardFrom_;
    for (auto it = handed_.rbegin(); it != handed_.rend(); ++it) {
        if (it->out <= heard) {
            pos = it->at + std::min(heard - it->out, it->count);
            break;
        }
    }
    // Until everything decoded has been heard the position stays short of a
    // length that was only estimated, so that position = length means the end.
    bool allHeard = decodeEnded_ && queueCount_ == 0 && run_ != ChannelState::kPlaying &&
                    (handed_.empty() || heard >= handed_.back().out + handed_.back().count);
    // (A millisecond short, so that it stays short in whole milliseconds too.)
    constexpr std::int64_t kShortFrames = kOutputRate / 1000 + 1;
    if (length_ > 0 && pos > length_ - kShortFrames) pos = allHeard ? length_ : std::max<std::int64_t>(0, length_ - kShortFrames);
    return pos;
}

bool Stream::seek(std::int64_t frame, std::int64_t heard) {
    std::lock_guard lock(mutex_);
    if (frame < 0 || (length_ >= 0 && decodeEnded_ && frame > length_)) return false;
    // A seek after the end moves the position but does not start playing again.
    if (run_ == ChannelState::kPlaying && endedLocked(heard)) run_ = ChannelState::kStopped;
    requestSeekLocked(frame);
    if (run_ == ChannelState::kPlaying) held_ = true;
    return true;
}

void Stream::mix(float* out, int frames, std::int64_t firstFrame) {
    // Every holder of mutex_ keeps it only for copies and flags, never for decoding.
    std::lock_guard lock(mutex_);
    if (run_ != ChannelState::kPlaying || drained_ || held_) return;
    std::size_t wanted = static_cast<std::size_t>(frames);
    // After a seek or a shortage the stream waits for a whole period of data
    // (or its end), so that it starts on a full period and leaves no gaps.
    if (priming_ && queuedFramesLocked() < wanted && !decodeEnded_) {
        underrun_ = true;
        return;
    }
    priming_ = false;
    float gain = volume_.load();
    std::size_t got = std::min(wanted, queuedFramesLocked());
    std::size_t samples = got * kOutputChannels;
    std::size_t capacity = queue_.size();
    for (std::size_t i = 0; i < samples; ++i) out[i] += queue_[(queueHead_ + i) % capacity] * gain;
    queueHead_ = (queueHead_ + samples) % capacity;
    queueCount_ -= samples;
    if (got > 0) {
        const auto count = static_cast<std::int64_t>(got);
        if (!handed_.empty() && handed_.back().out + handed_.back().count == firstFrame &&
            handed_.back().at + handed_.back().count == queueStartFrame_) {
            handed_.back().count += count;
        } else {
            handed_.push_back({firstFrame, queueStartFrame_, count});
            // Only the last few matter: the output holds well under a second.
            while (handed_.size() > 64) {
                unheardFrom_ = handed_.front().at + handed_.front().count;
                handed_.pop_front();
            }
        }
    }
    queueStartFrame_ += static_cast<std::int64_t>(got);
    if (got < wanted) {
        if (decodeEnded_ && seekTarget_ < 0) {
            // Played to the end once the last frame handed out is heard.
            drained_ = true;
            drainedAt_ = got > 0 || handed_.empty() ? firstFrame + static_cast<std::int64_t>(got)
                                                    : handed_.back().out + handed_.back().count;
            length_ = decodedEndFrame_;
        } else {
            underrun_ = true;
            priming_ = true;
        }
    } else {
        underrun_ = false;
    }
    if (queueCount_ < queue_.size() / 2) cv_.notify_all();
}

void Stream::decodeLoop() {
    std::vector<float> chunk;
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] {
            return quit_ || seekTarget_ >= 0 || (!decodeEnded_ && queueCount_ < queue_.size() / 2) ||
                   (!decodeEnded_ && queueCount_ == 0);
        });
        if (quit_) return;
        std::uint64_t generation = seekGeneration_;
        std::int64_t target = seekTarget_;
        seekTarget_ = -1;
        lock.unlock();
        bool ok = true;
        if (target >= 0) ok = decoder_->seekToFrame(target);
        chunk.clear();
        bool more = ok && decoder_->decodeNext(chunk);
        lock.lock();
        if (quit_) return;
        if (generation != seekGeneration_) continue;  // a newer seek replaced this work
        std::size_t offset = 0;
        while (offset < chunk.size()) {
            std::size_t capacity = queue_.size();
            std::size_t space = capacity - queueCount_;
            if (space == 0) {
                cv_.wait(lock, [&] {
                    return quit_ || generation != seekGeneration_ || queueCount_ < queue_.size();
                });
                if (quit_) return;
                if (generation != seekGeneration_) break;
                continue;
            }
            std::size_t n = std::min(space, chunk.size() - offset);
            std::size_t tail = (queueHead_ + queueCount_) % capacity;
            for (std::size_t i = 0; i < n; ++i) queue_[(tail + i) % capacity] = chunk[offset + i];
            queueCount_ += n;
            offset += n;
            decodedEndFrame_ += static_cast<std::int64_t>(n / kOutputChannels);
            cv_.notify_all();  // a start may wait for its first pull's worth
        }
        if (generation != seekGeneration_) continue;
        if (!more && chunk.empty()) {
            decodeEnded_ = true;
            // A seek's target past the end is no length: nothing came after
            // it, and the stream rests at the end the decoder found instead.
            const std::optional<std::int64_t> end = decoder_->endFrame();
            if (end && *end < decodedEndFrame_ && queueCount_ == 0 && handed_.empty())
                queueStartFrame_ = decodedEndFrame_ = unheardFrom_ = *end;
            // The true length is known now; an estimate is replaced by it.
            length_ = decodedEndFrame_;
            cv_.notify_all();
        }
    }
}

}  // namespace engine
