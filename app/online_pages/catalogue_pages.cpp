// The side bar's catalogue items, the playlist page and the user's playlists.

#include "app/online_pages/catalogue_pages.h"

#include <QPainter>
#include <QPointer>

#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/list_fill.h"
#include "app/common/message_dialog.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "kit/spinner.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "online/catalogue_workers.h"
#include "online/login.h"
#include "online/search.h"
#include "playback/music_folders.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"

namespace {

// The dialog of the account items waits with window events running.
bool loginPromptOpen = false;

// The API base goes in as set: an empty apiBaseUrl stays empty here, unlike the song-information
// sources. The cache folder is the first music directory's, and the third member is null.
CatalogueSources catalogueSources() { return {apiBaseUrl, songCacheFolder(firstMusicDirectory), nullptr}; }

// The picture of a side-bar item's icon, as the daily page's cover.
QImage iconImage(const kit::IconPainter& icon) {
    // 184 pixels matches the placeholder cover; the icon fills the centred 92-pixel square, with
    // 46 pixels left on each side (46 + 92 + 46 = 184).
    QImage image(184, 184, QImage::Format_ARGB32_Premultiplied);
    image.fill(kit::argbColor(theme::kAccentSoft));
    // An empty painter leaves only the soft accent fill.
    if (icon) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        icon(p, QRectF(46, 46, 92, 92), kit::argbColor(theme::kAccent), false);
    }
    return image;
}

std::string loginLabelText() {
    // Without the login label (a window built without the account controls)
    // nobody is logged in.
    auto* label = mainWindow ? mainWindow->findControl<kit::Label>(mw::标签_登录状态) : nullptr;
    return label ? label->text() : std::string(kLoginNowText);
}

}  // namespace

void showPlaylistView(const PlaylistPage& page) {
    mainWindow->control<kit::Label>(mw::标签_歌单名称)->setText(page.title);
    mainWindow->control<kit::Label>(mw::标签_歌单描述)->setText(page.description);
    auto* cover = mainWindow->control<kit::PictureBox>(mw::图片_歌单图标);
    if (page.daily) {
        auto* lists = mainWindow->control<kit::IconList>(mw::图列_我的歌单);
        // The daily page takes the icon of item 3; when the list has three items or fewer, the
        // cover is the plain accent square.
        cover->setImage(iconImage(lists->itemCount() > 3 ? lists->item(3).icon : kit::IconPainter()));
    } else {
        // Decoded by the worker; the window thread only shows it.
        cover->setImage(page.coverImage.isNull() ? icons::placeholderCover(184) : page.coverImage);
    }
    auto* list = mainWindow->control<kit::SuperList>(mw::歌单列表);
    // The rows are copied once into a shared vector, so every slice's callback can read them after
    // page has gone, without a copy per slice.
    auto rows = std::make_shared<const std::vector<SongRow>>(page.rows);
    QPointer<kit::SuperList> target(list);
    fillListInSlices(
        list, static_cast<int>(rows->size()),
        [rows, target](int i) {
            const SongRow& song = (*rows)[static_cast<size_t>(i)];
            const auto& columns = target->columns();
            // A column the list lacks counts 100 wide; with two columns, the artist and album
            // cells get 100 each.
            auto width = [&](size_t c) { return c < columns.size() ? columns[c].width : 100; };
            kit::ListRow row;
            row.height = 45;
            row.elements = {{song.number, width(0), 0}, {song.name, width(1), 0}, {song.artist, width(2), 0},
                            {song.album, width(3), 0}};
            // Each row carries a record with the song's id, which the play dispatch can play.
            row.record = makeSongRecord("netease", "", song.id, song.name, song.artist);
            row.fontColor = 0xFFFFFFFF;
            return row;
        },
        hideLoadingSpinner);
}

void showLoadingSpinner() {
    if (!mainWindow) return;
    auto* tab = mainWindow->control<QWidget>(mw::选择夹_主切换);
    auto* back = mainWindow->control<kit::Panel>(mw::加载圈背景);
    auto* spinner = mainWindow->control<QWidget>(mw::加载圈);
    back->setGeometry(tab->geometry());
    // With a panel of 800 by 600 and a spinner of 40 by 40, the spinner lands at (380, 270): (800
    // - 40) / 2 and (600 - 40) / 2 - 10.
    spinner->move(kit::truncToInt((back->width() - spinner->width()) / 2.0),
                  kit::truncToInt((back->height() - spinner->height()) / 2.0 - 10));
    // Just under the play page, so over the tab and under everything that
    // lies over it. Raising the bars and panels instead would change their
    // own order: the play page once raised over the bottom bar and the
    // window buttons stays over them each time it opens.
    back->stackUnder(mainWindow->control<QWidget>(mw::遮罩_播放页面));
    back->show();
}

void hideLoadingSpinner() {
    if (mainWindow) mainWindow->control<kit::Panel>(mw::加载圈背景)->hide();
}

