// The catalogue pages as a user meets them: the main window offscreen,
// kelvo-api-server with the demo catalogue on 127.0.0.1, the player on SDL's
// dummy output. Charts, the daily list, the user's playlists, search for songs
// and playlists, hot comments and the share link; then, against a raw peer,
// replies that are not what the pages read.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/program/window_assembly.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/form.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "online/search.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"
#include "server/api_server.h"
#include "tests/online/raw_peer.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;

// Spins the Qt event loop in slices of at most 5 ms until done returns true, and returns false
// once more than limitMs has passed. Because done is checked before the clock, a condition that
// already holds returns true at once, even with a limit of zero.
bool pumpUntil(const std::function<bool()>& done, int limitMs = testenv::kHangLimitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the action on the first visible top-level widget of that object name
// (or class, for Qt's own boxes) once it is up, from inside its event loop.
void whenOpen(std::function<QWidget*()> find, std::function<void(QWidget*)> act) {
    // The poll function lives behind a shared_ptr and captures that pointer, so each 5 ms
    // reschedule runs the same function object until find yields a widget.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [find, act, poll] {
        if (QWidget* w = find())
            act(w);
        else
            QTimer::singleShot(5, *poll);
    };
    // The first look is queued rather than made now. The caller can arm the watcher and then make
    // the click that opens a dialog, and the action still runs from that dialog's own event loop
    // or from pumpUntil.
    QTimer::singleShot(0, *poll);
}

// Hidden top-level widgets with this name are skipped, so a dialog that was closed earlier is not
// found again.
QWidget* openMessageDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MessageDialog" && w->isVisible()) return w;
    return nullptr;
}

// Every label's text is joined with a newline after each one, so tests look for a phrase with find
// instead of comparing the whole text.
std::string dialogText(QWidget* dialog) {
    std::string all;
    for (auto* label : dialog->findChildren<kit::Label*>()) all += label->text() + "\n";
    return all;
}

// An index past the row's elements gives an empty string, so a short row fails the comparison
// instead of reading out of range.
std::string cell(const kit::ListRow& row, size_t element) {
    return element < row.elements.size() ? row.elements[element].text : std::string();
}

class CataloguePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // argc and argv are static because QApplication keeps references to them for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "catalogue_pages_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        // The last argument 0 keeps any driver already set in the environment. It must be set
        // before audioPlayer.init opens the audio device.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(audioPlayer.init(0));
        std::string error;
        auto catalogue = Catalogue::load(KELVO_DEMO_CATALOGUE_DIR, &error);
        ASSERT_TRUE(catalogue) << error;
        ServerOptions options;
        // Port 0 lets the system pick a free port, and baseAddress then reports the real address.
        options.port = 0;
        // The suite owns the released server through a raw pointer and deletes it in
        // TearDownTestSuite.
        server_ = ApiServer::create(std::move(*catalogue), options, &error).release();
        ASSERT_TRUE(server_) << error;
        server_->start();
        // All three base variables point at the same local server, so every page talks to the demo
        // catalogue.
        for (const char* name : {"KELVO_SERVICE_BASE", "KELVO_MUSIC_WEB_BASE", "KELVO_SONGINFO_BASE"})
            setenv(name, server_->baseAddress().c_str(), 1);
    }
    static void TearDownTestSuite() {
        // Playback stops and all workers are joined before the player is freed and the server
        // deleted, so no worker still uses either one.
        audioPlayer.stop();
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete server_;
    }
    void SetUp() override {
        // Each test gets a fresh temporary music folder, which also receives cached covers. The
        // login cookie is empty, the user id cleared and now-playing reset before the window is
        // built.
        music_ = std::make_unique<testenv::TempDir>();
        firstMusicDirectory = music_->path().string();
        musicDirectories = {firstMusicDirectory};
        apiBaseUrl = server_->baseAddress();
        saveLoginCookie("");
        userId.clear();
        nowPlaying().reset();
        mainWindow = createMainWindow();
        mainWindow->resize(972, 580);
        mainWindow->show();
        // Lets the window finish showing before a test reaches into its controls.
        QApplication::processEvents();
    }
    void TearDown() override {
        audioPlayer.stop();
        // The window is deleted after playback stops, and the workers are joined last.
        delete mainWindow;
        mainWindow = nullptr;
        stopAndJoinAllWorkers();
    }

    template <class T = QWidget>
    T* ctl(const char* name) {
        return mainWindow->control<T>(name);
    }
    kit::SuperList* list(const char* name) { return ctl<kit::SuperList>(name); }
    // The visibility of this control marks a load in progress. The wait helpers treat its being
    // hidden as the end of a load.
    bool spinnerShown() { return ctl("加载圈背景")->isVisible(); }
    // The index of the main tab control. The tests expect 0 when nothing opened, 2 for result
    // lists, 3 for a playlist and 5 for comments.
    int page() { return ctl<kit::Tab>("选择夹_主切换")->page(); }

    // Logs in as the demo phone account and shows its nickname in a login
    // label, as the login-status check would.
    void logInAsDemoUser() {
        // A fatal assertion here returns only from this helper. The calling test then goes on
        // without userId, unless it is wrapped in ASSERT_NO_FATAL_FAILURE.
        LoginResult login = loginWithPhone(apiBaseUrl, "13800000001", "kelvo-demo-1");
        ASSERT_TRUE(login.ok) << login.failureText;
        LoginStatus status = checkLoginStatus(apiBaseUrl);
        ASSERT_TRUE(status.loggedIn());
        userId = status.userId;
        auto* label = mainWindow->findControl<kit::Label>("标签_登录状态");
        // The label is made under the frame only when the window has none of that name, so
        // repeated calls reuse one label.
        if (!label) {
            label = new kit::Label(mainWindow->frame());
            label->setObjectName("标签_登录状态");
        }
        label->setText(status.labelText());
    }
    void showLoggedOutLabel() {
        auto* label = mainWindow->findControl<kit::Label>("标签_登录状态");
        if (!label) {
            label = new kit::Label(mainWindow->frame());
            label->setObjectName("标签_登录状态");
        }
        label->setText("立即登录");
    }

    void clickSideItem(int index) {
        auto* items = ctl<kit::IconList>("图列_我的歌单");
        ASSERT_GT(items->itemCount(), index);
        // Calls the click handler directly instead of sending a mouse event, after the assertion
        // has checked that the index exists.
        items->onItemClick(index);
    }
    // Waits for a load of a list to end: the mask gone and the rows in.
    void waitLoaded(const char* name, int rows) {
        // Both conditions must hold at once. A matching row count alone could still come from the
        // list shown before, while the mask is up.
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list(name)->rowCount() == rows; }))
            << name << " has " << list(name)->rowCount() << " rows, expected " << rows;
    }
    void doubleClickRow(const char* name, int row) {
        auto* l = list(name);
        // The row's top is found by summing the heights of the rows above it below a 32-pixel
        // header, and the click lands at its middle. For example, row 2 with 45-pixel rows gives
        // 32 + 90 + 22 = 144.
        int y = 32;  // the header
        for (int i = 0; i < row; ++i) y += l->row(i).height;
        QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, QPoint(60, y + l->row(row).height / 2));
    }
    void search(const std::string& text, const char* type) {
        auto* typeButton = ctl<kit::Button>("按钮_云搜索切换内容");
        // The type button is clicked only when its caption differs from the wanted type. One click
        // is expected to bring it there.
        if (typeButton->caption() != type) QTest::mouseClick(typeButton, Qt::LeftButton);
        ctl<kit::EditBox>("编辑框_云搜索")->setText(text);
        QTest::mouseClick(ctl<kit::Button>("按钮_云搜索"), Qt::LeftButton);
    }
    bool playing(const std::string& title) {
        // Requires player state 1 and the now-playing title label showing exactly this title.
        return audioPlayer.getState() == 1 && ctl<kit::Label>("标签_音乐名称")->text() == title;
    }

    // The share button with a song of this title playing, the clipboard holding
    // "before"; message gets the text of the message it shows.
    void shareSong(const std::string& title, std::string& message) {
        // Only the title label is set. The share action works from that text, with nothing
        // actually playing.
        ctl<kit::Label>("标签_音乐名称")->setText(title);
        // The sentinel lets a test tell whether sharing overwrote the clipboard.
        QApplication::clipboard()->setText("before");
        bool shown = false;
        // The watcher is armed before the click because the message may run modally and block the
        // click call until it closes.
        whenOpen(openMessageDialog, [&](QWidget* d) {
            message = dialogText(d);
            shown = true;
            d->close();
        });
        QTest::mouseClick(ctl<kit::Button>("在线控件_评论1"), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return shown; }));
    }

    static ApiServer* server_;
    std::unique_ptr<testenv::TempDir> music_;
};

