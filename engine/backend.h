#pragma once
// The engine's back ends and what the core expects of each.
//
// The core (engine.cpp, stream.cpp, recording.cpp) keeps handles, states, positions and
// volumes; the back ends below do the work over the libraries:
//
//   Decoder  (ffmpeg_decoder.cpp)  FFmpeg demuxing and decoding to the output
//            format. Made by openFileDecoder/openSourceDecoder on the calling
//            thread, then used only by its stream's decode thread. Not
//            thread-safe; never blocks except inside a ByteSource read.
//   Output   (pulse_audio.cpp)     A PulseAudio playback stream (PulseAudio, or
//            PipeWire's PulseAudio service), in pull mode from its mainloop
//            thread; the server's own latency report gives the heard frame.
//            (sdl_audio.cpp)       SDL2 audio device in pull mode from SDL's
//            audio thread, for every other driver (dummy and disk in tests).
//            openOutput chooses. The pull function must not block on anything
//            but short critical sections and must fill every frame it is given
//            (silence where nothing plays). Locks: the output holds its own
//            lock around every pull and around discardPending's change; the
//            core never calls the output while holding a lock a pull takes.
//   Capture  (sdl_capture.cpp)     SDL2 recording device in push mode. The
//            block function runs on SDL's capture thread with every block.
//   HttpSource (http_source.cpp)   libcurl download on its own thread into a
//            growing buffer that a Decoder reads through a ByteSource; reads
//            wait for bytes that have not arrived yet.
//
// Every back end object is closed by its destructor, which also joins the
// threads it started: once it returns, no callback of that object runs again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/result.h"

namespace engine::backend {

// The one output format: everything is decoded and resampled to this.
inline constexpr int kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;
inline constexpr int kBytesPerFrame = kOutputChannels * static_cast<int>(sizeof(float));

// Bytes a Decoder reads when it does not read a file itself.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes at the read position; waits while they have not arrived.
    // Gives the count, 0 at the end, or -1 when the source failed or was closed.
    virtual int read(std::uint8_t* buffer, int size) = 0;
    // Moves the read position; -1 when the target is unreachable.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Total size in bytes, -1 while it is unknown.
    virtual std::int64_t size() const = 0;
    // Wakes a waiting read and makes every later read fail.
    virtual void close() = 0;
    // Whether a read is waiting for bytes that have not arrived yet.
    virtual bool waiting() const = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Appends the next decoded frames (interleaved float at kOutputRate,
    // kOutputChannels) to out. False at the end of the stream or on a fatal error.
    virtual bool decodeNext(std::vector<float>& out) = 0;
    // The next decodeNext continues exactly at this frame: the one that
    // decoding (and resampling) the whole stream from its start gives there.
    // Decodes from a point before it and drops what comes before.
    virtual bool seekToFrame(std::int64_t frame) = 0;
    // Length in output frames from the container, -1 when unknown.
    virtual std::int64_t lengthFrames() const = 0;
    // Once decodeNext gave false at the end of the stream: the output frame
    // where the stream ends, as decoding it from its start gives it. A seek
    // past that end gives no frames, and the decoder has looked for the end
    // before it said so. nullopt when decoding stopped short of the end (an
    // error, the source closed).
    virtual std::optional<std::int64_t> endFrame() const = 0;
};

// A local file, read through a descriptor checked (without blocking) to be a
// regular file; kFileOpen for anything else.
Result<std::shared_ptr<ByteSource>> openFileSource(const std::string& path);

// formats: a comma-separated list of FFmpeg demuxer names that may be used.
// FFmpeg reads files through openFileSource and never opens anything itself.
Result<std::unique_ptr<Decoder>> openFileDecoder(const std::string& path, const std::string& formats);
// Opens without seeking first (so the open does not wait for the end of a
// download), and only when that fails, again with seeking allowed. extension
// (of the address's path, may be "") helps to recognise the format early.
Result<std::unique_ptr<Decoder>> openSourceDecoder(std::shared_ptr<ByteSource> source, const std::string& formats,
                                                   const std::string& extension);

// Fills `frames` interleaved frames at out; called on the device thread (or
// in setAwake, with the output's lock held as on that thread).
// firstFrame numbers out[0] among all frames the output ever pulled (0, 1, ...,
// on across rests): the numbering of heardFrame.
using PullFunction = std::function<void(float* out, int frames, std::int64_t firstFrame)>;

class Output {
public:
    virtual ~Output() = default;
    // Asleep, nothing wakes for silence (the device is closed, or the stream
    // corked and emptied); awake, it pulls again. False when the device cannot
    // be opened again.
    virtual bool setAwake(bool awake) = 0;
    // The frame being heard now, in the numbering of PullFunction's firstFrame:
    // what was pulled minus what the sound server and the device still hold,
    // moving steadily between pulls. Never goes back. Any thread; takes no
    // lock that a pull holds.
    virtual std::int64_t heardFrame() const = 0;
    // Runs change() while no pull runs, then drops what was pulled and is not
    // heard yet where the output can (so that a start or a seek is heard at
    // once); dropped frames count as heard.
    virtual void discardPending(const std::function<void()>& change) = 0;
};
// The sound server's stream where SDL_AUDIODRIVER is unset or names it and a
// server answers, else SDL's output. kDriver when the server has no output.
Result<std::unique_ptr<Output>> openOutput(PullFunction pull);
Result<std::unique_ptr<Output>> openSdlOutput(PullFunction pull);
// The name of output device `index` (0 = first), nullopt when there is none.
std::optional<std::string> sdlOutputDeviceName(int index);
// The name of the default output, nullopt when the driver has none to give.
std::optional<std::string> sdlDefaultOutputName();

// The sound server, when the output goes through it: whether one answers at
// all (nullopt), and then whether it has an output (a sink) to play to.
std::optional<bool> pulseServerHasOutput();
// The sound server's names for its default output and its n-th output (0 =
// first); nullopt without a server or without that output.
std::optional<std::string> pulseOutputName(int index);
std::optional<std::string> pulseDefaultOutputName();
// Whether this process's output goes through the sound server (SDL_AUDIODRIVER
// unset, "pulseaudio" or "pipewire").
bool outputUsesSoundServer();

// Gets each recorded block (interleaved float at the requested rate and
// channels); returning false stops recording. Called on the capture thread.
using CaptureFunction = std::function<bool(const float* samples, int frames)>;

class Capture {
public:
    virtual ~Capture() = default;
    virtual int channels() const = 0;
};
// device 0 (or -1) is the system's default recording device, n > 0 the n-th listed one.
Result<std::unique_ptr<Capture>> openSdlCapture(int device, int rate, int channels, CaptureFunction onBlock);

// Gets every downloaded block in order; (nullptr, 0) once when the download ends.
using DownloadFunction = std::function<void(const void* buffer, std::uint32_t length)>;

// Starts downloading an http or https address; the result reads it.
Result<std::shared_ptr<ByteSource>> startHttpSource(const std::string& url, DownloadFunction onBlock);

}  // namespace engine::backend
