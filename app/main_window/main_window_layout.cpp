// The main window's resize layout and the tween callback that moves every
// animated property of the program.

#include <algorithm>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/play_page_lyrics.h"
#include "kit/button.h"
#include "kit/icon_list.h"
#include "kit/lyric_list.h"
#include "kit/panel.h"
#include "kit/spinner.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "kit/tween.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"

using kit::setHeight;
using kit::setLeft;
using kit::setTop;
using kit::setWidth;
using kit::truncToInt;

namespace {
// Between a page's list and the bottom bar, in pixels.
constexpr int kListGapAboveBar = 6;
// The play page's top once its slide has ended.
constexpr int kPlayPageRestingTop = 1;

// Shortens a control whose bottom would come below `limit` less the gap.
void clampAboveBar(QWidget* w, int limit) {
    const int bottom = limit - kListGapAboveBar;
    if (w->y() + w->height() > bottom) kit::setHeight(w, std::max(0, bottom - w->y()));
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}
}  // namespace

namespace {
// The local page's buttons keep to the right edge of the list, and its title
// column takes the width the list gains over its smallest size (725 px, where
// the columns are 50, 320, 90 and 90).
void layoutLocalPage(double TW) {
    auto* refresh = ctl(mw::按钮_本地_刷新);
    setLeft(refresh, truncToInt(TW - 100));
    setLeft(ctl(mw::按钮_退出提示1), refresh->x() - 196);
    setLeft(ctl(mw::按钮_退出提示2), refresh->x() - 92);
    auto* list = ctl<kit::SuperList>(mw::超级列表框EX1);
    list->setColumnWidth(1, list->width() - 405);
}
}  // namespace

void layoutMainWindow() {
    if (!mainWindow) return;
    const double W = mainWindow->width();
    const double H = mainWindow->height();

    auto* tab = ctl<kit::Tab>(mw::选择夹_主切换);
    auto* bar = ctl(mw::遮罩_底栏);
    setWidth(tab, truncToInt(W - 221));
    setHeight(tab, truncToInt(H - bar->height() - tab->y()));
    setHeight(ctl(mw::遮罩_侧栏), truncToInt(H - 2));
    setTop(bar, truncToInt(H - 81));
    setWidth(bar, truncToInt(W - 18));
    setLeft(ctl(mw::控制钮组), truncToInt(W - 282));
    auto* playGroup = ctl(mw::播放组);
    setLeft(playGroup, truncToInt(W / 2 - playGroup->width() / 2.0));
    auto* aux = ctl(mw::播放辅助组);
    setLeft(aux, truncToInt(bar->width() - aux->width() - 8.0));
    auto* device = ctl(mw::遮罩_播放设备);
    setTop(device, truncToInt(H - bar->height() - device->height() - 15));
    setLeft(device, truncToInt(W - device->width() - 10));
    setWidth(ctl(mw::选择夹_底栏左侧), truncToInt(playGroup->x() - 10.0));
    auto* name = ctl(mw::标签_音乐名称);
    setWidth(name, truncToInt(static_cast<double>(playGroup->x()) - name->x()));
    setWidth(ctl(mw::标签_音乐作者), name->width());
    layoutBottomBarBlur();

    auto* playPage = ctl(mw::遮罩_播放页面);
    if (playPage->isVisible()) {
        setHeight(playPage, truncToInt(H - 2));
        setWidth(playPage, truncToInt(W - 2));
        layoutPlayPageBlur();
        layoutPlayPage();
        auto* lyrics = ctl(mw::列表_歌词);
        startTween(TweenLyricListTop, lyrics->y(),
                   lyricListTopFor(ctl(mw::遮罩_歌词)->height(), nowPlaying().currentLyricIndex()), 8, 75, false);
    }

    auto* spinnerBack = ctl(mw::加载圈背景);
    if (spinnerBack->isVisible()) {
        spinnerBack->setGeometry(tab->geometry());
        auto* spinner = ctl(mw::加载圈);
        setTop(spinner, truncToInt(spinnerBack->height() / 2.0 - spinner->height() / 2.0 - 10));
        setLeft(spinner, truncToInt(spinnerBack->width() / 2.0 - spinner->width() / 2.0));
    }

    auto* listPanel = ctl(mw::遮罩_播放列表);
    if (listPanel->isVisible()) {
        setHeight(listPanel, truncToInt(H - 180));
        setTop(listPanel, truncToInt(H / 2 - listPanel->height() / 2.0 - 20));
        setLeft(listPanel, truncToInt(W - listPanel->width() - 1));
        setHeight(ctl(mw::播放列表), truncToInt(listPanel->height() - 49.0));
    }

    setHeight(ctl(mw::图列_我的歌单), truncToInt(H - 266));

    // Below the minimum the window snaps back; that resize lays out again.
    if (H < 555 || W < 972) {
        mainWindow->resize(W < 972 ? 972 : static_cast<int>(W), H < 555 ? 555 : static_cast<int>(H));
        return;
    }

    const double TW = tab->width();
    const double TH = tab->height();
    setWidth(ctl(mw::图片框EX1), truncToInt(TW - 16));
    setWidth(ctl(mw::图片框EX2), truncToInt(TW - 16));
    // The page reaches under the bottom bar's top edge: a list stops short of
    // it, or its last row and its scroll bar's end would sit under the bar.
    const int underBar = std::max(0, tab->y() + tab->height() - bar->y()) + kListGapAboveBar;
    for (const char* list : {mw::超级列表框EX1, mw::搜索结果, mw::歌单列表, mw::评论显示}) {
        auto* l = ctl(list);
        setWidth(l, truncToInt(TW - 26));
        setHeight(l, truncToInt(TH - l->y()) - underBar);
    }
    layoutLocalPage(TW);
    auto* comments = ctl<kit::SuperList>(mw::评论显示);
    for (int r = 0; r < comments->rowCount(); ++r)
        if (comments->row(r).elements.size() > 3)
            comments->setElemAttributeText(r, 3, comments->width() - 42, comments->row(r).elements[3].align);

    auto* settings = ctl(mw::选择夹_设置);
    setWidth(settings, truncToInt(TW - 26));
    setHeight(settings, truncToInt(TH - settings->y()));
    auto* extension = ctl(mw::选择夹_扩展功能);
    setHeight(extension, truncToInt(settings->height() - 56.0));
    setWidth(extension, truncToInt(settings->width() - 19.0));
}