ApiServer* CataloguePages::server_ = nullptr;

TEST_F(CataloguePages, ChartOpensWithNumberedRowsCoverAndDescriptionAndADoubleClickPlays) {
    clickSideItem(0);
    EXPECT_EQ(page(), 3);
    waitLoaded("歌单列表", 8);
    EXPECT_EQ(ctl<kit::Label>("标签_歌单名称")->text(), "热歌榜");
    const std::string description = ctl<kit::Label>("标签_歌单描述")->text();
    // The description must start with the official-account prefix and a yyyy-mm-dd hh:mm:ss
    // timestamp, then the creation suffix and CRLF, followed by non-empty text.
    EXPECT_TRUE(std::regex_search(description, std::regex("^云音乐官方 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}创建\r\n.+")))
        << description;
    auto* tracks = list("歌单列表");
    for (int i = 0; i < tracks->rowCount(); ++i) {
        const kit::ListRow& r = tracks->row(i);
        // The first column numbers rows from 1, so row index 0 shows "1".
        EXPECT_EQ(cell(r, 0), std::to_string(i + 1));
        EXPECT_EQ(r.height, 45);
        EXPECT_EQ(r.fontColor, 0xFFFFFFFFu);
        // The hidden record of each row must decode to a typed decimal id and to the same name and
        // artist as the visible cells.
        SongRecordFields f = readSongRecord(r.record);
        EXPECT_EQ(f.type, "netease");
        EXPECT_TRUE(isDecimalId(f.id)) << f.id;
        EXPECT_EQ(f.name, cell(r, 1));
        EXPECT_EQ(f.artist, cell(r, 2));
        EXPECT_FALSE(cell(r, 3).empty());
    }
    // The chart's own cover, not the built-in one: it went through the cache.
    EXPECT_FALSE(ctl<kit::PictureBox>("图片_歌单图标")->image().isNull());
    // A non-null picture alone could be the built-in cover. The Cover folder under the music
    // directory shows the image was fetched and cached.
    EXPECT_TRUE(fs::exists(fs::path(firstMusicDirectory) / "Cover")) << "the cover was cached under the music folder";

    // The title is read before the double-click, so the wait below compares against the row that
    // was actually played.
    const std::string title = cell(tracks->row(1), 1);
    doubleClickRow("歌单列表", 1);
    ASSERT_TRUE(pumpUntil([&] { return playing(title); })) << title;
    EXPECT_EQ(playListView()->rowCount() > 0, true);
}

TEST_F(CataloguePages, AccountItemsWhileLoggedOutShowTheMessageAndLoadNothing) {
    showLoggedOutLabel();
    // Items 3 and 4 are the account items. The watcher is re-armed for each, since each click
    // shows its own message.
    for (int index : {3, 4}) {
        std::string text;
        whenOpen(openMessageDialog, [&](QWidget* d) {
            text = dialogText(d);
            d->close();
        });
        clickSideItem(index);
        EXPECT_NE(text.find("请先登录云音乐账户"), std::string::npos) << text;
        EXPECT_EQ(page(), 0) << "nothing was opened";
        EXPECT_FALSE(spinnerShown());
    }
}

