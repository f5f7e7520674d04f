#pragma once
// Owners of SDL's audio subsystem and of an open audio device, shared by the
// output (sdl_audio.cpp) and the recording (sdl_capture.cpp).

#include <SDL.h>

#include <string>
#include <utility>

#include "engine/backend.h"
#include "engine/result.h"

namespace engine::backend {

// One reference on SDL's audio subsystem (SDL counts them).
class SdlAudioSubsystem {
public:
    static Result<SdlAudioSubsystem> acquire() {
        // SDL would otherwise turn SIGINT and SIGTERM into quit events nobody
        // reads, and the program could no longer be ended by a signal.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL's own PulseAudio driver crashes on a server without any output
        // (it copies the missing default output's name).
        if (outputUsesSoundServer() && pulseServerHasOutput() == false)
            return Error{ErrorCode::kDriver, "sound server: no output device"};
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

}  // namespace engine::backend
