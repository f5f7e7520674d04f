#pragma once
// Perchlet's spectrum: the recording that feeds it and the panel that shows it.
//
// The recording runs on the engine's recording thread and hands each block's
// 128 scaled bands to the draw procedure there. SpectrumPanel::drawSpectrum is
// such a procedure: it only stores the values and asks the window thread to
// repaint, so the panel is painted on the window thread alone.

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/engine.h"
#include "widget/frame_pacer.h"

inline constexpr int kSpectrumBands = 128;

using SpectrumProc = std::function<void(const float* values128)>;

// The gain of band `band` (1-based, 1..128) applied to its FFT magnitude.
float spectrumBandGain(int band);

// Starts recording from the monitor of the default output when the sound
// server has one, else from the default recording device, and calls proc on
// the recording thread with every block's scaled bands. Without a device no
// block arrives and nothing is reported. A capture already running is stopped
// first. Recording needs no output device opened first.
void startSpectrumCapture(SpectrumProc proc, int frequency = 2205, int channels = 2, int flags = 32);

// Closes the recording device and waits for the recording thread: once it
// returns the draw procedure is never called again. Call it on the thread that
// started the capture, before whatever the procedure draws on goes away.
void stopSpectrumCapture();

// The engine's recording procedure: one FFT of the latest samples, scaled band
// by band and handed to the draw procedure. The recorded samples themselves are
// not used. Always true, so recording goes on.
bool onRecordBuffer(engine::Handle recording, const void* buffer, std::uint32_t lengthBytes);

// The panel `频谱`: 128 bars standing on its bottom edge.
class SpectrumPanel : public QWidget {
public:
    explicit SpectrumPanel(QWidget* parent = nullptr);

    // Safe from any thread: keeps a copy of the 128 values and schedules a
    // repaint on the window thread (at most one pending at a time, and at
    // most one a display frame).
    void drawSpectrum(const float* values128);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Protected by mutex_: the latest values, written by the recording thread.
    std::mutex mutex_;
    std::array<float, kSpectrumBands> values_{};

    std::atomic<bool> repaintPending_{false};
    // Window thread: repaints at most once a display frame.
    FramePacer pacer_;
};
