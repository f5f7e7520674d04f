#pragma once
// The mini window: a compact player shown instead of the main window, with
// one line of text (the lyric line being sung, or the title) that scrolls when
// it is long, the cover, a progress slider, play/pause and a button back to
// the main window. It follows now playing as a listener, so it shows a
// change as soon as the model makes it; its rectangle survives restarts.

#include <string_view>
#include <vector>

#include "app/main_window/window_links.h"
#include "kit/form.h"
#include "playback/lyric_parser.h"
#include "playback/now_playing.h"

// The names of the mini window's controls.
namespace mini {
inline constexpr const char* 窗口EX1 = "窗口EX1";
inline constexpr const char* 编辑框EX1 = "编辑框EX1";
inline constexpr const char* 滑块条EX1 = "滑块条EX1";
inline constexpr const char* 音乐控件_暂停1 = "音乐控件_暂停1";
inline constexpr const char* 音乐控件_声音调节1 = "音乐控件_声音调节1";
inline constexpr const char* 图片框EX4 = "图片框EX4";
inline constexpr const char* 时钟2 = "时钟2";
}  // namespace mini

// The form's own size, the rectangle of a first opening.
inline constexpr int kMiniWindowWidth = 380;
inline constexpr int kMiniWindowHeight = 68;
// The sync's interval while it runs; 0 while the slider is dragged.
inline constexpr int kMiniSyncMs = 10;
// The marquee's interval at load and whenever no line gives a pace.
inline constexpr int kMiniMarqueeDefaultMs = 200;
// Lines this long in GBK bytes or longer scroll.
inline constexpr std::size_t kMiniMarqueeMinBytes = 25;

// 1 while the mini window exists, else 0.
extern int miniWindowShown;
// The marquee's interval last computed, in ms.
extern double miniMarqueeInterval;

class MiniWindow : public kit::Form, public NowPlayingListener {
public:
    MiniWindow();
    ~MiniWindow() override;
    MiniWindow(const MiniWindow&) = delete;
    MiniWindow& operator=(const MiniWindow&) = delete;

    // Changes reach the window as they happen while the sync runs; while the
    // slider is dragged they wait for the release.
    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override;
    void sync();
    // The sync's interval: kMiniSyncMs, or 0 while it is stopped.
    int syncInterval() const { return syncIntervalMs_; }
    void setSyncInterval(int ms);
    // How many controls the syncs have changed so far.
    int copiedItems() const { return copied_; }

private:
    NowPlayingChanges pending_ = ~0u;
    int syncIntervalMs_ = kMiniSyncMs;
    int shownPlaying_ = -1;
    int copied_ = 0;
};

// The open mini window, or nullptr.
MiniWindow* miniWindow();

// openMiniWindow (控制钮_小窗 and Ctrl+M) is in app/main_window/window_links.h.
// 音乐控件_声音调节1: the main window shown, the mini window gone.
void returnToMainWindow();
void onMiniWindowCreated();
void onMiniWindowDestroyed();
void onMiniMarqueeTimer();
void onMiniPauseClicked();
void onMiniSliderChanged(int value);
// A press at x on the slider: seeks there and stops the sync until the release.
void onMiniSeekDrag(int x);
void onMiniSeekReleased();

// The marquee's pace: from the selected lyric row's line (the duration of the
// line before the latest match over the row text's GBK bytes, plus 50 ms);
// 200 ms when no row is selected, the row is no lyric line, its text is empty
// or the quotient would not be a positive interval.
double miniMarqueePace(int selectedRow, const std::vector<LyricLine>& lines, int lineDurationMs);
