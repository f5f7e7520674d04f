/*
 * Handles the tray icon's clicks and runs the small popup window they open. A right click closes
 * any earlier popup, builds a new TrayPopupWindow, places it with trayPopupTopLeft, then loads and
 * activates it, and a module-level guarded pointer tracks it. The popup listens to now playing and
 * only ORs the reported change flags into pending_. sync runs from the created hook, from each
 * timer tick and from syncTrayPopup, and it consumes those flags and copies only the items that
 * differ from what is shown, counting each copy. While the slider is held, the sync timer's
 * interval is set to 0, and releasing it restores kTrayPopupSyncMs.
 */
#include "app/companions/tray_popup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>

#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/program_control.h"
#include "app/common/theme.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_links.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/single_instance.h"
#include "kit/slider.h"
#include "kit/timer.h"
#include "kit/tray_icon.h"
#include "playback/audio_player.h"
#include "playback/transport.h"

// Defaults to the cursor's global position. onTrayIconEvent reads the pointer only through this
// function, so replacing it moves where the popup is placed.
std::function<QPoint()> trayPointerPosition = [] { return QCursor::pos(); };

namespace {

using icons::Glyph;

// The guarded pointer clears itself once the popup QObject is deleted. trayPopupWindow also
// rejects a form already marked destroyed, so a closed popup that is not yet deleted counts as
// gone.
QPointer<TrayPopupWindow> openPopup;

// The tray's ways to the main window show it; an open mini window comes back
// beside it, first, since a window the window manager maps while the desktop
// is shown ends that for itself alone and leaves the others minimised.
void showWindows() {
    bringMiniWindowBack();
    showMainWindow();
}

// Used both as the Form's size and as the layout's right edge; a change here moves the header,
// mark and slider with it.
constexpr int kPopupWidth = 300;
constexpr int kPopupHeight = 196;

// Finds the timer by the object name it gets in the constructor, so this works only after that
// timer exists.
void setSyncInterval(TrayPopupWindow* popup, int ms) {
    popup->control<kit::Timer>(tray::托盘_信息同步时钟)->setInterval(ms);
}

}  // namespace

