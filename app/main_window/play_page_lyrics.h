#pragma once
// The play page's lyric list as a view of now playing: the rows of 列表_歌词
// made from the model's lines, the highlight the lyric clock matched, the
// scroll that keeps that line in the middle of its frame 遮罩_歌词, and the
// marquee (文字滚动时钟) that shortens a highlighted line wider than the list.
//
// Any form with those controls can carry one (the main window; a test's small
// form). Window thread only.

#include <QFont>
#include <QPointer>

#include <functional>
#include <vector>

#include "kit/form.h"
#include "kit/lyric_list.h"
#include "playback/now_playing.h"

// The lyric list's one row pitch in pixels: the rows, the list's height, the
// clock's scroll and the layout's scroll after a resize all use it.
inline constexpr int kLyricRowPitch = 60;

// A signed decimal ARGB setting as a colour (its leading digits; 0 when none).
kit::Argb argbOfText(const std::string& text);

// The font of a lyric row: face from setting playPage\font, the given pixel
// size, bold for the highlighted row.
QFont lyricRowFont(int pixelSize, bool bold);

// The rows for the model's lines: one per lyric line in file order (data = its
// time in tenths as decimal text; translation i beside line i when the rows
// carry translations, paired by index, not by time), then the sentinel.
std::vector<kit::LyricRow> lyricRowsOf(const NowPlaying& model, const QFont& font);
// The list's height for that many lyric lines (the sentinel included).
int lyricListHeight(int lineCount);
// The list's top that puts the 1-based row `index` in the middle of a frame
// `frameHeight` high.
int lyricListTopFor(int frameHeight, int index);

class PlayPageLyrics : public NowPlayingListener {
public:
    // scrollList moves the list's top with the lyric tween; without it the list jumps.
    PlayPageLyrics(kit::Form* form, std::function<void(int from, int to)> scrollList);
    ~PlayPageLyrics() override;
    PlayPageLyrics(const PlayPageLyrics&) = delete;
    PlayPageLyrics& operator=(const PlayPageLyrics&) = delete;

    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override;

    // After each lyric-clock tick: scrolls the list to currentLyricIndex once
    // per new row, only while the play page shows (the first tick after it
    // shows again catches up).
    void scrollToCurrentLine();
    // Handler of 文字滚动时钟.
    void onLyricMarqueeClock();
    // The currentLyricIndex value the list was last scrolled for.
    int lastScrolledLyricIndex() const { return lastScrolledLyricIndex_; }

private:
    void fillRows(const NowPlaying& model);
    void highlight(const NowPlaying& model);
    void select(const NowPlaying& model);

    QPointer<kit::Form> form_;
    std::function<void(int, int)> scrollList_;
    int lastScrolledLyricIndex_ = 0;
};
