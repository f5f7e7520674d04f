#include "engine/stream.h"

#include <algorithm>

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
    ended_ = false;
    underrun_ = false;
    priming_ = true;
    heardBase_ = frame;
    heardChunk_ = 0;
    cv_.notify_all();
}

void Stream::play(bool restart) {
    std::lock_guard lock(mutex_);
    // An ended stream, or one positioned at its end, starts over.
    bool atEnd = decodeEnded_ && queueCount_ == 0 && seekTarget_ < 0;
    if (restart || ended_ || atEnd) requestSeekLocked(0);
    run_ = ChannelState::kPlaying;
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

ChannelState Stream::state() const {
    std::lock_guard lock(mutex_);
    if (ended_) return ChannelState::kStopped;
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

std::int64_t Stream::positionFrames() const {
    std::lock_guard lock(mutex_);
    if (ended_) return length_ >= 0 ? length_ : heardBase_ + heardChunk_;
    std::int64_t heard = 0;
    if (heardChunk_ > 0) {
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - heardAt_).count();
        heard = std::min<std::int64_t>(heardChunk_, elapsed * kOutputRate / 1000000);
        if (run_ != ChannelState::kPlaying) heard = heardChunk_;
    }
    std::int64_t pos = heardBase_ + heard;
    // Until everything decoded has been heard the position stays short of a
    // length that was only estimated, so that position = length means the end.
    bool allHeard = decodeEnded_ && queueCount_ == 0 && run_ != ChannelState::kPlaying;
    // (A millisecond short, so that it stays short in whole milliseconds too.)
    constexpr std::int64_t kShortFrames = kOutputRate / 1000 + 1;
    if (length_ > 0 && pos > length_ - kShortFrames) pos = allHeard ? length_ : std::max<std::int64_t>(0, length_ - kShortFrames);
    return pos;
}

bool Stream::seek(std::int64_t frame) {
    std::lock_guard lock(mutex_);
    if (frame < 0 || (length_ >= 0 && decodeEnded_ && frame > length_)) return false;
    requestSeekLocked(frame);
    return true;
}

void Stream::mix(float* out, int frames) {
    // Every holder of mutex_ keeps it only for copies and flags, never for decoding.
    std::lock_guard lock(mutex_);
    if (run_ != ChannelState::kPlaying || ended_) {
        if (heardChunk_ > 0) {
            heardBase_ += heardChunk_;
            heardChunk_ = 0;
        }
        return;
    }
    heardBase_ += heardChunk_;
    heardChunk_ = 0;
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
    queueStartFrame_ += static_cast<std::int64_t>(got);
    heardChunk_ = static_cast<std::int64_t>(got);
    heardAt_ = Clock::now();
    if (got < wanted) {
        if (decodeEnded_ && seekTarget_ < 0) {
            if (got == 0) {
                ended_ = true;
                run_ = ChannelState::kStopped;  // a seek after the end does not start it again
                length_ = decodedEndFrame_;
                heardBase_ = decodedEndFrame_;
            }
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
        }
        if (generation != seekGeneration_) continue;
        if (!more && chunk.empty()) {
            decodeEnded_ = true;
            // The true length is known now; an estimate is replaced by it.
            length_ = decodedEndFrame_;
        }
    }
}

}  // namespace engine
