#include "widget/pipe_reader.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/extension_message_kinds.h"
#include "foundation/settings.h"
#include "foundation/text.h"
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

// When the text starts with the opening marker and holds the closing one:
// what lies between, and the text after the closing marker is left.
bool takeMarkedHead(std::string_view& text, std::string_view open, std::string_view close, std::string& between) {
    if (text.substr(0, open.size()) != open) return false;
    const std::size_t end = text.find(close, open.size());
    if (end == std::string_view::npos) return false;
    between = std::string(text.substr(open.size(), end - open.size()));
    text.remove_prefix(end + close.size());
    return true;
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

void applyPipeMessage(const PipeMessage& m) {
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
}

// On every poll, also when nothing came.
void applySwitches() {
    WidgetWindow* w = widgetWindow;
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

}  // namespace

PipeMessage decodePipeMessage(std::string_view message) {
    PipeMessage m;
    if (message.empty()) return m;
    const char kind = message.front();
    const std::string_view bytes = message.substr(1);
    if (kind == ExtensionMessageKind::LyricLine) {
        m.lyric = utf16LeLine(bytes);
        if (!m.lyric.empty()) m.kind = PipeMessage::LyricLine;
        return m;
    }
    if (kind != ExtensionMessageKind::Command) return m;
    const std::string text = sanitizeUtf8(bytes.substr(0, bytes.find('\0')));
    if (text.empty()) return m;
    m.kind = PipeMessage::Command;
    std::string_view rest = text;
    if (!takeMarkedHead(rest, "[X", "X]", m.command)) return m;
    std::string argument;
    if (takeMarkedHead(rest, "(X", "X)", argument)) m.argument = std::move(argument);
    m.payload = boundedLabelText(std::string(rest));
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

std::vector<std::string> readPipeMessages(int fd, std::size_t maxBytes, std::size_t maxMessages) {
    std::vector<std::string> messages;
    std::size_t taken = 0;
    // Reads, not messages kept, are counted: empty messages cost a read too.
    for (std::size_t reads = 0; fd >= 0 && reads < maxMessages && taken < maxBytes; ++reads) {
        char probe = 0;
        const ssize_t size = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) break;  // nothing more now, or an error
        if (size == 0) {
            // An empty message, or Kelvo gone (the host watch ends us): take it, it says nothing.
            if (::recv(fd, &probe, 1, MSG_DONTWAIT) < 0 && errno != EINTR) break;
            continue;
        }
        const std::size_t room = maxBytes - taken;
        if (static_cast<std::size_t>(size) > room && !messages.empty()) break;
        std::string message(std::min(static_cast<std::size_t>(size), room), '\0');
        ssize_t n = 0;
        do {
            n = ::recv(fd, message.data(), message.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        message.resize(std::min(static_cast<std::size_t>(n), message.size()));
        taken += message.size();
        messages.push_back(std::move(message));
    }
    return messages;
}

void onPipePollTimer() {
    if (fadeOutRunning) return;
    std::vector<PipeMessage> messages;
    for (const std::string& bytes : readPipeMessages(pipeFd)) messages.push_back(decodePipeMessage(bytes));
    handlePipeMessages(messages);
}

void handlePipeMessage(const PipeMessage& m) { handlePipeMessages({m}); }

void handlePipeMessages(const std::vector<PipeMessage>& messages) {
    if (!widgetWindow) return;
    std::size_t lastLine = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].kind == PipeMessage::LyricLine) lastLine = i;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const PipeMessage& m = messages[i];
        if (m.kind == PipeMessage::LyricLine && i != lastLine) continue;
        applyPipeMessage(m);
        if (!widgetWindow) return;  // the window went during the fade
    }
    applySwitches();
}

// The fades tick every 10 ms, faster than any screen shows; the label takes
// the newest value once a frame, and the tick's end asks for that frame.
void onLyricFadeStep(int /*task*/, int event, int /*index*/, int value, int /*progress*/, int kind) {
    if (!widgetWindow) return;
    if (event == kit::TweenValue && kind == 0) lyricOpacity = value;
    if (event == kit::TweenTickEnd) lyricPacer().request();
}

bool lyricFadeRunning() { return fadeOutRunning; }