void playlistViewThread(const std::string& idOrDaily) {
    if (!mainWindow) return;
    showLoadingSpinner();
    // Switches the page, sets the loading texts and empties the list before the worker starts, so
    // the previous playlist's rows never show under the new title.
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(3);
    mainWindow->control<kit::Label>(mw::标签_歌单名称)->setText(kPlaylistLoadingTitle);
    mainWindow->control<kit::Label>(mw::标签_歌单描述)->setText(kPlaylistLoadingDescription);
    clearListRows(mainWindow->control<kit::SuperList>(mw::歌单列表));
    // The result is dropped when this window has been destroyed, or when mainWindow now names
    // another window.
    QPointer<MainWindow> window = mainWindow;
    startPlaylistView(idOrDaily, catalogueSources(), [window](const PlaylistPage& page) {
        if (window && window == mainWindow) showPlaylistView(page);
    });
}

void onMyPlaylistsClick(int index) {
    if (!mainWindow) return;
    mainWindow->control<kit::IconList>(mw::图列_主切换)->setSelection(-1);
    const std::string label = loginLabelText();
    // Chart items play their playlist at once and need no login.
    if (index >= 0 && index < static_cast<int>(std::size(kCharts))) {
        playSongRecord(makeSongRecord("playlist", "", kCharts[index].playlistId));
        return;
    }
    // Apart from the charts, only items 3 and 4 do anything; both need a logged-in user.
    if (index != 3 && index != 4) return;
    if (label == kLoginNowText) {
        // The dialog runs window events while it waits, so a second click would otherwise open a
        // second dialog over the first.
        if (loginPromptOpen) return;
        loginPromptOpen = true;
        showMessageDialog(mainWindow, "Kelvo音乐", MessageIcon::Error, kLoginFirstMessage,
                          {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
        loginPromptOpen = false;
        return;
    }
    // The login label's text goes on as the nickname for the heading.
    if (index == 3)
        userPlaylistsThread(label);
    else
        likedSongsThread();
}

void userPlaylistsThread(const std::string& nickname) {
    if (!mainWindow) return;
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(2);
    mainWindow->control<kit::Label>(mw::标签_主页9)->setText(userPlaylistsHeading(nickname));
    showLoadingSpinner();
    clearListRows(mainWindow->control<kit::SuperList>(mw::搜索结果));
    QPointer<MainWindow> window = mainWindow;
    // userId is read when the load starts; the rows reach showUserPlaylists only for the same
    // window.
    startUserPlaylists(userId, catalogueSources(), [window](const std::vector<PlaylistRow>& rows) {
        if (window && window == mainWindow) showUserPlaylists(rows);
    });
}

void likedSongsThread() {
    if (!mainWindow) return;
    QPointer<MainWindow> window = mainWindow;
    // The worker's result is a playlist id, played through playLikedSongs.
    startLikedSongs(userId, catalogueSources(), [window](const std::string& playlistId) {
        if (window && window == mainWindow) playLikedSongs(playlistId);
    });
}

void playLikedSongs(const std::string& playlistId) { playSongRecord(makeSongRecord("playlist", "", playlistId)); }

void connectCataloguePages(MainWindow* w) {
    auto* lists = w->control<kit::IconList>(mw::图列_我的歌单);
    // Items are added only to an empty list, so connecting again adds no duplicates.
    if (lists->itemCount() == 0) {
        for (const Chart& chart : kCharts) lists->addItem({std::string(chart.title), icons::painter(icons::Glyph::MusicNote)});
        lists->addItem({"我的歌单", icons::painter(icons::Glyph::PlayList)});
        lists->addItem({"我喜欢的音乐", icons::painter(icons::Glyph::Heart)});
    }
    lists->onItemClick = onMyPlaylistsClick;

    QWidget* playPage = w->control<kit::Panel>(mw::遮罩_播放页面);
    // Two 60-pixel buttons at y 18, at x 146 and 212, with 6 pixels between them.
    textButton(playPage, mw::在线控件_评论, QRect(146, 18, 60, 32), "评论", false);
    textButton(playPage, mw::在线控件_评论1, QRect(212, 18, 60, 32), "分享", false);
    w->control<kit::Button>(mw::在线控件_评论)->onClick = onHotCommentsClick;
    w->control<kit::Button>(mw::在线控件_评论1)->onClick = onShareClick;

    w->control<kit::Button>(mw::按钮_云搜索)->onClick = onCloudSearchClick;
    w->control<kit::SuperList>(mw::搜索结果)->onActivate = onSearchResultActivated;
    w->control<kit::SuperList>(mw::评论显示)->onClick = onCommentClick;
    setPlaylistViewStarter(playlistViewThread);
    // The loads of a closed window are stopped; their results never arrive.
    w->onDestroyed = [before = std::move(w->onDestroyed)] {
        stopCatalogueWorkers();
        if (before) before();
    };
}
