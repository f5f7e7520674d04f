// The engine's public operations on streams and the output: the handle table
// and the output mix (recordings are in recording.cpp). Objects that stop
// threads (streams, recordings, the output) are always destroyed outside
// state().mutex, since their callbacks may call back into the engine.

#include "engine/engine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/backend.h"
#include "engine/errors.h"
#include "engine/plugins.h"
#include "engine/recording.h"
#include "engine/stream.h"

namespace engine {
namespace {

using backend::kBytesPerFrame;
using backend::kOutputChannels;
using backend::kOutputRate;

constexpr const char* kBaseFormats = "mp3,wav,flac,asf,mov,ogg,ape,aac";

struct EngineState {
    std::mutex mutex;  // protects everything below but the mixer's list
    bool started = false;
    std::unique_ptr<backend::Output> output;
    std::map<Handle, std::shared_ptr<Stream>> streams;
    std::string formats = kBaseFormats;
    Handle nextHandle = 1;
    std::atomic<float> masterVolume{1.0f};
    // Since when no stream has played; empty while one plays.
    std::optional<std::chrono::steady_clock::time_point> idleSince;
    bool outputResting = false;
    // Rests the output once it has been idle long enough, whether or not
    // anybody asks the engine anything meanwhile.
    std::thread settler;
    std::condition_variable settlerWake;
    bool settlerStop = false;

    // The device thread's view of the open streams; protected by mixMutex.
    std::mutex mixMutex;
    std::vector<std::shared_ptr<Stream>> mixing;
};

EngineState& state() {
    static EngineState* s = new EngineState;  // never destroyed: device threads may outlive static teardown
    return *s;
}

Handle newHandleLocked(EngineState& s) {
    Handle h = s.nextHandle++;
    if (s.nextHandle & kRecordingHandleBit) s.nextHandle = 1;
    return h;
}

// The output frame being heard now.
std::int64_t heardLocked(const EngineState& s) { return s.output ? s.output->heardFrame() : 0; }

struct Found {
    std::shared_ptr<Stream> stream;
    std::int64_t heard = 0;
};

Found findStream(Handle h) {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.streams.find(h);
    if (it == s.streams.end()) return {};
    return {it->second, heardLocked(s)};
}

void mixAll(float* out, int frames, std::int64_t firstFrame) {
    EngineState& s = state();
    std::fill(out, out + static_cast<std::ptrdiff_t>(frames) * kOutputChannels, 0.0f);
    std::lock_guard lock(s.mixMutex);
    for (const auto& stream : s.mixing) stream->mix(out, frames, firstFrame);
    float master = s.masterVolume.load();
    if (master != 1.0f)
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(frames) * kOutputChannels; ++i) out[i] *= master;
}

Handle addStream(std::unique_ptr<backend::Decoder> decoder, std::shared_ptr<backend::ByteSource> source) {
    auto stream = Stream::start(std::move(decoder), std::move(source));
    EngineState& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.started) {
        lock.unlock();
        stream->close();
        return failWith(ErrorCode::kInit, Handle{0});
    }
    Handle h = newHandleLocked(s);
    s.streams[h] = stream;
    {
        std::lock_guard mix(s.mixMutex);
        s.mixing.push_back(stream);
    }
    setLastError(ErrorCode::kOk);
    return h;
}

bool startedNow() {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    return s.started;
}

// The output device rests while no stream plays (or waits for data to play):
// closed, nothing wakes for silence. It closes only after a while without
// play, so that a pause or a change of song does not reopen it at once.
constexpr auto kOutputRestAfter = std::chrono::seconds(2);

