// Output over SDL2 audio.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/backend.h"
#include "engine/sdl_device.h"

namespace engine::backend {
namespace {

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
            std::lock_guard lock(clockMutex_);
            chunk_ = 0;  // the last period was heard before the device closed
            return true;
        }
        return device_ || openDevice();
    }

    // SDL tells nothing of what the device still holds: a period handed out is
    // taken as heard over the time it lasts.
    std::int64_t heardFrame() const override {
        std::lock_guard lock(clockMutex_);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - chunkAt_).count();
        return chunkStart_ + std::min<std::int64_t>(chunk_, elapsed * kOutputRate / 1000000);
    }

    void discardPending(const std::function<void()>& change) override {
        if (!device_) {
            change();
            return;
        }
        SDL_LockAudioDevice(device_->id());
        change();
        SDL_UnlockAudioDevice(device_->id());
    }

private:
    SdlOutput(SdlAudioSubsystem subsystem, PullFunction pull)
        : subsystem_(std::move(subsystem)), pull_(std::move(pull)) {}

    Result<bool> openDevice() {
        SDL_AudioSpec want{};
        want.freq = kOutputRate;
        want.format = AUDIO_F32SYS;
        want.channels = kOutputChannels;
        // A period of 23 ms: a stream that starts waits at most that long
        // for the device (desktops play through the sound server's stream).
        want.samples = 1024;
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
        const int frames = len / kBytesPerFrame;
        self->pull_(reinterpret_cast<float*>(stream), frames, self->pulled_);
        std::lock_guard lock(self->clockMutex_);
        self->chunkStart_ = self->pulled_;
        self->chunk_ = frames;
        self->chunkAt_ = Clock::now();
        self->pulled_ += frames;
    }

    using Clock = std::chrono::steady_clock;

    SdlAudioSubsystem subsystem_;  // released last
    PullFunction pull_;
    std::unique_ptr<SdlDevice> device_;
    std::int64_t pulled_ = 0;  // the device thread's, and every thread's while it is closed
    mutable std::mutex clockMutex_;
    std::int64_t chunkStart_ = 0;  // the last period began at this frame...
    std::int64_t chunk_ = 0;       // ...had this many...
    Clock::time_point chunkAt_{};  // ...and was handed out then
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

}  // namespace engine::backend
