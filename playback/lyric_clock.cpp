#include "playback/lyric_clock.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "playback/lyric_display.h"
#include "playback/lyric_parser.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"

WorkerSlot lyricReloadThread;

namespace {

LyricClockHooks hooks;

int truncToIntSaturated(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// A row's text as the extension pipe carries it: UTF-16LE without terminator.
Bytes wideLine(const std::string& text) {
    Bytes w = wideText(text);
    if (w.size() >= 2) w.resize(w.size() - 2);
    return w;
}

// The marquee's pace from the line that was current until this match.
void measureLineDuration(int prev, int n) {
    if (!isTrueText(readSetting("textOverflow", kTrueText)) || prev + 2 > n) return;
    NowPlaying& model = nowPlaying();
    const auto& lines = model.lyricLines();
    const auto& a = lines[static_cast<std::size_t>(prev)];
    const auto& b = lines[static_cast<std::size_t>(prev + 1)];
    const int duration = truncToIntSaturated(lyricTimeMs(utf16ToText(b.time)) - lyricTimeMs(utf16ToText(a.time)));
    const std::string text = wideTextToUtf8(a.text);
    // A line out of time order gives a negative duration: no pace can come of
    // it, so the marquee stops until the next line gives one.
    const bool paced = duration != 0 && !text.empty();
    model.setLyricPace(duration, paced ? marqueeIntervalMs(duration, gbkByteLength(text)) : 0, paced);
}

void highlightRow(int prev, int r, int n) {
    NowPlaying& model = nowPlaying();
    LyricLineShown shown;
    shown.line = model.lyricRowText(r);
    shown.translation = model.lyricRowTranslation(r);
    shown.next = model.lyricRowText(r + 1);
    shown.showSongInstead = shown.line.empty() && r + 2 >= n;
    sendLyricLineToExtension(wideLine(shown.line));
    model.matchLyricRow(prev, r, std::move(shown));
}

}  // namespace

void setLyricClockHooks(LyricClockHooks h) { hooks = std::move(h); }

LyricClockHooks& lyricClockHooks() { return hooks; }

void onLyricClock() {
    NowPlaying& model = nowPlaying();
    const std::int64_t position = hooks.position ? hooks.position() : -1;
    const int t = position < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(position / 100, INT_MAX));
    const int n = static_cast<int>(model.lyricLines().size());
    const std::vector<int>& tenths = model.lyricRowTenths();

    for (int i = 1; i <= static_cast<int>(tenths.size()); ++i) {
        if (tenths[static_cast<std::size_t>(i - 1)] != t) continue;
        if (model.lyricSelection() < 0) model.preselectLyricRow(0);
        const int prev = model.lyricSelection();
        measureLineDuration(prev, n);
        // Only a lyric row gives the highlight away; once the sentinel holds it,
        // it stays there.
        if (prev + 1 <= n) highlightRow(prev, i - 1, n);
        model.setCurrentLyricIndex(i);
    }
}

int lyricClockRestMs() {
    // Far enough into the next row's tenth that a tick a little late still
    // falls inside it.
    constexpr std::int64_t kLanding = 10;
    const std::int64_t position = hooks.position ? hooks.position() : -1;
    if (position < 0) return kLyricClockLongestRestMs;
    const std::int64_t t = position / 100;
    std::int64_t next = -1;
    for (int tenth : nowPlaying().lyricRowTenths()) {
        // Within a row's tenth the clock goes on ticking: the ticks after the
        // first measure the new line, whose length paces the marquees.
        if (tenth == t) return kLyricClockTickMs;
        // Rows need not be in time order.
        if (tenth > t && (next < 0 || tenth < next)) next = tenth;
    }
    if (next < 0) return kLyricClockLongestRestMs;
    return static_cast<int>(std::clamp<std::int64_t>(next * 100 + kLanding - position, kLyricClockTickMs,
                                                     kLyricClockLongestRestMs));
}

void sendLyricLineToExtension(const Bytes& line) {
    if (line == nowPlaying().lastSentLyricLine()) return;
    if (hooks.writeToExtension) hooks.writeToExtension(line);
    nowPlaying().setLastSentLyricLine(line);
}

void onLyricListWheel(int wheelValue) {
    NowPlaying& model = nowPlaying();
    const int target = lyricWheelTarget(wheelValue, model.lyricSelection(), model.lyricRowCount());
    if (target < 0) return;
    model.selectLyricRow(target);
    seekToLyricLine(target);
}

void seekToLyricLine(int row) {
    NowPlaying& model = nowPlaying();
    if (row < 0 || row >= model.lyricRowCount()) return;
    const int tenths = model.lyricRowTenths()[static_cast<std::size_t>(row)];
    if (hooks.setPosition) hooks.setPosition(static_cast<std::int64_t>(tenths) * 100);
    if (row != model.lyricSelection()) model.selectLyricRow(row);
}

void toggleTranslation() {
    const bool on = readSetting("getTranslation", kTrueText) == kTrueText;
    writeSetting("getTranslation", on ? kFalseText : kTrueText, WriteOrigin::User);
    const std::string key = nowPlaying().currentSongKey();
    // The same lines come back with or without their translation; the
    // highlighted line and the list's place stay.
    expectLyricsAgain(key);
    songInfoThread(lyricReloadThread, key);
}
