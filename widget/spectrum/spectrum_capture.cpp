// The recording behind Perchlet's spectrum.

#include <cstdlib>
#include <optional>
#include <string>

#include "widget/spectrum/spectrum.h"

namespace {

// Written only while no recording runs (before the start, after the stop has
// joined the recording thread), so the recording thread reads it unlocked.
SpectrumProc spectrumCallback;

// Whether startSpectrumCapture ran since the last stop; a stop without a start
// leaves the engine unloaded. Used on the window thread only.
bool started = false;

// libpulse takes the source a recording connects to by default from
// PULSE_SOURCE when it makes its connection, and every PulseAudio server (and
// PipeWire's PulseAudio service) knows @DEFAULT_MONITOR@: what the default
// output plays. SDL opens its default recording device through that default,
// so the variable is set around the open and put back after it. A user's own
// PULSE_SOURCE is left as it is.
engine::Handle startOnMonitorOfDefaultOutput(int frequency, int channels, int flags) {
    if (std::getenv("PULSE_SOURCE")) return 0;
    setenv("PULSE_SOURCE", "@DEFAULT_MONITOR@", 1);
    engine::Handle h = engine::recordStart(frequency, channels, static_cast<std::uint32_t>(flags), &onRecordBuffer);
    unsetenv("PULSE_SOURCE");
    return h;
}

}  // namespace

float spectrumBandGain(int band) {
    if (band <= 8) return 2.5f;
    if (band <= 20) return 10.0f;
    if (band <= 35) return 20.0f;
    if (band <= 58) return 30.0f;
    if (band <= 80) return 40.0f;
    if (band <= 95) return 60.0f;
    if (band <= 100) return 100.0f;
    return 200.0f;
}

bool onRecordBuffer(engine::Handle h, const void*, std::uint32_t) {
    float fft[kSpectrumBands];
    if (engine::channelGetData(h, fft, engine::kDataFft256) < 0) return true;
    float out[kSpectrumBands];
    for (int i = 0; i < kSpectrumBands; ++i) out[i] = fft[i] * spectrumBandGain(i + 1);
    if (spectrumCallback) spectrumCallback(out);
    return true;
}

void startSpectrumCapture(SpectrumProc proc, int frequency, int channels, int flags) {
    stopSpectrumCapture();
    spectrumCallback = std::move(proc);
    started = true;
    engine::recordInit(0);
    // No monitor (no PulseAudio, or a server without outputs): the default
    // recording device; without one either the panel simply stays empty.
    if (startOnMonitorOfDefaultOutput(frequency, channels, flags) == 0)
        engine::recordStart(frequency, channels, static_cast<std::uint32_t>(flags), &onRecordBuffer);
}

void stopSpectrumCapture() {
    if (!started) return;
    // recordFree closes the device and joins its thread before it returns.
    engine::recordFree();
    started = false;
    spectrumCallback = nullptr;
}