TrayPopupWindow::TrayPopupWindow() : kit::Form("TrayPopupWindow", tray::窗口EX1, kPopupWidth, kPopupHeight) {
    setWindowTitle(QStringLiteral("Kelvo音乐"));
    setWindowFlag(Qt::Tool);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    kit::FrameSkin skin;
    skin.cornerRadius = 12;
    skin.border = theme::kBorder;
    skin.background = theme::kSurfaceRaised;
    frame()->setSkin(skin);
    QWidget* f = frame();

    // Inset 1 px on each side (x 1, width 298) to sit inside the frame's border, with a corner
    // radius of 11, one less than the frame's 12.
    auto* header = make<kit::PictureBox>(f, tray::图片框EX1, 1, 1, kPopupWidth - 2, 78);
    header->setImage(playPageArt());
    header->setCornerRadius(11);
    // Right-aligned: x = 300 - 30 = 270 and width 18, so it ends 12 px before the right edge.
    auto* mark = make<kit::PictureBox>(f, tray::图片框EX8, kPopupWidth - 30, 10, 18, 18);
    mark->setImage(icons::logo(36));
    // The placeholder is requested at 112 px, twice the 56 px box. sync puts it back whenever the
    // cover becomes empty.
    auto* cover = make<kit::PictureBox>(f, tray::图片_歌曲封面, 14, 12, 56, 56);
    cover->setCornerRadius(8);
    cover->setImage(icons::placeholderCover(112));
    label(f, tray::标签_音乐名称, QRect(82, 16, 180, 22), "歌曲名称", 14, theme::kText, QFont::Medium);
    label(f, tray::标签_音乐作者, QRect(82, 40, 180, 20), "", 12, theme::kTextDim);

    auto* slider = make<kit::Slider>(f, tray::滑块条EX1, 10, 86, kPopupWidth - 20, 18);
    kit::SliderSkin ss;
    ss.fill = theme::kAccent;
    ss.track = 0x26FFFFFF;
    ss.trackHeight = 3;
    slider->setSkin(ss);
    // Stays at 0 until the first sync sets the song length. pending_ starts with every bit set, so
    // that first sync applies SongStarted.
    slider->setMaximum(0);

    // The transport row uses 34 px buttons at x 46, 88, 178 and 220, with play/pause at x 130 and
    // 3 px higher. Only the repeat and lyrics buttons toggle, and sync sets their selected state.
    iconButton(f, tray::托盘_音乐控件_单曲循环, QRect(46, 110, 34, 34), Glyph::RepeatOne, 18)->setToggle(true);
    iconButton(f, tray::托盘_歌词_上一首, QRect(88, 110, 34, 34), Glyph::Previous, 16);
    playPauseButton(f, tray::托盘_歌词_暂停, 130, 107);
    iconButton(f, tray::歌词_下一首, QRect(178, 110, 34, 34), Glyph::Next, 16);
    iconButton(f, tray::托盘_音乐控件_歌词, QRect(220, 110, 34, 34), Glyph::Lyrics, 20)->setToggle(true);

    // Three 90 px buttons at x 10, 105 and 200, with 5 px gaps, end at 290 and leave the same 10
    // px margin on both sides.
    textButton(f, tray::超级按钮EX1, QRect(10, 154, 90, 30), "显示主窗口", false);
    textButton(f, tray::超级按钮EX2, QRect(105, 154, 90, 30), "软件设置", false);
    textButton(f, tray::超级按钮EX3, QRect(200, 154, 90, 30), "退出程序", true);

    // Parented to the popup and found later by object name. Its interval is first set in
    // onTrayPopupCreated, after the first sync.
    auto* timer = new kit::Timer(this);
    timer->setObjectName(tray::托盘_信息同步时钟);

    // Handlers.
    control<kit::Button>(tray::托盘_歌词_上一首)->onClick = playPrevious;
    control<kit::Button>(tray::托盘_歌词_暂停)->onClick = togglePlayPause;
    control<kit::Button>(tray::歌词_下一首)->onClick = playNext;
    control<kit::Button>(tray::托盘_音乐控件_单曲循环)->onClick = toggleRepeatOne;
    control<kit::Button>(tray::托盘_音乐控件_歌词)->onClick = toggleDesktopLyrics;
    control<kit::Button>(tray::超级按钮EX1)->onClick = showWindows;
    // Does nothing without a main window; otherwise it brings the windows back before opening the
    // settings page.
    control<kit::Button>(tray::超级按钮EX2)->onClick = [] {
        if (!mainWindow) return;
        showWindows();
        openSettingsPage();
    };
    control<kit::Button>(tray::超级按钮EX3)->onClick = [] { onTrayExitClicked(); };
    // Every value change seeks the player directly. sync's own setValue calls also reach this
    // handler if the slider reports them.
    slider->onValueChanged = [](int value) { audioPlayer.setPosition(value); };
    // A press seeks to the pressed x, scaled by the slider's width and maximum. The timer's
    // interval is then set to 0 until release.
    slider->onPressed = [this, slider](int x) {
        seekToSliderPoint(x, slider->width(), slider->maximum());
        setSyncInterval(this, 0);
    };
    slider->onReleased = [this] { setSyncInterval(this, kTrayPopupSyncMs); };
    timer->onTick = [this] { onTrayPopupTimer(); };
    onCreated = [this] { onTrayPopupCreated(); };
    onLostFocus = [this] { onTrayPopupLostFocus(); };

    // Paired with removal in the destructor, so the model never calls into a deleted popup.
    nowPlaying().addListener(this);
}

TrayPopupWindow::~TrayPopupWindow() { nowPlaying().removeListener(this); }

void TrayPopupWindow::onTrayPopupCreated() {
    sync();
    setSyncInterval(this, kTrayPopupSyncMs);
}

void TrayPopupWindow::onTrayPopupTimer() { sync(); }

void TrayPopupWindow::onTrayPopupLostFocus() { close(); }

// Records the change flags only; all widget work waits for the next sync.
void TrayPopupWindow::nowPlayingChanged(const NowPlaying&, NowPlayingChanges changes) { pending_ |= changes; }

