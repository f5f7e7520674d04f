#include "widget/pipe_reader.h"

#include <QCoreApplication>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/utilities.h"
#include "kit/label.h"
#include "kit/tween.h"
#include "widget/desktop_layer.h"
#include "widget/frame_pacer.h"
#include "widget/widget_program.h"
#include "widget/widget_window.h"

namespace {

int pipeFd = -1;
bool fadeOutRunning = false;
int fadeInTask = 0;
std::string exposedLabels;

std::string removeAllOf(std::string text, const std::string& what) {
    return replaceAll(text, what, "");
}

std::string utf16LeLine(std::string_view bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size() && units.size() < kLabelMaxUnits; i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    // A cut never leaves half of a pair behind.
    if (units.size() == kLabelMaxUnits && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// The text cut after kLabelMaxUnits UTF-16 units, at a character's start.
std::string boundedLabelText(std::string text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t width = c >= 0xF0 ? 2 : 1;
        if (units + width > kLabelMaxUnits) {
            text.resize(i);
            break;
        }
        units += width;
    }
    return text;
}

// The lyric label's opacity as the fade last set it; drawn at the display's pace.
int lyricOpacity = 180;

FramePacer& lyricPacer() {
    static auto* pacer = new FramePacer(QCoreApplication::instance(), [] {
        if (widgetWindow) widgetWindow->lyric()->setOpacity(lyricOpacity);
    });
    return *pacer;
}

bool switchOn(const char* name) { return readSetting(name, kTrueText) == kTrueText; }
bool switchOff(const char* name) { return readSetting(name, kTrueText) == kFalseText; }

// A test reads what the labels show from a property of the window.
void exposeLabels() {
    static const bool wanted = std::getenv("PERCHLET_EXPOSE_LABELS") != nullptr;
    if (!wanted || !widgetWindow) return;
    std::string now = widgetWindow->title()->text() + "\n" + widgetWindow->artist()->text() + "\n" +
                      widgetWindow->lyric()->text() + "\n" + (widgetWindow->spectrum()->isHidden() ? "0" : "1");
    if (now == exposedLabels) return;
    exposedLabels = now;
    setWindowTextProperty(widgetWindow, "_KELVO_PERCHLET_LABELS", now);
}

kit::TweenSpec lyricFade(int curve, int from, int to, int step, bool wait) {
    kit::TweenSpec spec;
    spec.curve = curve;
    spec.starts = {from};
    spec.ends = {to};
    spec.intervalMs = 10;
    spec.step = step;
    spec.callback = onLyricFadeStep;
    spec.param = 0;
    spec.wait = wait;
    return spec;
}

void showLyricLine(const std::string& line) {
    kit::stopTween(fadeInTask);
    fadeOutRunning = true;
    kit::createTween(lyricFade(kit::CurveCircularOut, 180, 0, 70, true));
    fadeOutRunning = false;
    if (!widgetWindow) return;
    widgetWindow->lyric()->setText(line);
    fadeInTask = kit::createTween(lyricFade(kit::CurveCircularIn, 0, 180, 90, false));
}

}  // namespace

PipeMessage decodePipeMessage(std::string_view block) {
    PipeMessage m;
    if (block.size() >= kExtensionCloseMarker.size() &&
        block.substr(block.size() - kExtensionCloseMarker.size()) == kExtensionCloseMarker)
        m.close = true;
    const std::string text = sanitizeUtf8(block.substr(0, block.find('\0')));
    if (text.empty()) return m;
    if (text.find("[X") == std::string::npos) {
        m.kind = PipeMessage::LyricLine;
        m.lyric = utf16LeLine(block);
        return m;
    }
    m.kind = PipeMessage::Command;
    m.command = textBetween(text, "[X", "X]");
    m.argument = textBetween(text, "(X", "X)");
    m.payload = boundedLabelText(removeAllOf(removeAllOf(text, "[X" + m.command + "X]"), "(X" + m.argument + "X)"));
    if (m.command == "Close") m.close = true;
    return m;
}

void setHostPipe(int fd) {
    closeHostPipe();
    pipeFd = fd;
}

int hostPipe() { return pipeFd; }

void closeHostPipe() {
    if (pipeFd >= 0) ::close(pipeFd);
    pipeFd = -1;
}

std::string readPipeBlock(int fd, std::size_t maxBytes) {
    std::string block;
    char chunk[10240];
    while (fd >= 0 && block.size() < maxBytes) {
        const std::size_t want = std::min(sizeof chunk, maxBytes - block.size());
        const ssize_t n = ::recv(fd, chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            block.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // nothing more now, Kelvo gone (the host watch ends us), or an error
    }
    return block;
}

void onPipePollTimer() {
    if (fadeOutRunning) return;
    handlePipeMessage(decodePipeMessage(readPipeBlock(pipeFd)));
}

void handlePipeMessage(const PipeMessage& m) {
    if (!widgetWindow) return;
    WidgetWindow* w = widgetWindow;
    if (m.close) {
        closeHostPipe();
        endWidgetProgram(0);
    }
    if (m.kind == PipeMessage::LyricLine) {
        if (switchOn("Moudle\\showLyrics"))
            showLyricLine(m.lyric);
        else
            w->lyric()->setText("");
    } else if (m.kind == PipeMessage::Command) {
        if (switchOn("Moudle\\showMusicInfo")) {
            if (m.command == "Update" && m.argument == "1") w->title()->setText(m.payload);
            if (m.command == "Update" && m.argument == "2") w->artist()->setText(m.payload);
        } else {
            w->title()->setText("");
            w->artist()->setText("");
        }
    }
    if (!widgetWindow) return;  // the window went during the fade
    if (switchOff("Moudle\\showLyrics")) w->lyric()->setText("");
    if (switchOff("Moudle\\showMusicInfo")) {
        w->title()->setText("");
        w->artist()->setText("");
    }
    w->spectrum()->setVisible(!switchOff("Moudle\\showSpectrum"));
    // The brand mark (name and logo) follows its switch as the other parts do.
    w->control<QWidget>(wn::控制钮组)->setVisible(!switchOff("Moudle\\showKelCopyright"));
    exposeLabels();
}

// The fades tick every 10 ms, faster than any screen shows; the label takes
// the newest value once a frame, and the tick's end asks for that frame.
void onLyricFadeStep(int /*task*/, int event, int /*index*/, int value, int /*progress*/, int kind) {
    if (!widgetWindow) return;
    if (event == kit::TweenValue && kind == 0) lyricOpacity = value;
    if (event == kit::TweenTickEnd) lyricPacer().request();
}

bool lyricFadeRunning() { return fadeOutRunning; }
