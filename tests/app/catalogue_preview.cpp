// Shows one catalogue page of the main window against kelvo-api-server's demo
// catalogue, for the screenshot script; prints "ready" once the page is
// filled. Argument: chart, search-songs, search-playlists or comments.

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/common/common_dialog.h"
#include "app/common/globals.h"
#include "app/common/theme.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/program/window_assembly.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/qt_translations.h"
#include "kit/super_list.h"
#include "kit/tray_icon.h"
#include "server/api_server.h"
#include "tests/support/test_env.h"

namespace {

// Runs the window thread, printing "ready" (for the screenshot script) once
// shown() holds; it is looked at every 20 ms.
int printReadyOnceShown(std::function<bool()> shown) {
    // The poll closure holds its own shared pointer, so each failed check can post another copy of
    // itself 20 ms later until shown() first returns true.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        // After "ready" nothing is scheduled again; the window keeps running, and exec returns
        // only when the application quits.
        if (shown()) {
            std::printf("ready\n");
            std::fflush(stdout);
        } else {
            QTimer::singleShot(20, *poll);
        }
    };
    QTimer::singleShot(20, *poll);
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(kit::uiFont(13));
    // As the program starts: Qt's texts in Chinese, the dark theme.
    kit::installQtTranslations();
    theme::applyDarkTheme();
    // Without an argument the page is the chart; any argument matching none of the branches below
    // falls through to the comments page.
    const std::string mode = argc > 1 ? argv[1] : "chart";
    testenv::TempDir music;
    // An empty temporary folder becomes the only music folder; it is removed when main returns,
    // after the event loop has ended.
    firstMusicDirectory = music.path().string();
    musicDirectories = {firstMusicDirectory};
    std::string error;
    // A catalogue that fails to load ends the program with status 1 and its error text on stderr,
    // before any window exists.
    auto catalogue = Catalogue::load(KELVO_DEMO_CATALOGUE_DIR, &error);
    if (!catalogue) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Port 0 is passed and the real address is read back with baseAddress() once started, so no
    // fixed port is needed.
    auto server = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0, .publicBase = {}},
                                    &error);
    if (!server) return 1;
    server->start();
    apiBaseUrl = server->baseAddress();
    // All three service bases point at the local server and are set before the main window is
    // created.
    for (const char* name : {"KELVO_SERVICE_BASE", "KELVO_MUSIC_WEB_BASE", "KELVO_SONGINFO_BASE"})
        setenv(name, apiBaseUrl.c_str(), 1);

    mainWindow = createMainWindow();
    mainWindow->move(197, 94);
    mainWindow->show();
    // Qt's own dialogs as the program opens them, and the tray popup before the first song.
    if (mode == "file" || mode == "folder" || mode == "font" || mode == "tray") {
        // A zero-filled file of 46 × 1024 + 300 = 47404 bytes gives the music folder one entry; if
        // it cannot be opened, nothing is written.
        QFile song(QString::fromStdString(firstMusicDirectory + "/晴天 - 周末乐队.mp3"));
        if (song.open(QIODevice::WriteOnly)) song.write(QByteArray(46 * 1024 + 300, '\0'));
        song.close();
        // Deferred to the event loop because the dialogs run modal loops of their own; called
        // here, they would block before the readiness poll is armed.
        QTimer::singleShot(0, [mode] {
            if (mode == "file") showOpenFileDialog(mainWindow, firstMusicDirectory, "请选择音乐文件[单选]", "");
            if (mode == "folder") chooseFolder(mainWindow, QStringLiteral("请选择音乐文件夹"));
            if (mode == "font") {
                FontRequest request;
                request.face = "Noto Sans CJK SC";
                request.size = 14;
                CommonDialog::chooseFont(request);
            }
            if (mode == "tray") onTrayIconEvent(kit::TrayIcon::RightClick);
        });
        return printReadyOnceShown([=] {
            // The tray mode watches the tray popup; the other three wait for whichever modal
            // widget is active to become visible.
            QWidget* shown = mode == "tray" ? static_cast<QWidget*>(trayPopupWindow()) : QApplication::activeModalWidget();
            return shown && shown->isVisible();
        });
    }
    const char* list = "搜索结果";
    if (mode == "chart") {
        list = "歌单列表";
        // The first playlist icon is selected and its click handler is called with the same index
        // 0.
        mainWindow->control<kit::IconList>("图列_我的歌单")->setSelection(0);
        onMyPlaylistsClick(0);
    } else if (mode == "search-songs" || mode == "search-playlists") {
        if (mode == "search-playlists") mainWindow->control<kit::Button>("按钮_云搜索切换内容")->setCaption("歌单");
        mainWindow->control<kit::EditBox>("编辑框_云搜索")->setText(mode == "search-songs" ? "晨光" : "喜欢");
        onCloudSearchClick();
    } else {
        list = "评论显示";
        mainWindow->control<kit::Label>("标签_音乐名称")->setText("雨后的街");
        onHotCommentsClick();
    }
    auto* rows = mainWindow->control<kit::SuperList>(list);
    auto* mask = mainWindow->control<QWidget>("加载圈背景");
    return printReadyOnceShown([=] {
        // Ready means the loading mask is hidden and the list has at least one row. On the
        // comments page every row also needs a picture, so with three rows and one picture still
        // null the poll tries again 20 ms later.
        bool done = !mask->isVisible() && rows->rowCount() > 0;
        if (done && mode == "comments")
            for (int i = 0; i < rows->rowCount(); ++i) done = done && !rows->row(i).picture.isNull();
        return done;
    });
}