TEST_F(CataloguePages, DailyListAndMyPlaylistsAndLikedSongsOfTheLoggedInUser) {
    logInAsDemoUser();
    // The daily page opens only for a record handed in from outside.
    playSongRecord(makeSongRecord("dailyPlaylist"));
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("歌单列表")->rowCount() > 0; }));
    EXPECT_EQ(ctl<kit::Label>("标签_歌单名称")->text(), "每日推荐");
    EXPECT_EQ(ctl<kit::Label>("标签_歌单描述")->text(), "来自网易云音乐，根据您的口味每日生成私人播放列表");

    clickSideItem(3);
    EXPECT_EQ(page(), 2);
    // The user's own lists, the private one among them.
    waitLoaded("搜索结果", 3);
    EXPECT_EQ(ctl<kit::Label>("标签_主页9")->text(), "晴川创建/收藏的歌单");
    // Playlist listings set searchType to 1000, while song search sets it to 1.
    EXPECT_EQ(searchType, 1000);
    auto* results = list("搜索结果");
    ASSERT_EQ(results->columns().size(), 4u);
    EXPECT_EQ(results->columns()[1].text, "歌单名称");
    EXPECT_EQ(results->columns()[2].text, "创建者");
    EXPECT_EQ(results->columns()[3].text, "描述");
    EXPECT_EQ(cell(results->row(0), 1), "晴川喜欢的音乐");
    EXPECT_EQ(cell(results->row(0), 2), "晴川");
    // Returns -1 when no row has the name, which the following assertions turn into a failure.
    auto rowNamed = [&](const std::string& name) {
        for (int i = 0; i < results->rowCount(); ++i)
            if (cell(results->row(i), 1) == name) return i;
        return -1;
    };
    ASSERT_GE(rowNamed("通勤路上"), 0);
    ASSERT_GE(rowNamed("晴川的私藏"), 0) << "the owner sees the private list";
    // The record is copied now, because opening a playlist moves away from this list.
    const std::string privateRecord = results->row(rowNamed("晴川的私藏")).record;
    doubleClickRow("搜索结果", rowNamed("通勤路上"));
    EXPECT_EQ(page(), 3);
    waitLoaded("歌单列表", 3);
    EXPECT_EQ(ctl<kit::Label>("标签_歌单名称")->text(), "通勤路上");
    // The private playlist's row opens it, with the user's cookie.
    playSongRecord(privateRecord);
    ASSERT_TRUE(pumpUntil([&] { return ctl<kit::Label>("标签_歌单名称")->text() == "晴川的私藏" && !spinnerShown(); }));
    EXPECT_EQ(list("歌单列表")->rowCount(), 3);

    // Item 4 opens the liked-songs list by itself, with no row to pick.
    clickSideItem(4);
    ASSERT_TRUE(pumpUntil([&] { return ctl<kit::Label>("标签_歌单名称")->text() == "晴川喜欢的音乐" && !spinnerShown(); }));
    EXPECT_EQ(list("歌单列表")->rowCount(), 4);
}

TEST_F(CataloguePages, SearchSongsThenPlaylistsThenOpenAndPlay) {
    search("晨光", "音乐");
    EXPECT_EQ(page(), 2);
    // The header text is set as soon as the search starts, before any result arrives.
    EXPECT_EQ(ctl<kit::Label>("标签_主页9")->text(), "\"晨光\"的搜索结果");
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("搜索结果")->rowCount() > 0; }));
    auto* results = list("搜索结果");
    EXPECT_EQ(results->columns()[1].text, "标题");
    // The first column is 40 pixels wide and the title sits in column 1.
    EXPECT_EQ(results->columns()[0].width, 40);
    EXPECT_EQ(searchType, 1);
    const std::string title = cell(results->row(0), 1);
    doubleClickRow("搜索结果", 0);
    ASSERT_TRUE(pumpUntil([&] { return playing(title); })) << title;
    ASSERT_GE(playListView()->rowCount(), 1);

    // The same edit box and button now search playlists, with the type button switched first.
    search("喜欢", "歌单");
    EXPECT_EQ(ctl<kit::Label>("标签_主页9")->text(), "\"喜欢\"的歌单搜索结果");
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("搜索结果")->rowCount() > 0; }));
    EXPECT_EQ(searchType, 1000);
    EXPECT_EQ(results->columns()[1].text, "歌单名称");
    const std::string playlist = cell(results->row(0), 1);
    EXPECT_NE(playlist.find("喜欢"), std::string::npos);
    doubleClickRow("搜索结果", 0);
    ASSERT_TRUE(pumpUntil([&] { return page() == 3 && !spinnerShown() && list("歌单列表")->rowCount() > 0; }));
    EXPECT_EQ(ctl<kit::Label>("标签_歌单名称")->text(), playlist);
    const std::string track = cell(list("歌单列表")->row(0), 1);
    doubleClickRow("歌单列表", 0);
    ASSERT_TRUE(pumpUntil([&] { return playing(track); })) << track;

    // The placeholder and an empty box search nothing.
    const int rows = results->rowCount();
    // With the placeholder text or an empty box, calling the handler directly starts no load and
    // leaves the earlier rows in place.
    for (const char* text : {"搜索音乐", ""}) {
        ctl<kit::EditBox>("编辑框_云搜索")->setText(text);
        onCloudSearchClick();
        EXPECT_FALSE(spinnerShown());
        EXPECT_EQ(results->rowCount(), rows);
    }
}