void layoutBottomBarBlur() {
    auto* bar = ctl(mw::遮罩_底栏);
    auto* blur = ctl(mw::底栏_模糊遮罩);
    blur->setGeometry(0, 0, bar->width(), bar->height());
    ctl(mw::底栏_模糊遮罩_颜色层)->setGeometry(0, 0, blur->width(), blur->height());
}

void layoutPlayPageBlur() {
    auto* page = ctl(mw::遮罩_播放页面);
    auto* blur = ctl(mw::播放页面_模糊遮罩);
    blur->setGeometry(0, 0, page->width(), page->height());
    ctl(mw::播放页面_模糊遮罩_颜色层)->setGeometry(0, 0, blur->width(), blur->height());
}

void layoutPlayPage() {
    const double W = mainWindow->width();
    const double H = mainWindow->height();
    auto* cover = ctl(mw::图片_歌曲封面);
    auto* title = ctl(mw::标签_音乐名称1);
    auto* artist = ctl(mw::标签_音乐作者1);
    auto* viewport = ctl(mw::遮罩_歌词);
    auto* lyrics = ctl<kit::LyricList>(mw::列表_歌词);
    auto* translate = ctl(mw::音乐控件_翻译);
    // The bottom bar covers the play page's lower edge: the lyrics and "译"
    // below them end above its top.
    // Measured from where the page comes to rest: it is laid out before it slides in.
    const int barTop = ctl(mw::遮罩_底栏)->y() - kPlayPageRestingTop;
    if (playPageFullScreen) {
        cover->hide();
        title->setGeometry(0, 55, truncToInt(W), title->height());
        artist->setGeometry(0, title->y() + title->height() + 2, title->width(), artist->height());
        viewport->setGeometry(60, artist->y() + artist->height() + 2, truncToInt(W - 120), truncToInt(H - 185));
        setLeft(lyrics, 5);
        setWidth(lyrics, viewport->width() - 10);
        lyrics->setRowWidth(lyrics->width() - 5);
        lyrics->setSecondDisplayFlag(1);
        clampAboveBar(viewport, barTop - translate->height() + 4);
        setTop(translate, viewport->y() + viewport->height() - 4);
        setLeft(translate, viewport->x() + viewport->width() - translate->width() - 5);
    } else {
        cover->show();
        setLeft(cover, 80);
        setWidth(cover, truncToInt(W / 3.5));
        setHeight(cover, cover->width());
        setTop(cover, truncToInt(H / 2 - cover->height() / 2.0 - 30));
        setTop(viewport, 60);
        setHeight(viewport, truncToInt(H - 170));
        setLeft(viewport, cover->x() + cover->width() + 60);
        setWidth(viewport, truncToInt(W - viewport->x() - 10));
        setWidth(lyrics, viewport->width() - 5);
        setLeft(lyrics, 0);
        lyrics->setSecondDisplayFlag(0);
        lyrics->setRowWidth(lyrics->width() - 5);
        title->setGeometry(48, cover->y() + cover->height() + 10, cover->width() + 64, title->height());
        artist->setGeometry(48, title->y() + title->height() + 2, cover->width() + 64, artist->height());
        clampAboveBar(viewport, barTop - translate->height() - 2);
        setTop(translate, viewport->y() + viewport->height() + 2);
        setLeft(translate, viewport->x() + viewport->width() - translate->width() - 5);
    }
    // Centred rows in full screen, left-aligned otherwise; the lyric text gets the list's width.
    lyrics->setTextElement(lyrics->width() - 5, playPageFullScreen ? 3 : 0);
}

void onTweenStep(int, int event, int, int value, int, int kind) {
    // The volume has no control to move; it follows a fade even without a window.
    if (event == kit::TweenValue && kind == TweenPlayerVolume) {
        audioPlayer.setVolume(value);
        return;
    }
    if (!mainWindow) return;
    if (event == kit::TweenValue) {
        switch (kind) {
        case TweenPlayPageTop: setTop(ctl(mw::遮罩_播放页面), value); break;
        case TweenPlayListLeft: setLeft(ctl(mw::遮罩_播放列表), value); break;
        case TweenLyricListTop: setTop(ctl(mw::列表_歌词), value); break;
        default: break;
        }
    }
    // The end of a tick needs nothing more: a moved control is redrawn by the
    // move itself, once per pass of the event loop, and only where it moved.
    // Redrawing the whole window on every tick of a lyric scroll or a fade was
    // most of the window thread's work while a song played.
}

int startTween(int kind, int start, int end, int tickMs, int step, bool wait) {
    kit::TweenSpec s;
    s.curve = kit::CurveCircularOut;
    s.starts = {start};
    s.ends = {end};
    s.intervalMs = tickMs;
    s.step = step;
    s.callback = onTweenStep;
    s.param = kind;
    s.wait = wait;
    return kit::createTween(s);
}
