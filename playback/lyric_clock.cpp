#include "playback/lyric_clock.h"

#include <cmath>
#include <climits>

#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "kit/form.h"
#include "kit/geometry.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/lyric_display.h"
#include "playback/lyric_parser.h"
#include "playback/play_dispatch.h"

int lastScrolledLyricIndex = 0;
int lyricLineDuration = 0;
Bytes lastSentLyricLine;
WorkerSlot lyricReloadThread;

namespace {

LyricClockHooks hooks;

int truncToIntSaturated(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// A signed decimal ARGB setting as a colour (its leading digits; 0 when none).
kit::Argb argbOfText(const std::string& text) {
    long long value = 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= UINT32_MAX; ++i) value = value * 10 + (text[i] - '0');
    if (negative) value = -value;
    return static_cast<kit::Argb>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

// A row's text as the extension pipe carries it: UTF-16LE without terminator.
Bytes wideLine(const std::string& text) {
    Bytes w = wideText(text);
    if (w.size() >= 2) w.resize(w.size() - 2);
    return w;
}

// The marquee's pace from the line that was current until this match.
void measureLineDuration(int prev, int n, kit::Form* w) {
    if (!isTrueText(readSetting("textOverflow", kTrueText)) || prev + 2 > n) return;
    const auto& a = lyricLines[static_cast<std::size_t>(prev)];
    const auto& b = lyricLines[static_cast<std::size_t>(prev + 1)];
    lyricLineDuration = truncToIntSaturated(lyricTimeMs(utf16ToText(b.time)) - lyricTimeMs(utf16ToText(a.time)));
    std::string text = wideTextToUtf8(a.text);
    if (lyricLineDuration == 0 || text.empty()) return;
    // A line out of time order gives a negative duration: no pace can come of
    // it, so the marquee stops until the next line gives one.
    if (auto* marquee = w->findControl<kit::Timer>("文字滚动时钟"))
        marquee->setInterval(marqueeIntervalMs(lyricLineDuration, gbkByteLength(text)));
}

// The list repaints on every change; a match repeats on about ten ticks, so
// only what differs is set again.
void setTitle(kit::LyricList* list, int row, std::string title) {
    if (list->row(row).title != title) list->setRowTitle(row, std::move(title));
}
void setFont(kit::LyricList* list, int row, const QFont& font) {
    const auto& current = list->row(row).font;
    if (!current || *current != font) list->setRowFont(row, font);
}
void setColour(kit::LyricList* list, int row, kit::Argb colour) {
    if (row >= 0 && row < list->rowCount() && list->row(row).color != colour) list->setRowColor(row, colour);
}

void highlightRow(kit::LyricList* list, int prev, int r, int n) {
    setTitle(list, prev, wideTextToUtf8(lyricLines[static_cast<std::size_t>(prev)].text));
    setColour(list, prev, 0);
    if (list->currentRow() != r) list->setCurrentRow(r);

    const QFont normal = lyricRowFont(20, false);
    const QFont large = lyricRowFont(26, true);
    const kit::Argb highlight = argbOfText(readSetting("playPage\\fontColor", "-13259702"));
    for (int k = 0; k < list->rowCount(); ++k) {
        setFont(list, k, k == r ? large : normal);
        setColour(list, k, k == r ? highlight : 0);
    }
    if (list->skin().current != highlight) {
        kit::LyricListSkin skin = list->skin();
        skin.current = highlight;
        list->setSkin(skin);
    }

    const std::string cur = list->row(r).title;
    const std::string next = r + 1 < list->rowCount() ? list->row(r + 1).title : std::string();
    sendLyricLineToExtension(wideLine(cur));
    if (hooks.lineShown) {
        LyricLineShown shown;
        shown.line = cur;
        shown.translation = list->row(r).translation;
        shown.next = next;
        shown.showSongInstead = cur.empty() && r + 2 >= n;
        hooks.lineShown(shown);
    }
}

}  // namespace

void setLyricClockHooks(LyricClockHooks h) { hooks = std::move(h); }

LyricClockHooks& lyricClockHooks() { return hooks; }

void onLyricClock() {
    kit::Form* w = lyricWindow();
    if (!w) return;
    auto* list = w->control<kit::LyricList>("列表_歌词");
    const std::int64_t position = hooks.position ? hooks.position() : -1;
    const int t = position < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(position / 100, INT_MAX));
    const int n = static_cast<int>(lyricLines.size());

    for (int i = 1; i <= list->rowCount(); ++i) {
        if (lyricRowTenths(*list, i - 1) != t) continue;
        if (list->currentRow() < 0) list->setCurrentRow(0);
        const int prev = list->currentRow();
        measureLineDuration(prev, n, w);
        // Only a lyric row gives the highlight away; once the sentinel holds it,
        // it stays there.
        if (prev + 1 <= n) highlightRow(list, prev, i - 1, n);
        currentLyricIndex = i;
    }

    auto* page = w->findControl<QWidget>("遮罩_播放页面");
    if (page && page->isHidden()) return;  // caught up when the page shows again
    if (currentLyricIndex == lastScrolledLyricIndex) return;
    const int frameHeight = w->control<QWidget>("遮罩_歌词")->height();
    const int target = kit::truncToInt(frameHeight / 2.0 - currentLyricIndex * static_cast<double>(kLyricRowPitch) - 10);
    if (isTrueText(readSetting("LyricsUseAnimation", kTrueText)) && hooks.scrollList)
        hooks.scrollList(list->y(), target);
    else
        kit::setTop(list, target);
    lastScrolledLyricIndex = currentLyricIndex;
}

void onLyricMarqueeClock() {
    kit::Form* w = lyricWindow();
    if (!w || !isTrueText(readSetting("textOverflow", kTrueText))) return;
    auto* page = w->findControl<QWidget>("遮罩_播放页面");
    if (page && page->isHidden()) return;
    auto* list = w->control<kit::LyricList>("列表_歌词");
    const int s = list->currentRow();
    if (s < 0) return;
    const std::string& title = list->row(s).title;
    if (!lyricLineOverflows(gbkByteLength(title), list->rowWidth())) return;
    list->setRowTitle(s, wideTextToUtf8(dropLeadingWideChars(wideText(title), 1)));
}

void sendLyricLineToExtension(const Bytes& line) {
    if (line == lastSentLyricLine) return;
    if (hooks.writeToExtension) hooks.writeToExtension(line);
    lastSentLyricLine = line;
}

void onLyricListWheel(int wheelValue) {
    kit::Form* w = lyricWindow();
    if (!w) return;
    auto* list = w->control<kit::LyricList>("列表_歌词");
    const int target = lyricWheelTarget(wheelValue, list->currentRow(), list->rowCount());
    if (target < 0) return;
    list->setRowColor(list->currentRow(), 0);
    list->setCurrentRow(target);
    seekToLyricLine(target);
}

void seekToLyricLine(int row) {
    kit::Form* w = lyricWindow();
    if (!w) return;
    auto* list = w->control<kit::LyricList>("列表_歌词");
    const int tenths = lyricRowTenths(*list, row);
    if (tenths < 0) return;
    if (row != list->currentRow()) list->setRowColor(list->currentRow(), 0);
    if (hooks.setPosition) hooks.setPosition(static_cast<std::int64_t>(tenths) * 100);
    list->setCurrentRow(row);
}

void toggleTranslation() {
    const bool on = readSetting("getTranslation", kTrueText) == kTrueText;
    writeSetting("getTranslation", on ? kFalseText : kTrueText);
    songInfoThread(lyricReloadThread, currentSongKey);
}
