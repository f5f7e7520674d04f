#pragma once
// The notification-area icon's clicks and the tray popup: a small window at
// the pointer with the title, artist, cover, a progress slider, the transport
// buttons and three buttons (show the window, settings, quit). The popup
// mirrors now playing every 500 ms and goes away when it loses the focus.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

#include "kit/form.h"
#include "playback/now_playing.h"

class MainWindow;

// The names of the popup's controls.
namespace tray {
inline constexpr const char* 窗口EX1 = "窗口EX1";
inline constexpr const char* 标签_音乐名称 = "标签_音乐名称";
inline constexpr const char* 标签_音乐作者 = "标签_音乐作者";
inline constexpr const char* 图片_歌曲封面 = "图片_歌曲封面";
inline constexpr const char* 图片框EX1 = "图片框EX1";
inline constexpr const char* 图片框EX8 = "图片框EX8";
inline constexpr const char* 滑块条EX1 = "滑块条EX1";
inline constexpr const char* 托盘_歌词_上一首 = "托盘_歌词_上一首";
inline constexpr const char* 托盘_歌词_暂停 = "托盘_歌词_暂停";
inline constexpr const char* 歌词_下一首 = "歌词_下一首";
inline constexpr const char* 托盘_音乐控件_单曲循环 = "托盘_音乐控件_单曲循环";
inline constexpr const char* 托盘_音乐控件_歌词 = "托盘_音乐控件_歌词";
inline constexpr const char* 超级按钮EX1 = "超级按钮EX1";
inline constexpr const char* 超级按钮EX2 = "超级按钮EX2";
inline constexpr const char* 超级按钮EX3 = "超级按钮EX3";
inline constexpr const char* 托盘_信息同步时钟 = "托盘_信息同步时钟";
}  // namespace tray

// The mirror's pace.
inline constexpr int kTrayPopupSyncMs = 500;

// Binds the window's tray icon to onTrayIconEvent.
void connectTrayIcon(MainWindow* window);

// The tray icon's event: 1 left click (shows the main window), 2 double click
// (nothing), 3 right click (a new popup at the pointer).
void onTrayIconEvent(int kind);

// Where the popup goes: its bottom-right corner at the pointer, then moved
// inside the screen's available area (a panel at the top or bottom would
// otherwise hide it).
QPoint trayPopupTopLeft(QPoint pointer, QSize popup, QRect available);

// The pointer's position on the screen; tests put the pointer where they want.
extern std::function<QPoint()> trayPointerPosition;

// The popup: a listener of now playing that keeps what changed until its
// next sync, and copies of those items only the ones that differ from what it
// shows.
class TrayPopupWindow : public kit::Form, public NowPlayingListener {
public:
    TrayPopupWindow();
    ~TrayPopupWindow() override;
    TrayPopupWindow(const TrayPopupWindow&) = delete;
    TrayPopupWindow& operator=(const TrayPopupWindow&) = delete;

    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override;
    void sync();
    // How many items the syncs have copied so far.
    int copiedItems() const { return copied_; }

private:
    // The first sync, then one every kTrayPopupSyncMs; losing the focus
    // closes the popup.
    void onTrayPopupCreated();
    void onTrayPopupTimer();
    void onTrayPopupLostFocus();

    // What changed since the last sync; everything at first.
    NowPlayingChanges pending_ = ~0u;
    int shownPlaying_ = -1;
    int copied_ = 0;
};

// The popup that is open, or nullptr.
TrayPopupWindow* trayPopupWindow();

// Copies what changed in now playing into the open popup.
void syncTrayPopup();

// The popup's exit button: the main window visible, the play position saved,
// the program ended.
[[noreturn]] void onTrayExitClicked();