TEST_F(CataloguePages, HotCommentsWithAvatarsAndTheDetailBox) {
    ctl<kit::Label>("标签_音乐名称")->setText("晨光序曲");
    QTest::mouseClick(ctl<kit::Button>("在线控件_评论"), Qt::LeftButton);
    auto* comments = list("评论显示");
    // Avatars can arrive after the rows, so the wait also requires every one of the two rows to
    // carry a picture.
    ASSERT_TRUE(pumpUntil([&] {
        if (spinnerShown() || comments->rowCount() != 2) return false;
        for (int i = 0; i < comments->rowCount(); ++i)
            if (comments->row(i).picture.isNull()) return false;
        return true;
    })) << comments->rowCount();
    EXPECT_EQ(page(), 5);
    EXPECT_EQ(ctl<kit::Label>("标签_主页12")->text(), "晨光序曲");
    for (int i = 0; i < comments->rowCount(); ++i) {
        const kit::ListRow& r = comments->row(i);
        EXPECT_FALSE(cell(r, 1).empty());
        EXPECT_FALSE(cell(r, 2).empty());
        // Each row's height must equal the card height computed from its comment text in column 3
        // with the same second argument.
        EXPECT_EQ(r.height, comments->cardRowHeight(cell(r, 3), 47));
    }
    // A long comment needs a taller row than a one-line one.
    EXPECT_GT(comments->cardRowHeight(std::string(40, 'w') + std::string(400, ' ') + "长评论 长评论 长评论", 47),
              comments->cardRowHeight("短", 47));

    QString title, text;
    // onCommentClick runs the detail box modally. The watcher closes it from inside, so title and
    // text are filled once the call returns.
    whenOpen([] { return QApplication::activeModalWidget(); },
             [&](QWidget* box) {
                 title = box->windowTitle();
                 if (auto* m = qobject_cast<QMessageBox*>(box)) text = m->text();
                 box->close();
             });
    onCommentClick(1);
    EXPECT_EQ(title.toStdString(), "评论详情");
    EXPECT_EQ(text.toStdString(), cell(comments->row(1), 3));
}

TEST_F(CataloguePages, ShareLinkIsOnTheClipboardExactly) {
    std::string text;
    ASSERT_NO_FATAL_FAILURE(shareSong("晨光序曲", text));
    // The clipboard must hold exactly this link built on the local base address, with nothing more
    // and nothing less.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              server_->baseAddress() + "/app/?id=186001&share=true");
    EXPECT_NE(text.find("歌曲晨光序曲的分享链接已复制到剪辑版"), std::string::npos) << text;
}

// A local song the service does not know has no id: a link without one leads
// nowhere, so nothing is copied and the message says so.
TEST_F(CataloguePages, ShareOfASongTheServiceDoesNotKnowCopiesNothing) {
    std::string text;
    ASSERT_NO_FATAL_FAILURE(shareSong("Morning Light zzqx", text));
    // The sentinel is still there, so the share wrote nothing to the clipboard.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
    EXPECT_EQ(text.find("已复制"), std::string::npos) << text;
    EXPECT_NE(text.find("未在曲库中找到这首歌曲"), std::string::npos) << text;
}

}  // namespace
