#pragma once
// One playing stream: a decode thread fills a queue of output frames, the
// device thread drains it through mix().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/backend.h"
#include "engine/engine.h"

namespace engine {

class Stream {
public:
    static std::shared_ptr<Stream> start(std::unique_ptr<backend::Decoder> decoder,
                                         std::shared_ptr<backend::ByteSource> source);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // `heard` below is the output frame being heard now (Output::heardFrame).

    // True when the stream starts moving from another place than where it is
    // heard (it was not playing, or starts over); it is then held.
    bool play(bool restart, std::int64_t heard);
    void pause();
    void stop();
    ChannelState state(std::int64_t heard) const;
    std::int64_t positionFrames(std::int64_t heard) const;
    std::int64_t lengthFrames() const;
    // A playing stream is held after a seek.
    bool seek(std::int64_t frame, std::int64_t heard);
    void setVolume(float v) { volume_.store(v); }
    float volume() const { return volume_.load(); }
    // Held, the stream hands nothing to the output while it gets ready to
    // start (the output then drops what it queued and the stream is released).
    void release();
    bool held() const;
    // Waits, at most `limit`, until the first pull of a start can be filled.
    void waitReady(std::chrono::milliseconds limit);
    // The output frame after the last one this stream handed out, -1 when none
    // since the last seek.
    std::int64_t handedEnd() const;
    // Whether the stream plays (or would, given data), by its own state alone.
    bool moving(std::int64_t heard) const;

    // Device thread: adds this stream's next `frames` frames, times its volume,
    // to out, which the output numbers from firstFrame on.
    void mix(float* out, int frames, std::int64_t firstFrame);

    // Stops the decode thread and closes the source; no callback runs after.
    void close();

private:
    Stream(std::unique_ptr<backend::Decoder> decoder, std::shared_ptr<backend::ByteSource> source);
    void decodeLoop();
    void requestSeekLocked(std::int64_t frame);
    std::size_t queuedFramesLocked() const { return queueCount_ / backend::kOutputChannels; }
    bool endedLocked(std::int64_t heard) const { return drained_ && heard >= drainedAt_; }

    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kQueueFrames = backend::kOutputRate;  // one second ahead
    // Enough for the first pull of a start (outputs pull at most this at once).
    static constexpr std::size_t kReadyFrames = 1024;

    // Owned by the decode thread (and by the opener before it starts).
    std::unique_ptr<backend::Decoder> decoder_;
    std::shared_ptr<backend::ByteSource> source_;  // closed to wake a waiting read
    std::thread thread_;

    std::atomic<float> volume_{1.0f};

    // Protected by mutex_:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<float> queue_;        // ring of interleaved samples
    std::size_t queueHead_ = 0;       // index of the first queued sample
    std::size_t queueCount_ = 0;      // samples queued
    std::int64_t queueStartFrame_ = 0;  // stream frame of the queue's first frame
    std::int64_t decodedEndFrame_ = 0;  // stream frame after the last queued one
    std::int64_t length_ = -1;        // frames; -1 unknown
    std::int64_t seekTarget_ = -1;    // pending seek for the decode thread
    std::uint64_t seekGeneration_ = 0;
    bool decodeEnded_ = false;        // the decoder reached the end (or failed)
    bool drained_ = false;            // everything was handed out...
    std::int64_t drainedAt_ = 0;      // ...and is heard from this output frame on
    bool underrun_ = false;           // the last period lacked data while playing
    bool priming_ = true;             // waiting for a whole period before playing on
    bool held_ = false;
    bool quit_ = false;
    ChannelState run_ = ChannelState::kStopped;  // kStopped, kPlaying or kPaused

    // Which stream frames went out in which output frames: output frames
    // [out, out + count) carried stream frames [at, at + count). The heard
    // output frame maps back to the heard stream frame through them.
    struct Handed {
        std::int64_t out;
        std::int64_t at;
        std::int64_t count;
    };
    std::deque<Handed> handed_;
    std::int64_t unheardFrom_ = 0;  // the position before the first of them (a seek's target)
};

}  // namespace engine
