#pragma once
// The desktop lyrics window: a frameless, translucent window on top of the
// desktop that shows the line being sung in large type and, when the setting
// asks for it, a second line (the translation, else the next line). It is a
// view of now playing: the song's start writes title and artist, the lyric
// clock's match writes the line. Its own timers only re-read the settings the
// settings page writes, pace the marquee and watch the pointer while the
// window lets the mouse through.
//
// Window thread only.

#include <QPoint>

#include <cstddef>
#include <cstdint>

#include "app/main_window/window_links.h"
#include "kit/form.h"
#include "playback/now_playing.h"

class MainWindow;
class QTimer;

// The names of the window's controls.
namespace dlw {
inline constexpr const char* DesktopLyricsWindow = "DesktopLyricsWindow";
inline constexpr const char* 窗口EX1 = "窗口EX1";
inline constexpr const char* 遮罩 = "遮罩";
inline constexpr const char* 歌词显示器1 = "歌词显示器1";
inline constexpr const char* 歌词显示器2 = "歌词显示器2";
inline constexpr const char* 歌词_上一首 = "歌词_上一首";
inline constexpr const char* 歌词_暂停 = "歌词_暂停";
inline constexpr const char* 歌词_下一首 = "歌词_下一首";
inline constexpr const char* 退出程序按钮 = "退出程序按钮";
inline constexpr const char* 时钟1 = "时钟1";
inline constexpr const char* 时钟2 = "时钟2";
}  // namespace dlw

// 1 while the window exists, else 0.
extern int desktopLyricsShown;
// The interval the sync timer last gave the marquee.
extern int desktopMarqueeInterval;

// How long the buttons and the background stay after the last mouse move.
inline constexpr int kDesktopLyricsFlashMs = 1000;

// The marquee's pace for the selected lyric row (-1: none) of a song whose
// lines number `lineCount`: the line's duration spread over its GBK bytes,
// plus 50 ms; 200 ms without a row, and where the line gives no pace (an empty
// line, a zero or negative duration).
int desktopMarqueeIntervalFor(int selectedRow, int lineCount, int lineDurationMs, std::size_t gbkBytes);
// Whether line 1, `lineHeight` px high and `lineWidth` px wide, is too narrow
// for a text of `gbkBytes` bytes at its font size (height − 4).
bool desktopLyricOverflows(int lineHeight, int lineWidth, std::size_t gbkBytes);

class DesktopLyricsWindow : public kit::Form, public NowPlayingListener {
public:
    DesktopLyricsWindow();
    ~DesktopLyricsWindow() override;

    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override;

    // Window events.
    void onDesktopLyricsWindowCreated();
    void onDesktopLyricsWindowResized();
    void onDesktopLyricsWindowDestroyed();
    // A mouse move over the window (also seen by the pointer watch while the
    // window lets the mouse through).
    void onDesktopLyricsMouseMove();
    // Shows the buttons and the background; they go again one second after
    // the last call (a restarted timer, so moves never stack up).
    void flashDesktopLyricsBackground();
    void onDesktopLyricsSyncTimer();
    void onDesktopLyricsMarqueeTimer();
    void onDesktopLyricsPauseClicked();
    void onDesktopLyricsCloseClicked();

    // The window lets clicks through to what lies beneath (locked).
    bool passesMouseThrough() const { return passThrough_; }
    // The buttons and the background are shown.
    bool controlsShown() const;
    QTimer* flashTimer() const { return flashTimer_; }

private:
    void setControlsShown(bool on);
    void setPassesMouseThrough(bool on);
    void saveRectangle();
    void showSongOnLines(const NowPlaying& model);
    void showMatchedLine(const NowPlaying& model);
    void watchPointer();
    // Whether line 1 has anything for the marquee to scroll.
    bool marqueeHasWork();

    // The settings the timers look at, read again only after a write.
    struct LookedSettings {
        std::uint64_t writeCount = UINT64_MAX;  // none read yet
        kit::Argb colour = 0;
        bool doubleLine = true;
        bool leftAlign = false;
        bool stillBackground = false;
        bool overflow = true;
    };
    const LookedSettings& lookedSettings();

    LookedSettings looked_;
    std::string measuredText_;  // line 1's text as last measured, and its GBK length
    std::size_t measuredBytes_ = 0;
    QTimer* flashTimer_ = nullptr;
    bool passThrough_ = false;
    QPoint lastPointer_{-1, -1};
    int shownPlaying_ = -1;
};

// The open window, or nullptr.
DesktopLyricsWindow* desktopLyricsWindow();

// toggleDesktopLyrics (the lyrics button, Ctrl+D and the tray popup) is in
// app/main_window/window_links.h.
// The settings page's check box: the same toggle; returns the state the box
// shows afterwards.
bool onDesktopLyricsCheckbox();
// The settings page's other check boxes of the desktop lyrics, each given the
// box's new state; the window picks the setting up on its next tick (the lock
// on the next mouse move).
void onDoubleLineToggled(bool checked);
void onLockLyricsToggled(bool checked);
void onStillBackgroundToggled(bool checked);
void onLeftAlignToggled(bool checked);

// The start-up step: the lyrics button shows the saved state, and the window
// opens when it was open at the last end.
void showDesktopLyricsAtStartup();
// At the program's end: the window goes as a window does when its process
// ends, saving its rectangle; the setting keeps it open for the next start.
void closeDesktopLyricsAtEnd();