void settleOutputLocked(EngineState& s) {
    if (!s.started || !s.output) return;
    bool moving = false;
    const std::int64_t heard = heardLocked(s);
    for (const auto& [h, stream] : s.streams) {
        if (stream->moving(heard)) {
            moving = true;
            break;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (moving) {
        s.idleSince.reset();
        s.output->setAwake(true);
        if (s.outputResting) s.settlerWake.notify_all();
        s.outputResting = false;
    } else if (!s.idleSince) {
        s.idleSince = now;
    } else if (now - *s.idleSince >= kOutputRestAfter && !s.outputResting) {
        s.output->setAwake(false);
        s.outputResting = true;
    }
}

void settleOutput() {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    settleOutputLocked(s);
}

// How long a start waits for its stream's first frames to be decoded.
constexpr auto kReadyLimit = std::chrono::milliseconds(200);

// A held stream (one that starts or seeks while playing) goes out: once its
// first frames are ready, and where nothing else is waiting to be heard, the
// output drops what it queued so that the stream is heard at once.
void startHeard(const std::shared_ptr<Stream>& stream) {
    stream->waitReady(kReadyLimit);
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.started || !s.output || s.outputResting) {
        // A resting output holds nothing: the stream goes out with its first pull.
        stream->release();
        settleOutputLocked(s);
        return;
    }
    settleOutputLocked(s);
    const std::int64_t heard = heardLocked(s);
    bool othersQueued = false;
    for (const auto& [h, other] : s.streams)
        if (other->handedEnd() > heard) othersQueued = true;
    if (othersQueued) stream->release();
    else s.output->discardPending([&] { stream->release(); });
}

// While the device is awake it looks every so often, so that a song that
// ends by itself, or a pause nobody asks about afterwards, still lets it rest.
void settlerLoop() {
    EngineState& s = state();
    std::unique_lock lock(s.mutex);
    while (!s.settlerStop) {
        if (s.outputResting) {
            s.settlerWake.wait(lock);
            continue;
        }
        const auto due = s.idleSince ? *s.idleSince + kOutputRestAfter : std::chrono::steady_clock::now() + kOutputRestAfter;
        if (s.settlerWake.wait_until(lock, due) == std::cv_status::timeout) settleOutputLocked(s);
    }
}

std::string allowedFormats() {
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    return s.formats;
}

// "mp3" of "http://host/a/b.mp3?x=1#y"; "" when the path has none.
std::string urlExtension(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::size_t slash = path.find('/', path.find("://") == std::string::npos ? 0 : path.find("://") + 3);
    if (slash == std::string::npos) return {};
    std::string last = path.substr(path.rfind('/') + 1);
    std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

}  // namespace

bool init(int device, int frequency) {
    if (device != -1 && device != 1) return fail(ErrorCode::kDriver);
    if (frequency != kOutputRate) return fail(ErrorCode::kIllegalParam);
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.started) return fail(ErrorCode::kAlready);
    auto output = backend::openOutput(&mixAll);
    if (!output) return fail(output.error().code);
    s.output = output.take();
    // Opened once to know the device works; it sleeps until a stream plays.
    s.output->setAwake(false);
    s.outputResting = true;
    s.idleSince.reset();
    s.started = true;
    s.settlerStop = false;
    s.settler = std::thread(settlerLoop);
    return succeed();
}

bool free() {
    EngineState& s = state();
    std::unique_ptr<backend::Output> output;
    std::map<Handle, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started) return fail(ErrorCode::kInit);
        s.started = false;
        output = std::move(s.output);
        streams.swap(s.streams);
        s.settlerStop = true;
        s.settlerWake.notify_all();
    }
    s.settler.join();
    output.reset();  // the device thread is gone after this
    releaseRecordings();
    {
        std::lock_guard mix(s.mixMutex);
        s.mixing.clear();
    }
    for (auto& [h, stream] : streams) stream->close();
    return succeed();
}

Handle pluginLoad(const std::string& path) {
    auto formats = loadPluginFormats(path);
    if (!formats) return failWith(formats.error().code, Handle{0});
    EngineState& s = state();
    std::lock_guard lock(s.mutex);
    s.formats += "," + formats.value();
    setLastError(ErrorCode::kOk);
    return newHandleLocked(s);
}

Handle streamCreateFile(const std::string& path) {
    if (!startedNow()) return failWith(ErrorCode::kInit, Handle{0});
    auto decoder = backend::openFileDecoder(path, allowedFormats());
    if (!decoder) return failWith(decoder.error().code, Handle{0});
    return addStream(decoder.take(), nullptr);
}

Handle streamCreateUrl(const std::string& url, DownloadProc onDownload) {
    if (!startedNow()) return failWith(ErrorCode::kInit, Handle{0});
    auto source = backend::startHttpSource(url, std::move(onDownload));
    if (!source) return failWith(source.error().code, Handle{0});
    auto decoder = backend::openSourceDecoder(source.value(), allowedFormats(), urlExtension(url));
    if (!decoder) {
        // Joins the download thread: no block of this address arrives later.
        source.value()->close();
        source = Error{};
        return failWith(decoder.error().code == ErrorCode::kFormat ? ErrorCode::kFormat : ErrorCode::kNoNet,
                        Handle{0});
    }
    return addStream(decoder.take(), source.value());
}

bool streamFree(Handle h) {
    EngineState& s = state();
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.streams.find(h);
        if (it == s.streams.end()) return fail(ErrorCode::kHandle);
        stream = std::move(it->second);
        s.streams.erase(it);
    }
    {
        std::lock_guard mix(s.mixMutex);
        std::erase(s.mixing, stream);
    }
    stream->close();
    settleOutput();
    return succeed();
}

