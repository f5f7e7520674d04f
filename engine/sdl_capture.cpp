// Recording over SDL2 audio.

#include <SDL.h>

#include <atomic>
#include <string>
#include <utility>

#include "engine/backend.h"
#include "engine/sdl_device.h"

namespace engine::backend {
namespace {

// Records from an SDL audio device as 32-bit floats and hands each block to onBlock until it
// returns false.
class SdlCapture final : public Capture {
public:
    static Result<std::unique_ptr<Capture>> open(int device, int rate, int channels, CaptureFunction onBlock) {
        if (rate <= 0 || channels <= 0 || channels > 8) return Error{ErrorCode::kIllegalParam, "capture format"};
        auto subsystem = SdlAudioSubsystem::acquire();
        if (!subsystem) return subsystem.error();
        const char* name = nullptr;
        // device is one-based; 0 or less leaves name null, which makes SDL open its default
        // recording device.
        if (device > 0) {
            name = SDL_GetAudioDeviceName(device - 1, 1);
            if (!name) return Error{ErrorCode::kDriver, "no recording device " + std::to_string(device)};
        }
        // Built before the device opens because its address is the callback's userdata; any early
        // return destroys it and drops the subsystem reference.
        std::unique_ptr<SdlCapture> capture(new SdlCapture(std::move(subsystem.value()), std::move(onBlock)));
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(channels);
        // About 20 blocks a second.
        Uint16 samples = 64;
        while (samples < rate / 20 && samples < 8192) samples = static_cast<Uint16>(samples * 2);
        // samples is the first power of two from 64 that reaches rate / 20, capped at 8192: at
        // 48000 Hz, rate / 20 = 2400 and the loop stops at 4096, about 85 ms a block.
        want.samples = samples;
        want.callback = &SdlCapture::callback;
        want.userdata = capture.get();
        SDL_AudioSpec have{};
        SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
        if (id == 0) return Error{ErrorCode::kDriver, std::string("open recording: ") + SDL_GetError()};
        // SDL opens devices paused, so setting channels_ here, before the unpause below, comes
        // before the first callback.
        capture->channels_ = channels;
        capture->device_ = std::make_unique<SdlDevice>(id);
        SDL_PauseAudioDevice(id, 0);
        return std::unique_ptr<Capture>(std::move(capture));
    }

    int channels() const override { return channels_; }

    // Closing the device first waits out a running callback before onBlock_, stopped_ or the
    // subsystem go away.
    ~SdlCapture() override { device_.reset(); }

private:
    SdlCapture(SdlAudioSubsystem subsystem, CaptureFunction onBlock)
        : subsystem_(std::move(subsystem)), onBlock_(std::move(onBlock)) {}

    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlCapture*>(user);
        if (self->stopped_.load()) return;
        // len is in bytes: with 2 channels and 32768 bytes, frames = 32768 / 8 = 4096. Once
        // onBlock_ returns false, later blocks are dropped while the device keeps running.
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

Result<std::unique_ptr<Capture>> openSdlCapture(int device, int rate, int channels, CaptureFunction onBlock) {
    return SdlCapture::open(device, rate, channels, std::move(onBlock));
}

}  // namespace engine::backend
