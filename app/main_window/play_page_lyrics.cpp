/*
 * Shows the now-playing lyrics in a form's lyric list. A PlayPageLyrics registers itself with
 * nowPlaying() when it is built and leaves when it is destroyed. On each model change it is told
 * of, it rebuilds the rows before it moves the highlight or the selection. The lyric and marquee
 * clocks call scrollToCurrentLine and onLyricMarqueeClock from outside, and both return once the
 * form is gone or the play page is hidden. The free helpers build rows and derive the list's
 * height and top from the one row pitch.
 */
#include "app/main_window/main_window_controls.h"
#include "app/main_window/play_page_lyrics.h"

#include <cstdint>

#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "kit/geometry.h"
#include "kit/timer.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_parser.h"

// Reads an optional sign and the leading digits, stopping at the first other character or once the
// value passes UINT32_MAX; a negative value keeps its low 32 bits, so "-1" gives 0xFFFFFFFF and ""
// gives 0.
kit::Argb argbOfText(const std::string& text) {
    long long value = 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= UINT32_MAX; ++i) value = value * 10 + (text[i] - '0');
    if (negative) value = -value;
    return static_cast<kit::Argb>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

namespace {

// The list repaints on every change; a match repeats on about ten ticks, so
// only what differs is set again.
void setTitle(kit::LyricList* list, int row, std::string title) {
    if (row >= 0 && row < list->rowCount() && list->row(row).title != title) list->setRowTitle(row, std::move(title));
}
// Callers pass a row in range; the font is set when the row has none or has a different one.
void setFont(kit::LyricList* list, int row, const QFont& font) {
    const auto& current = list->row(row).font;
    if (!current || *current != font) list->setRowFont(row, font);
}
void setColour(kit::LyricList* list, int row, kit::Argb colour) {
    if (row >= 0 && row < list->rowCount() && list->row(row).color != colour) list->setRowColor(row, colour);
}

}  // namespace

