// The play-list panel: its slide, its buttons and its rows' events.

#include "app/main_window.h"
#include "app/globals.h"
#include "app/playback_handlers.h"
#include "kit/geometry.h"
#include "kit/panel.h"

namespace {
// The slide out waits with window events running; a click meanwhile is ignored.
bool slidingOut = false;
}  // namespace

void togglePlayListPanel() {
    if (slidingOut) return;
    auto* panel = mainWindow->control<kit::Panel>("遮罩_播放列表");
    const int W = mainWindow->width();
    const int H = mainWindow->height();
    const int w = panel->width();
    if (panel->isVisible()) {
        slidingOut = true;
        startTween(TweenPlayListLeft, W - w - 1, W, 10, 75, true);
        slidingOut = false;
        panel->hide();
        return;
    }
    panel->show();
    panel->raise();
    mainWindow->control<QWidget>("遮罩_底栏")->raise();
    startTween(TweenPlayListLeft, W, W - w - 1, 10, 75, false);
    kit::setHeight(panel, H - 180);
    kit::setTop(panel, kit::truncToInt(H / 2.0 - panel->height() / 2.0 - 20));
    kit::setLeft(panel, W - w - 1);
}

void hidePlayListPanel() { mainWindow->control<kit::Panel>("遮罩_播放列表")->hide(); }