void TrayPopupWindow::sync() {
    const NowPlaying& m = nowPlaying();
    // The flags are taken and cleared before applying them, so changes reported during this sync
    // land in the next one.
    const NowPlayingChanges changes = pending_;
    pending_ = 0;
    auto copied = [this] { ++copied_; };

    // shownPlaying_ starts at -1, which matches neither 0 nor 1, so the first sync always sets the
    // play/pause icon.
    if ((changes & PlayerStateChanged) && shownPlaying_ != static_cast<int>(m.playing())) {
        shownPlaying_ = m.playing();
        control<kit::Button>(tray::托盘_歌词_暂停)->setIcon(icons::painter(m.playing() ? Glyph::Pause : Glyph::Play), 16);
        copied();
    }
    auto* repeat = control<kit::Button>(tray::托盘_音乐控件_单曲循环);
    if ((changes & RepeatOneChanged) && repeat->selected() != m.repeatOne()) {
        repeat->setSelected(m.repeatOne());
        copied();
    }
    // The desktop lyrics window is no part of now playing: its state is the
    // main window's button.
    auto* lyrics = control<kit::Button>(tray::托盘_音乐控件_歌词);
    // Checked on every sync whatever the flags say. It is false when no main window exists.
    const bool lyricsShown = mainWindow && desktopLyricsButtonSelected();
    if (lyrics->selected() != lyricsShown) {
        lyrics->setSelected(lyricsShown);
        copied();
    }
    // The model says when the cover changed; its bytes are never compared.
    if (changes & CoverChanged) {
        auto* cover = control<kit::PictureBox>(tray::图片_歌曲封面);
        // An empty cover falls back to the placeholder instead of a blank picture.
        if (m.cover().empty())
            cover->setImage(icons::placeholderCover(112));
        else
            cover->setPicture(m.cover());
        copied();
    }
    auto* slider = control<kit::Slider>(tray::滑块条EX1);
    // A negative length is clamped to 0, so the slider never gets a negative maximum.
    const int maximum = std::max(0, m.lengthMs());
    if ((changes & SongStarted) && slider->maximum() != maximum) {
        slider->setMaximum(maximum);
        copied();
    }
    // Example: a position of 5000 with a length of -2 gives a maximum of 0 and a value of 0.
    const int value = std::clamp(m.positionMs(), 0, maximum);
    if ((changes & (SongStarted | PositionChanged)) && slider->value() != value) {
        slider->setValue(value);
        copied();
    }
    // Before the first song the main window's own captions ("未在播放"), as the
    // popup shows what the main window shows.
    const bool songSeen = !m.currentSongKey().empty() || !m.title().empty() || m.lengthMs() != -2;
    auto* title = control<kit::Label>(tray::标签_音乐名称);
    auto* artist = control<kit::Label>(tray::标签_音乐作者);
    auto copyText = [&](kit::Label* to, const std::string& text) {
        if (to->text() == text) return;
        to->setText(text);
        copied();
    };
    // After a song has been seen, the title and artist come from the model only on SongStarted.
    // Before that, every sync copies the main window's captions, and copyText skips equal texts so
    // that copied_ counts real changes only.
    if ((changes & SongStarted) && songSeen) {
        copyText(title, m.title());
        copyText(artist, m.artist());
    } else if (!songSeen && mainWindow) {
        copyText(title, shownSongTitle());
        copyText(artist, shownSongArtist());
    }
}

TrayPopupWindow* trayPopupWindow() { return openPopup && !openPopup->destroyedForm() ? openPopup.data() : nullptr; }

void syncTrayPopup() {
    // Does nothing when no popup is open.
    if (TrayPopupWindow* popup = trayPopupWindow()) popup->sync();
}

// Example with a 300x196 popup and an available area of (0,0,1920,1040). The pointer (1900,1070)
// gives (1600,874), and top is clamped to 1040-196 = 844, giving (1600,844). The pointer (100,100)
// gives (-200,-96), which is clamped to (0,0). An invalid area returns the unclamped corner.
QPoint trayPopupTopLeft(QPoint pointer, QSize popup, QRect available) {
    int left = static_cast<int>(static_cast<double>(pointer.x()) - popup.width());
    int top = static_cast<int>(static_cast<double>(pointer.y()) - popup.height());
    if (!available.isValid()) return {left, top};
    // The right and bottom edges first, so that a popup larger than the
    // area keeps its top-left corner in view.
    left = std::max(std::min(left, available.x() + available.width() - popup.width()), available.x());
    top = std::max(std::min(top, available.y() + available.height() - popup.height()), available.y());
    return {left, top};
}

void onTrayIconEvent(int kind) {
    // Every tray event is ignored while no main window exists. Double clicks and any other kinds
    // are ignored below.
    if (!mainWindow) return;
    if (kind == kit::TrayIcon::LeftClick) {
        // Also out of the minimised state: a window left minimised is no way back.
        showWindows();
        return;
    }
    if (kind != kit::TrayIcon::RightClick) return;
    // Each right click loads a fresh popup; the one before goes away.
    if (TrayPopupWindow* old = trayPopupWindow()) old->close();
    auto* popup = new TrayPopupWindow();
    openPopup = popup;
    const QPoint pointer = trayPointerPosition();
    // Uses the screen under the pointer, then the primary screen. With neither, an empty rect
    // skips the clamping.
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    popup->move(trayPopupTopLeft(pointer, popup->size(), screen ? screen->availableGeometry() : QRect()));
    // Loaded only after the move, so the window appears at its final place.
    popup->load();
    // While the desktop is shown the window manager keeps a new window off
    // the screen until it is asked to activate it.
    activateWindow(popup);
}

void connectTrayIcon(MainWindow* w) {
    // Leaves events unbound when the window has no tray icon.
    if (kit::TrayIcon* icon = w->trayIcon()) icon->onEvent = onTrayIconEvent;
}

void onTrayExitClicked() {
    // The main window is shown and the position saved before quitKelvo, which does not return.
    if (mainWindow) mainWindow->show();
    saveLastPlayPosition();
    quitKelvo();
}