QFont lyricRowFont(int pixelSize, bool bold) {
    QFont f(QString::fromStdString(readSetting("playPage\\font", "微软雅黑")));
    f.setPixelSize(pixelSize);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// n lines give n + 1 rows, and the last row carries only lyricRowTenths()[n], so the model's
// tenths have one more entry than its lines; no lines give no rows at all.
std::vector<kit::LyricRow> lyricRowsOf(const NowPlaying& model, const QFont& font) {
    std::vector<kit::LyricRow> rows;
    const int n = static_cast<int>(model.lyricLines().size());
    if (n == 0) return rows;
    rows.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        kit::LyricRow row;
        row.data = std::to_string(model.lyricRowTenths()[static_cast<std::size_t>(i)]);
        if (i < n) {
            row.title = model.lyricRowText(i);
            row.font = font;
            row.translation = model.lyricRowTranslation(i);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Ten lines give (10 + 1) * 60 + 20 = 680 pixels.
int lyricListHeight(int lineCount) { return (lineCount + 1) * kLyricRowPitch + 20; }

// A frame 500 high and index 3 give 250 - 180 - 10 = 60.
int lyricListTopFor(int frameHeight, int index) {
    return kit::truncToInt(frameHeight / 2.0 - index * static_cast<double>(kLyricRowPitch) - 10);
}

PlayPageLyrics::PlayPageLyrics(kit::Form* form, std::function<void(int, int)> scrollList)
    : form_(form), scrollList_(std::move(scrollList)) {
    form->control<kit::LyricList>(mw::列表_歌词)->setRowPitch(kLyricRowPitch);
    nowPlaying().addListener(this);
}

PlayPageLyrics::~PlayPageLyrics() { nowPlaying().removeListener(this); }

void PlayPageLyrics::nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) {
    // form_ becomes null once the form is destroyed, so later changes are dropped.
    if (!form_) return;
    if (changes & LyricsChanged) {
        fillRows(model);
        // New rows may be due sooner than the resting clock looks again.
        if (auto* clock = form_->findControl<kit::Timer>(mw::歌词时钟)) clock->setInterval(kLyricClockTickMs);
    }
    if (changes & LyricPaceChanged) {
        // A negative marquee interval leaves the timer as it is.
        if (auto* marquee = form_->findControl<kit::Timer>(mw::文字滚动时钟); marquee && model.lyricMarqueeIntervalMs() >= 0)
            marquee->setInterval(model.lyricMarqueeIntervalMs());
    }
    if (changes & LyricLineMatched) highlight(model);
    if (changes & LyricSelectionChanged) select(model);
}

void PlayPageLyrics::fillRows(const NowPlaying& model) {
    kit::Form* w = form_;
    auto* list = w->control<kit::LyricList>(mw::列表_歌词);
    // Repaints are held while all rows are replaced, and then one update shows the result.
    list->setUpdatesEnabled(false);
    list->deleteAllRows();
    if (model.lyricLines().empty()) {
        // No lyrics: the frame takes the whole space right of the cover.
        list->setCurrentRow(0);
        auto* frame = w->control<QWidget>(mw::遮罩_歌词);
        auto* cover = w->control<QWidget>(mw::图片_歌曲封面);
        kit::setTop(frame, 60);
        kit::setHeight(frame, w->height() - 165);
        // The frame starts 60 pixels right of the cover: a cover at x 40 and 300 wide puts it at
        // 400, and its width reaches to 10 pixels from the form's right edge.
        kit::setLeft(frame, cover->x() + cover->width() + 60);
        kit::setWidth(frame, w->width() - frame->x() - 10);
        kit::setWidth(list, frame->width() - 5);
    } else {
        list->setRowPitch(kLyricRowPitch);
        list->setRows(lyricRowsOf(model, lyricRowFont(20, false)));
        kit::setHeight(list, lyricListHeight(static_cast<int>(model.lyricLines().size())));
        // The same song's lines again (the translation switched): the
        // highlight stays on its line.
        if (model.highlightedLyricRow() >= 0) highlight(model);
        if (model.lyricSelection() != list->currentRow()) list->setCurrentRow(model.lyricSelection());
    }
    list->setUpdatesEnabled(true);
    list->update();
}

void PlayPageLyrics::highlight(const NowPlaying& model) {
    auto* list = form_->control<kit::LyricList>(mw::列表_歌词);
    const int prev = model.previousLyricRow();
    const int r = model.highlightedLyricRow();
    // An out-of-range highlight changes nothing, not even the previous row.
    if (r < 0 || r >= list->rowCount()) return;
    // The marquee may have cut the line that loses the highlight.
    setTitle(list, prev, model.lyricRowText(prev));
    setColour(list, prev, 0);
    if (list->currentRow() != r) list->setCurrentRow(r);

    const QFont normal = lyricRowFont(20, false);
    const QFont large = lyricRowFont(26, true);
    const kit::Argb colour = argbOfText(readSetting("playPage\\fontColor", "-13259702"));
    // Every row is restyled, but the helpers skip unchanged rows, so a repeated match causes no
    // repaint.
    for (int k = 0; k < list->rowCount(); ++k) {
        setFont(list, k, k == r ? large : normal);
        setColour(list, k, k == r ? colour : 0);
    }
    // The skin is copied and set back only when its current-row colour changes.
    if (list->skin().current != colour) {
        kit::LyricListSkin skin = list->skin();
        skin.current = colour;
        list->setSkin(skin);
    }
}

void PlayPageLyrics::select(const NowPlaying& model) {
    auto* list = form_->control<kit::LyricList>(mw::列表_歌词);
    // The old current row loses its colour before the selection moves.
    setColour(list, list->currentRow(), 0);
    list->setCurrentRow(model.lyricSelection());
}

void PlayPageLyrics::scrollToCurrentLine() {
    kit::Form* w = form_;
    if (!w) return;
    auto* page = w->findControl<QWidget>(mw::遮罩_播放页面);
    if (page && page->isHidden()) return;  // caught up when the page shows again
    const int index = nowPlaying().currentLyricIndex();
    // The list scrolls once per new index; lastScrolledLyricIndex_ is not updated while the page
    // is hidden, so the first tick after it shows again does the scroll.
    if (index == lastScrolledLyricIndex_) return;
    auto* list = w->control<kit::LyricList>(mw::列表_歌词);
    const int target = lyricListTopFor(w->control<QWidget>(mw::遮罩_歌词)->height(), index);
    // With LyricsUseAnimation on (the default) and a scroll function given, the list tweens from
    // its current top to the target; otherwise it jumps.
    if (isTrueText(readSetting("LyricsUseAnimation", kTrueText)) && scrollList_)
        scrollList_(list->y(), target);
    else
        kit::setTop(list, target);
    lastScrolledLyricIndex_ = index;
}

void PlayPageLyrics::onLyricMarqueeClock() {
    kit::Form* w = form_;
    if (!w || !isTrueText(readSetting("textOverflow", kTrueText))) return;
    auto* page = w->findControl<QWidget>(mw::遮罩_播放页面);
    if (page && page->isHidden()) return;
    auto* list = w->control<kit::LyricList>(mw::列表_歌词);
    const int s = list->currentRow();
    if (s < 0) return;
    const std::string& title = list->row(s).title;
    // Overflow compares the line's GBK byte length with the row width; each tick drops one leading
    // character, and highlight() restores the full text when the line loses the highlight.
    if (!lyricLineOverflows(gbkByteLength(title), list->rowWidth())) return;
    list->setRowTitle(s, wideTextToUtf8(dropLeadingWideChars(wideText(title), 1)));
}
