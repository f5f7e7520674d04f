#pragma once
// The main window: side bar, the six pages of the main tab, the bottom bar
// with the play controls, and the panels that lie over them when shown (play
// page, play-list panel, device panel, loading spinner). This file builds the
// controls; the handlers live beside it, one file per concern.

#include <QImage>

#include "kit/form.h"
#include "online/search.h"  // kSearchPlaceholder, the search box's placeholder

namespace kit {
class TrayIcon;
}

// Made by createMainWindow (app/program/window_assembly.h), which builds the
// pages and panels of the other folders into it between the two steps here.
class MainWindow : public kit::Form {
    Q_OBJECT
public:
    // Builds the window's own controls.
    MainWindow();
    // Adds the tray icon and the controls of playback and binds the window's
    // own handlers. After the pages of the other folders are built in, so the
    // playback panels lie over them.
    void addPlaybackAndConnect();
    kit::TrayIcon* trayIcon() const { return tray_; }

private:
    void buildSideBar(QWidget* frame);
    void buildTopBar(QWidget* frame);
    void buildPages(QWidget* frame);
    void buildPlayPage(QWidget* frame);
    void buildOverlays(QWidget* frame);
    void buildBottomBar(QWidget* frame);
    void connectHandlers();

    kit::TrayIcon* tray_ = nullptr;
};

// Layout (resized event and the routines it calls).
void layoutMainWindow();
void layoutBottomBarBlur();
void layoutPlayPageBlur();
void layoutPlayPage();

// The one tween callback of the program; the kind says what the value moves:
// 0 top of the play page, 2 left of the play-list panel, 3 top of the lyric
// list, 4 the player's volume in percent (the pause and resume fades).
enum TweenKind { TweenPlayPageTop = 0, TweenPlayListLeft = 2, TweenLyricListTop = 3, TweenPlayerVolume = 4 };
void onTweenStep(int task, int event, int index, int value, int progress, int kind);
// Starts one value on curve 20 with onTweenStep; gives the task id.
int startTween(int kind, int start, int end, int tickMs, int step, bool wait);

// Play page.
// The play page's own artwork, blurred behind it while no song gives a picture.
QImage playPageArt();
void openPlayPage();
void closePlayPage();
void setMainControlsEnabled(bool mouseThrough, bool tabVisible);
void togglePlayPageFullScreen();

// Window buttons, pages and the search box.
void toggleMaximize();
void minimizeMainWindow();
// Every way back to the main window: shown, out of the minimised state, raised
// and active.
void showMainWindow();
// A shown window of Kelvo's comes back onto the screen, raised and active: out
// of the minimised state, or from the window manager's shown desktop (which
// that ends). A hidden window stays hidden.
void bringWindowBack(class QWidget* window);
// A later start's way forward: the windows the user has open come back, the
// open mini window and then the main window, each only when shown (the main
// window is hidden while the mini window takes its place, or in the tray).
void bringOpenWindowsBack();
void onMainWindowMoved();
void onMainTabIconClick(int index);
void showLocalPage();
// The side bar's highlight follows the main tab's page.
void onMainTabPageShown(int page);
void openSettingsPage();
void toggleSearchType();
void onSearchBoxFocus(bool gotFocus);

