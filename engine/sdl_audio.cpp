// Output and recording over SDL2 audio.

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "engine/backend.h"

namespace engine::backend {
namespace {

// One reference on SDL's audio subsystem (SDL counts them).
class SdlAudioSubsystem {
public:
    static Result<SdlAudioSubsystem> acquire() {
        // SDL would otherwise turn SIGINT and SIGTERM into quit events nobody
        // reads, and the program could no longer be ended by a signal.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return Error{ErrorCode::kDriver, std::string("SDL audio: ") + SDL_GetError()};
        return SdlAudioSubsystem();
    }
    SdlAudioSubsystem(SdlAudioSubsystem&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    SdlAudioSubsystem& operator=(SdlAudioSubsystem&&) = delete;
    ~SdlAudioSubsystem() {
        if (held_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    SdlAudioSubsystem() = default;
    bool held_ = true;
};

// An open SDL audio device; closing it waits for its callback to return.
class SdlDevice {
public:
    explicit SdlDevice(SDL_AudioDeviceID id) : id_(id) {}
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;
    ~SdlDevice() {
        if (id_) SDL_CloseAudioDevice(id_);
    }
    SDL_AudioDeviceID id() const { return id_; }

private:
    SDL_AudioDeviceID id_;
};

class SdlOutput final : public Output {
public:
    static Result<std::unique_ptr<Output>> open(PullFunction pull) {
        auto subsystem = SdlAudioSubsystem::acquire();
        if (!subsystem) return subsystem.error();
        std::unique_ptr<SdlOutput> out(new SdlOutput(std::move(subsystem.value()), std::move(pull)));
        if (auto opened = out->openDevice(); !opened) return opened.error();
        return std::unique_ptr<Output>(std::move(out));
    }

    ~SdlOutput() override { device_.reset(); }

    bool setAwake(bool awake) override {
        if (!awake) {
            device_.reset();
            return true;
        }
        return device_ || openDevice();
    }

private:
    SdlOutput(SdlAudioSubsystem subsystem, PullFunction pull)
        : subsystem_(std::move(subsystem)), pull_(std::move(pull)) {}

    Result<bool> openDevice() {
        SDL_AudioSpec want{};
        want.freq = kOutputRate;
        want.format = AUDIO_F32SYS;
        want.channels = kOutputChannels;
        want.samples = 4096;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id == 0) return Error{ErrorCode::kDriver, std::string("open output: ") + SDL_GetError()};
        device_ = std::make_unique<SdlDevice>(id);
        SDL_PauseAudioDevice(id, 0);
        return true;
    }

    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlOutput*>(user);
        self->pull_(reinterpret_cast<float*>(stream), len / kBytesPerFrame);
    }

    SdlAudioSubsystem subsystem_;  // released last
    PullFunction pull_;
    std::unique_ptr<SdlDevice> device_;
};

class SdlCapture final : public Capture {
public:
    static Result<std::unique_ptr<Capture>> open(int device, int rate, int channels, CaptureFunction onBlock) {
        if (rate <= 0 || channels <= 0 || channels > 8) return Error{ErrorCode::kIllegalParam, "capture format"};
        auto subsystem = SdlAudioSubsystem::acquire();
        if (!subsystem) return subsystem.error();
        const char* name = nullptr;
        if (device > 0) {
            name = SDL_GetAudioDeviceName(device - 1, 1);
            if (!name) return Error{ErrorCode::kDriver, "no recording device " + std::to_string(device)};
        }
        std::unique_ptr<SdlCapture> capture(new SdlCapture(std::move(subsystem.value()), std::move(onBlock)));
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(channels);
        // About 20 blocks a second.
        Uint16 samples = 64;
        while (samples < rate / 20 && samples < 8192) samples = static_cast<Uint16>(samples * 2);
        want.samples = samples;
        want.callback = &SdlCapture::callback;
        want.userdata = capture.get();
        SDL_AudioSpec have{};
        SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
        if (id == 0) return Error{ErrorCode::kDriver, std::string("open recording: ") + SDL_GetError()};
        capture->channels_ = channels;
        capture->device_ = std::make_unique<SdlDevice>(id);
        SDL_PauseAudioDevice(id, 0);
        return std::unique_ptr<Capture>(std::move(capture));
    }

    int channels() const override { return channels_; }

    ~SdlCapture() override { device_.reset(); }

private:
    SdlCapture(SdlAudioSubsystem subsystem, CaptureFunction onBlock)
        : subsystem_(std::move(subsystem)), onBlock_(std::move(onBlock)) {}

    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlCapture*>(user);
        if (self->stopped_.load()) return;
        int frames = len / (self->channels_ * static_cast<int>(sizeof(float)));
        if (!self->onBlock_(reinterpret_cast<const float*>(stream), frames)) self->stopped_.store(true);
    }

    SdlAudioSubsystem subsystem_;
    CaptureFunction onBlock_;
    std::unique_ptr<SdlDevice> device_;
    int channels_ = 2;
    std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<Output>> openSdlOutput(PullFunction pull) { return SdlOutput::open(std::move(pull)); }

std::optional<std::string> sdlOutputDeviceName(int index) {
    auto subsystem = SdlAudioSubsystem::acquire();
    if (!subsystem) return std::nullopt;
    const char* name = SDL_GetAudioDeviceName(index, 0);
    if (!name) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> sdlDefaultOutputName() {
    auto subsystem = SdlAudioSubsystem::acquire();
    if (!subsystem) return std::nullopt;
    // The sound server's own name for its default output.
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
        std::string text(name);
        SDL_free(name);
        if (!text.empty()) return text;
    }
    // Without a server the first listed device; drivers that list none (dummy,
    // disk) give SDL's English placeholder, which names nothing.
    const char* first = SDL_GetAudioDeviceName(0, 0);
    if (!first || std::strcmp(first, "System audio output device") == 0) return std::nullopt;
    return std::string(first);
}

Result<std::unique_ptr<Capture>> openSdlCapture(int device, int rate, int channels, CaptureFunction onBlock) {
    return SdlCapture::open(device, rate, channels, std::move(onBlock));
}

}  // namespace engine::backend
