#pragma once
// One playing stream: a decode thread fills a queue of output frames, the
// device thread drains it through mix().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    void play(bool restart);
    void pause();
    void stop();
    ChannelState state() const;
    std::int64_t positionFrames() const;
    std::int64_t lengthFrames() const;
    bool seek(std::int64_t frame);
    void setVolume(float v) { volume_.store(v); }
    float volume() const { return volume_.load(); }

    // Device thread: adds this stream's next `frames` frames, times its volume,
    // to out; they are heard over the following device period.
    void mix(float* out, int frames);

    // Stops the decode thread and closes the source; no callback runs after.
    void close();

private:
    Stream(std::unique_ptr<backend::Decoder> decoder, std::shared_ptr<backend::ByteSource> source);
    void decodeLoop();
    void requestSeekLocked(std::int64_t frame);
    std::size_t queuedFramesLocked() const { return queueCount_ / backend::kOutputChannels; }

    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kQueueFrames = backend::kOutputRate;  // one second ahead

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
    bool ended_ = false;              // played to the end
    bool underrun_ = false;           // the last period lacked data while playing
    bool priming_ = true;             // waiting for a whole period before playing on
    bool quit_ = false;
    ChannelState run_ = ChannelState::kStopped;  // kStopped, kPlaying or kPaused

    // Heard position: the device got frames [heardBase_, heardBase_ + heardChunk_)
    // at heardAt_; they are heard over the following period.
    std::int64_t heardBase_ = 0;
    std::int64_t heardChunk_ = 0;
    Clock::time_point heardAt_{};
};

}  // namespace engine
