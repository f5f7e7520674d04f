// Window buttons, page switching and the search box of the main window.

#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/window_links.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/single_instance.h"
#include "kit/tab.h"

void toggleMaximize() {
    if (mainWindow->isMaximized())
        mainWindow->showNormal();
    else
        mainWindow->showMaximized();
}

void minimizeMainWindow() { mainWindow->showMinimized(); }

void showMainWindow() {
    if (!mainWindow) return;
    // A window hidden while minimised would map iconic again: it comes back
    // in its normal (or maximised) state.
    if (mainWindow->isHidden()) {
        mainWindow->setWindowState(mainWindow->windowState() & ~Qt::WindowMinimized);
        mainWindow->show();
    }
    bringWindowBack(mainWindow);
}

void bringWindowBack(QWidget* window) {
    restoreIconicWindow(window);
    activateWindow(window);
}

void bringOpenWindowsBack() {
    // The main window last: it ends raised and active when it is shown.
    bringMiniWindowBack();
    bringWindowBack(mainWindow);
}

void onMainWindowMoved() {
    // The maximised window gets square corners and no border.
    kit::FrameSkin skin = mainWindow->frame()->skin();
    const bool maximized = mainWindow->isMaximized();
    skin.cornerRadius = maximized ? 0 : 15;
    skin.border = maximized ? 0 : 0x33F8F9FA;
    mainWindow->frame()->setSkin(skin);
    mainWindow->control<kit::Button>(mw::控制钮_最大化)
        ->setIcon(icons::painter(maximized ? icons::Glyph::Restore : icons::Glyph::Maximize), 18);
}

void onMainTabIconClick(int index) {
    mainWindow->control<kit::IconList>(mw::图列_我的歌单)->setSelection(-1);
    if (index == 0 || index == 1) mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(index);
}

void onMainTabPageShown(int page) {
    // One highlighted side-bar item, the one of the page shown: home and local
    // songs have their item; the search, settings and comment pages none; a
    // playlist page keeps the item of the list that opened it.
    auto* pages = mainWindow->control<kit::IconList>(mw::图列_主切换);
    auto* lists = mainWindow->control<kit::IconList>(mw::图列_我的歌单);
    switch (page) {
    case 0:
    case 1:
        pages->setSelection(page);
        lists->setSelection(-1);
        break;
    case 2:
    case 3: pages->setSelection(-1); break;
    default:
        pages->setSelection(-1);
        lists->setSelection(-1);
        break;
    }
}

void showLocalPage() { mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(1); }

void openSettingsPage() {
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(4);
    if (mainWindow->control<QWidget>(mw::遮罩_播放页面)->isVisible()) closePlayPage();
    loadSettingsPage();
}

void toggleSearchType() {
    auto* b = mainWindow->control<kit::Button>(mw::按钮_云搜索切换内容);
    b->setCaption(b->caption() == "音乐" ? "歌单" : "音乐");
}

void onSearchBoxFocus(bool gotFocus) {
    auto* box = mainWindow->control<kit::EditBox>(mw::编辑框_云搜索);
    if (gotFocus) {
        if (box->text() == kSearchPlaceholder) box->setText("");
    } else if (box->text().empty()) {
        box->setText(kSearchPlaceholder);
    }
}

std::string shownSongTitle() { return mainWindow->control<kit::Label>(mw::标签_音乐名称)->text(); }
std::string shownSongArtist() { return mainWindow->control<kit::Label>(mw::标签_音乐作者)->text(); }

bool desktopLyricsButtonSelected() {
    auto* b = mainWindow->findControl<kit::Button>(mw::音乐控件_歌词);
    return b && b->selected();
}

void setDesktopLyricsButtonSelected(bool on) {
    if (auto* b = mainWindow->findControl<kit::Button>(mw::音乐控件_歌词)) b->setSelected(on);
}
