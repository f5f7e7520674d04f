// The play page: sliding it in and out, its full-screen layout, and what the
// rest of the window does while it is open.

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/panel.h"
#include "kit/tab.h"
#include "online/song_info.h"

namespace {
// A slide waits in a nested event loop; a second open or close arriving then
// would start a competing slide, so it is ignored.
bool sliding = false;

struct SlideGuard {
    SlideGuard() { sliding = true; }
    ~SlideGuard() { sliding = false; }
};
}  // namespace

void setMainControlsEnabled(bool mouseThrough, bool tabVisible) {
    for (const char* name : {mw::选择夹_主切换, mw::图列_主切换, mw::图列_我的歌单, mw::编辑框_云搜索, mw::按钮_云搜索})
        kit::setMouseThrough(mainWindow->control<QWidget>(name), mouseThrough);
    mainWindow->control<QWidget>(mw::选择夹_主切换)->setVisible(tabVisible);
}

void openPlayPage() {
    if (sliding) return;
    SlideGuard guard;
    const int W = mainWindow->width();
    const int H = mainWindow->height();
    mainWindow->control<kit::Tab>(mw::选择夹_底栏左侧)->setPage(0);
    const bool off = isTrueText(readSetting("playPage\\disabledBlur", kFalseText));
    auto* page = mainWindow->control<kit::Panel>(mw::遮罩_播放页面);
    page->setBackgroundPicture(off ? Bytes{} : playPageBackground);
    mainWindow->control<QWidget>(mw::播放页面_模糊遮罩)->setVisible(!off);
    // Placed at the bottom edge before it shows, so it never flashes in its old place.
    kit::setTop(page, H - 2);
    page->show();
    kit::setWidth(page, W - 2);
    kit::setHeight(page, H - 2);
    layoutPlayPage();
    layoutPlayPageBlur();
    startTween(TweenPlayPageTop, H - 2, 1, kit::truncToInt(H / 90.0), kit::truncToInt(H / 3.0), true);
    setMainControlsEnabled(true, false);
}

void closePlayPage() {
    if (sliding) return;
    SlideGuard guard;
    const int H = mainWindow->height();
    mainWindow->control<kit::Tab>(mw::选择夹_底栏左侧)->setPage(1);
    setMainControlsEnabled(false, true);
    startTween(TweenPlayPageTop, 1, H, kit::truncToInt(H / 90.0), kit::truncToInt(H / 3.0), true);
    mainWindow->control<QWidget>(mw::遮罩_播放页面)->hide();
}

void togglePlayPageFullScreen() {
    playPageFullScreen = !playPageFullScreen;
    layoutPlayPage();
}