bool channelPlay(Handle h, bool restart) {
    auto [stream, heard] = findStream(h);
    if (!stream) return fail(ErrorCode::kHandle);
    if (stream->play(restart, heard)) startHeard(stream);
    else settleOutput();
    return succeed();
}

bool channelPause(Handle h) {
    auto stream = findStream(h).stream;
    if (!stream) return fail(ErrorCode::kHandle);
    stream->pause();
    settleOutput();
    return succeed();
}

bool channelStop(Handle h) {
    auto stream = findStream(h).stream;
    if (!stream) return fail(ErrorCode::kHandle);
    stream->stop();
    settleOutput();
    return succeed();
}

ChannelState channelIsActive(Handle h) {
    auto [stream, heard] = findStream(h);
    if (!stream) return failWith(ErrorCode::kHandle, ChannelState::kStopped);
    const ChannelState st = stream->state(heard);
    setLastError(ErrorCode::kOk);
    return st;
}

std::int64_t channelGetPosition(Handle h) {
    auto [stream, heard] = findStream(h);
    if (!stream) return failWith(ErrorCode::kHandle, std::int64_t{-1});
    setLastError(ErrorCode::kOk);
    return stream->positionFrames(heard) * kBytesPerFrame;
}

std::int64_t channelGetLength(Handle h) {
    auto stream = findStream(h).stream;
    if (!stream) return failWith(ErrorCode::kHandle, std::int64_t{-1});
    setLastError(ErrorCode::kOk);
    std::int64_t frames = stream->lengthFrames();
    return frames < 0 ? kUnknownLength : frames * kBytesPerFrame;
}

bool channelSetPosition(Handle h, std::int64_t bytes) {
    auto [stream, heard] = findStream(h);
    if (!stream) return fail(ErrorCode::kHandle);
    if (bytes < 0 || !stream->seek(bytes / kBytesPerFrame, heard)) return fail(ErrorCode::kPosition);
    if (stream->held()) startHeard(stream);
    return succeed();
}

double channelBytes2Seconds(Handle h, std::int64_t bytes) {
    if (!findStream(h).stream) return failWith(ErrorCode::kHandle, -1.0);
    setLastError(ErrorCode::kOk);
    return static_cast<double>(bytes) / (static_cast<double>(kOutputRate) * kBytesPerFrame);
}

std::int64_t channelSeconds2Bytes(Handle h, double seconds) {
    if (!findStream(h).stream) return failWith(ErrorCode::kHandle, std::int64_t{-1});
    setLastError(ErrorCode::kOk);
    return static_cast<std::int64_t>(seconds * kOutputRate) * kBytesPerFrame;
}

bool channelSetVolume(Handle h, float volume) {
    auto stream = findStream(h).stream;
    if (!stream) return fail(ErrorCode::kHandle);
    if (!(volume >= 0.0f)) return fail(ErrorCode::kIllegalParam);
    stream->setVolume(std::min(volume, 1.0f));
    return succeed();
}

std::optional<float> channelGetVolume(Handle h) {
    auto stream = findStream(h).stream;
    if (!stream) return failWith(ErrorCode::kHandle, std::optional<float>{});
    setLastError(ErrorCode::kOk);
    return stream->volume();
}

bool setVolume(float volume) {
    if (!(volume >= 0.0f && volume <= 1.0f)) return fail(ErrorCode::kIllegalParam);
    if (!startedNow()) return fail(ErrorCode::kInit);
    state().masterVolume.store(volume);
    return succeed();
}

float getVolume() {
    if (!startedNow()) return failWith(ErrorCode::kInit, -1.0f);
    setLastError(ErrorCode::kOk);
    return state().masterVolume.load();
}

std::optional<std::string> deviceName(int device) {
    if (device < 1) return failWith(ErrorCode::kDriver, std::optional<std::string>{});
    std::optional<std::string> name;
    // Through the sound server its own names; SDL's otherwise (its PulseAudio
    // driver cannot be started on a server without an output).
    if (backend::outputUsesSoundServer() && backend::pulseServerHasOutput().has_value())
        name = device == 1 ? backend::pulseDefaultOutputName() : backend::pulseOutputName(device - 2);
    else
        name = device == 1 ? backend::sdlDefaultOutputName() : backend::sdlOutputDeviceName(device - 1);
    setLastError(name ? ErrorCode::kOk : ErrorCode::kDriver);
    return name;
}

}  // namespace engine
