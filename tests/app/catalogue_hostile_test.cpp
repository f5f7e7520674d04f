// The catalogue pages against a raw peer on 127.0.0.1: replies that are not
// what the pages read give an empty list or the comment page's error row,
// never a crash or a half-filled page; no id that is not decimal reaches an
// address; nothing is written outside the cover cache; a later click wins;
// a window closed while a load runs is not touched.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <regex>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/super_list.h"
#include "online/cookie_store.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "app/main_window/playback_handlers.h"
#include "kit/form.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"
#include "tests/online/heartbeat.h"
#include "tests/online/raw_peer.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, int limitMs = testenv::kHangLimitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Window events for a while, for the checks that something does not happen.
void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

std::string cell(const kit::ListRow& row, size_t element) {
    return element < row.elements.size() ? row.elements[element].text : std::string();
}

std::string jsonReply(const std::string& body) {
    return testpeer::reply("200 OK", body, "Content-Type: application/json\r\n");
}

// Closes every message box as soon as it is up, keeping its text.
struct MessageAnswerer {
    std::vector<std::string> texts;
    QTimer timer;
    MessageAnswerer() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<kit::Form*>(w);
                if (!form || form->objectName() != "MessageDialog" || !form->isVisible()) continue;
                texts.push_back(form->control<kit::Label>("标签EX2")->text());
                form->close();
            }
        });
        timer.start(5);
    }
};

class CatalogueHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "catalogue_hostile_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        // The program loads its audio engine at start; without this the first
        // play of a test would load it on the window thread (some 60 ms),
        // which the stall checks would take for a picture decoded there.
        audioPlayer.getVolume();
    }
    void start(testpeer::RawPeer::Responder responder) {
        peer_ = std::make_unique<testpeer::RawPeer>(std::move(responder));
        apiBaseUrl = peer_->url("");
        if (!apiBaseUrl.empty() && apiBaseUrl.back() == '/') apiBaseUrl.pop_back();
        for (const char* name : {"KELVO_SERVICE_BASE", "KELVO_MUSIC_WEB_BASE", "KELVO_SONGINFO_BASE"})
            setenv(name, apiBaseUrl.c_str(), 1);
    }
    void SetUp() override {
        music_ = std::make_unique<testenv::TempDir>();
        firstMusicDirectory = music_->path().string();
        musicDirectories = {firstMusicDirectory};
        saveLoginCookie("");
        nowPlaying().reset();
        mainWindow = createMainWindow();
        mainWindow->resize(972, 580);
        mainWindow->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        delete mainWindow;
        mainWindow = nullptr;
        stopAndJoinAllWorkers();
        peer_.reset();
    }
    kit::SuperList* list(const char* name) { return mainWindow->control<kit::SuperList>(name); }
    bool spinnerShown() { return mainWindow->control<QWidget>("加载圈背景")->isVisible(); }
    void search(const std::string& text) {
        mainWindow->control<kit::EditBox>("编辑框_云搜索")->setText(text);
        onCloudSearchClick();
    }
    // Every id and uid the peer was asked for is decimal.
    void expectOnlyDecimalIds() {
        static const std::regex id("[?&](id|uid)=([^& ]*)");
        for (const auto& ex : peer_->exchanges()) {
            const std::string line = testpeer::requestLineOf(ex.head);
            for (std::sregex_iterator m(line.begin(), line.end(), id), end; m != end; ++m)
                EXPECT_TRUE(isDecimalId((*m)[2].str())) << line;
        }
    }
    // Only the cover cache holds files, each named by a decimal id.
    void expectFilesOnlyInCoverCache() {
        for (const auto& entry : fs::recursive_directory_iterator(music_->path())) {
            if (!entry.is_regular_file()) continue;
            const fs::path rel = fs::relative(entry.path(), music_->path());
            EXPECT_EQ(rel.begin()->string(), "Cover") << rel;
            EXPECT_TRUE(isDecimalId(entry.path().stem().string())) << rel;
        }
    }

    std::unique_ptr<testpeer::RawPeer> peer_;
    std::unique_ptr<testenv::TempDir> music_;
};

// One reply for every path, holding the members every page reads.
struct HostileCase {
    const char* name;
    std::function<void(const testpeer::Exchange&)> respond;
    int trackRows;    // playlist page
    int songRows;     // song search
    int playlistRows; // playlist search
    // The comment page: its one error row's text, or "" for comment rows.
    const char* commentError;
    int commentRows;
};

std::string badIdsBody() {
    const std::string track = R"({"id":IDV,"name":"N","ar":[{"name":"A"}],"al":{"name":"L"},)"
                              R"("artists":[{"name":"A"}],"album":{"name":"L"},"creator":{"nickname":"C"}})";
    std::string items;
    for (const char* id : {"\"../../etc/passwd\"", "\"1 OR 1=1\"", "12.5", "-3", "{}", "77"}) {
        std::string t = track;
        t.replace(t.find("IDV"), 3, id);
        items += (items.empty() ? "" : ",") + t;
    }
    return R"({"code":200,"playlist":{"name":"P","tracks":[)" + items +
           R"(]},"result":{"songs":[)" + items + R"(],"playlists":[)" + items +
           R"(]}})";
}

std::string hugeComments() {
    std::string body = R"({"code":200,"result":{"songs":[{"id":77,"name":"N"}]},"hotComments":[)";
    const std::string one = R"({"user":{"nickname":"n","avatarUrl":"http://127.0.0.1:1/a"},"content":")" +
                            std::string(1000, 'x') + R"(","timeStr":"t"},)";
    while (body.size() < (5u << 20)) body += one;
    body.back() = ']';
    return body + "}";
}

const HostileCase kCases[] = {
    {"cut off",
     [](const testpeer::Exchange& ex) {
         ex.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n"
                 R"({"code":200,"playlist":{"name":"P","tracks":[{"id":1,"name":"a"},)");
     },
     0, 0, 0, "获取错误：[]", 0},
    {"not JSON",
     [](const testpeer::Exchange& ex) { ex.send(testpeer::reply("200 OK", "{{{not json at all")); }, 0, 0, 0,
     "获取错误：[]", 0},
    {"HTML error page",
     [](const testpeer::Exchange& ex) {
         ex.send(testpeer::reply("502 Bad Gateway", "<html><body><h1>502 Bad Gateway</h1></body></html>",
                                 "Content-Type: text/html\r\n"));
     },
     0, 0, 0, "获取错误：[]", 0},
    {"wrong types",
     [](const testpeer::Exchange& ex) {
         ex.send(jsonReply(R"({"code":200,"playlist":{"name":5,"tracks":"many","creator":[]},)"
                           R"("result":{"songs":{"0":{"id":1}},"playlists":7},"hotComments":"none",)"
                           R"("data":{"dailySongs":3}})"));
     },
     0, 0, 0, "", 0},
    // The comment request needs the first song's id, which is not decimal.
    {"ids that are not decimal", [](const testpeer::Exchange& ex) { ex.send(jsonReply(badIdsBody())); }, 1, 1, 1,
     "获取错误：[]", 0},
    {"picture addresses that are not web addresses",
     [](const testpeer::Exchange& ex) {
         ex.send(jsonReply(R"({"code":200,"result":{"songs":[{"id":77,"name":"N"}]},)"
                           R"("playlist":{"name":"P","coverImgUrl":"file:///etc/passwd","tracks":[]},"hotComments":[)"
                           R"({"user":{"nickname":"u","avatarUrl":"file:///etc/passwd"},"content":"c","timeStr":"t"},)"
                           R"({"user":{"nickname":"v","avatarUrl":"ftp://127.0.0.1/a"},"content":"d","timeStr":"t"},)"
                           R"({"user":{"nickname":"w","avatarUrl":"http:///nohost"},"content":"e","timeStr":"t"}]})"));
     },
     0, 1, 0, "", 3},
    {"5 MB of comments", [](const testpeer::Exchange& ex) { ex.send(jsonReply(hugeComments())); }, 0, 1, 0,
     "获取错误：[]", 0},
};

TEST_F(CatalogueHostile, RepliesThatAreNotWhatThePagesReadGiveEmptyListsOrTheErrorRow) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        start(c.respond);

        playSongRecord(makeSongRecord("playlist", "", "42"));
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && peer_->exchanges().size() >= 1; }));
        ASSERT_TRUE(pumpUntil([&] { return list("歌单列表")->rowCount() == c.trackRows && !spinnerShown(); }))
            << list("歌单列表")->rowCount();
        for (int i = 0; i < list("歌单列表")->rowCount(); ++i)
            EXPECT_EQ(readSongRecord(list("歌单列表")->row(i).record).id, "77");
        EXPECT_FALSE(mainWindow->control<kit::PictureBox>("图片_歌单图标")->image().isNull());

        mainWindow->control<kit::Button>("按钮_云搜索切换内容")->setCaption("音乐");
        search("hostile");
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown(); }));
        EXPECT_EQ(list("搜索结果")->rowCount(), c.songRows);

        mainWindow->control<kit::Button>("按钮_云搜索切换内容")->setCaption("歌单");
        search("hostile");
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown(); }));
        EXPECT_EQ(list("搜索结果")->rowCount(), c.playlistRows);
        for (int i = 0; i < list("搜索结果")->rowCount(); ++i)
            EXPECT_EQ(readSongRecord(list("搜索结果")->row(i).record).id, "77");

        mainWindow->control<kit::Label>("标签_音乐名称")->setText("hostile");
        mainWindow->control<kit::Label>("标签_主页12")->setText("before");
        onHotCommentsClick();
        auto* comments = list("评论显示");
        ASSERT_TRUE(pumpUntil([&] {
            return !spinnerShown() && mainWindow->control<kit::Label>("标签_主页12")->text() != "before";
        }));
        if (*c.commentError) {
            ASSERT_EQ(comments->rowCount(), 1);
            EXPECT_EQ(cell(comments->row(0), 0), c.commentError);
            EXPECT_EQ(comments->row(0).height, 35);
        } else {
            EXPECT_EQ(comments->rowCount(), c.commentRows);
        }
        pumpFor(300);  // an avatar that was wrongly fetched would arrive now
        for (int i = 0; i < comments->rowCount(); ++i) EXPECT_TRUE(comments->row(i).picture.isNull());

        stopAndJoinAllWorkers();
        expectOnlyDecimalIds();
        // No address but the API's own was asked for: no file://, no ftp://.
        for (const auto& ex : peer_->exchanges())
            EXPECT_EQ(testpeer::requestLineOf(ex.head).find("passwd"), std::string::npos);
        expectFilesOnlyInCoverCache();
        peer_.reset();
    }
}

std::string songsReply(const std::string& name, int id) {
    return jsonReply(R"({"code":200,"result":{"songs":[{"id":)" + std::to_string(id) + R"(,"name":")" + name +
                     R"(","artists":[{"name":"A"}],"album":{"name":"L"}}]},"playlist":{"name":")" + name +
                     R"(","tracks":[{"id":)" + std::to_string(id) + R"(,"name":")" + name + R"("}]}})");
}

// The first request answers late; a second click meanwhile wins and the
// late rows never reach the list.
TEST_F(CatalogueHostile, ALaterClickWinsAndTheRowsOfTwoLoadsNeverMix) {
    start([](const testpeer::Exchange& ex) {
        const std::string line = testpeer::requestLineOf(ex.head);
        if (line.find("slow") != std::string::npos || line.find("id=1 ") != std::string::npos) {
            if (!ex.pause(1500ms)) return;
            ex.send(songsReply("slow", 1));
        } else {
            ex.send(songsReply("fast", 2));
        }
    });
    struct Load {
        const char* list;
        std::function<void()> first, second;
    };
    const Load loads[] = {
        {"搜索结果", [this] { search("slow"); }, [this] { search("fast"); }},
        {"歌单列表", [] { playSongRecord(makeSongRecord("playlist", "", "1")); },
         [] { playSongRecord(makeSongRecord("playlist", "", "2")); }},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.list);
        const std::size_t before = peer_->exchanges().size();
        load.first();
        ASSERT_TRUE(pumpUntil([&] { return peer_->exchanges().size() > before; }));
        load.second();
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list(load.list)->rowCount() == 1; }));
        pumpFor(2000);  // past the slow reply
        ASSERT_EQ(list(load.list)->rowCount(), 1);
        EXPECT_EQ(cell(list(load.list)->row(0), 1), "fast");
    }
}

// A double-click whose stream-address request waits on the window thread
// (window events run meanwhile) is not re-entered by a second one.
TEST_F(CatalogueHostile, AResultActivatedWhileItsRequestWaitsIsNotActivatedAgain) {
    start([](const testpeer::Exchange& ex) {
        const std::string line = testpeer::requestLineOf(ex.head);
        if (line.find("/api/song/enhance/player/url") != std::string::npos) {
            if (!ex.pause(800ms)) return;
            ex.send(jsonReply(R"({"code":200,"data":[{"id":5,"url":null}]})"));
        } else {
            ex.send(songsReply("one", 5));
        }
    });
    mainWindow->control<kit::Button>("按钮_云搜索切换内容")->setCaption("音乐");
    search("one");
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("搜索结果")->rowCount() == 1; }));
    auto* playList = list("播放列表");
    const int before = playList->rowCount();
    int secondTries = 0;
    // Runs inside the first activation's wait.
    std::function<void()> again = [&] {
        if (!playRequestWaiting()) {
            QTimer::singleShot(5, again);
            return;
        }
        onSearchResultActivated(0);
        ++secondTries;
    };
    QTimer::singleShot(0, again);
    bool closed = false;
    std::function<void()> closeMessage = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MessageDialog" && w->isVisible()) {
                w->close();
                closed = true;
                return;
            }
        QTimer::singleShot(5, closeMessage);
    };
    QTimer::singleShot(0, closeMessage);
    onSearchResultActivated(0);
    ASSERT_TRUE(pumpUntil([&] { return closed && !playRequestWaiting(); }));
    EXPECT_EQ(secondTries, 1);
    EXPECT_EQ(playList->rowCount(), before + 1) << "one row inserted, not two";
    int urlRequests = 0;
    for (const auto& ex : peer_->exchanges())
        urlRequests += testpeer::requestLineOf(ex.head).find("/api/song/enhance") != std::string::npos;
    EXPECT_EQ(urlRequests, 1);
}

// A window closed while its load waits is not touched when the load ends.
TEST_F(CatalogueHostile, AWindowClosedDuringALoadIsNotTouched) {
    start([](const testpeer::Exchange& ex) {
        if (!ex.pause(800ms)) return;
        ex.send(songsReply("late", 3));
    });
    search("late");
    mainWindow->control<kit::Label>("标签_音乐名称")->setText("late");
    onHotCommentsClick();
    playSongRecord(makeSongRecord("playlist", "", "3"));
    ASSERT_TRUE(pumpUntil([&] { return peer_->exchanges().size() >= 2; }));
    delete mainWindow;
    mainWindow = nullptr;
    pumpFor(1500);
    SUCCEED() << "the late replies reached no window";
    // A window made afterwards starts clean and loads normally.
    mainWindow = createMainWindow();
    search("late");
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("搜索结果")->rowCount() == 1; }));
}

// A reply of n valid songs: a playlist's tracks, or a song search's results.
std::string songsBody(int n, bool search) {
    std::string body = search ? R"({"code":200,"result":{"songs":[)" : R"({"code":200,"playlist":{"name":"Big","tracks":[)";
    body.reserve(static_cast<std::size_t>(n) * 80);
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        body += (i > 1 ? "," : "");
        body += search ? R"({"id":)" + id + R"(,"name":"Song )" + id + R"(","artists":[{"name":"A"}],"album":{"name":"L"}})"
                       : R"({"id":)" + id + R"(,"name":"Song )" + id + R"(","ar":[{"name":"A"}],"al":{"name":"L"}})";
    }
    return body + "]}}";
}

// A reply as long as the reply cap allows, of valid rows: the list gets the
// rows the service could send, put in while the window keeps running.
TEST_F(CatalogueHostile, BigValidListsNeverHoldTheWindow) {
    const auto playlist = std::make_shared<const std::string>(jsonReply(songsBody(330000, false)));
    const auto results = std::make_shared<const std::string>(jsonReply(songsBody(300000, true)));
    start([playlist, results](const testpeer::Exchange& ex) {
        ex.send(testpeer::requestLineOf(ex.head).find("/search") != std::string::npos ? *results : *playlist);
    });
    struct Load {
        const char* list;
        std::function<void()> start;
    };
    const Load loads[] = {
        {"歌单列表", [] { playSongRecord(makeSongRecord("playlist", "", "42")); }},
        {"搜索结果",
         [this] {
             mainWindow->control<kit::Button>("按钮_云搜索切换内容")->setCaption("音乐");
             search("big");
         }},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.list);
        testpeer::Heartbeat heartbeat;
        load.start();
        ASSERT_TRUE(pumpUntil([&] { return !spinnerShown(); }, 120000));
        const qint64 gap = heartbeat.longestGapMs();
        const qint64 busy = heartbeat.longestBusyMs();
        EXPECT_LT(busy, 250) << "the window thread worked " << busy << " ms at a stretch";
        std::printf("%s: longest window stall %lld ms, of which busy %lld ms\n", load.list,
                    static_cast<long long>(gap), static_cast<long long>(busy));
        auto* rows = list(load.list);
        ASSERT_EQ(rows->rowCount(), 10000) << "the rows the service can send";
        EXPECT_EQ(cell(rows->row(0), 0), "1");
        EXPECT_EQ(cell(rows->row(9999), 0), "10000");
        EXPECT_EQ(cell(rows->row(9999), 1), "Song 10000");
        EXPECT_EQ(readSongRecord(rows->row(9999).record).id, "10000");
    }
}

// 添加全部 pressed four times and 播放全部 on the longest list the service
// sends: the play list and its saved copy never hold more than
// kMaxPlayListRows rows, each press that left rows out says so, the first
// track is played (here refused) after each, and the window keeps running
// while the rows go in.
TEST_F(CatalogueHostile, AppendAllAndPlayAllStopAtTheBoundWithoutHoldingTheWindow) {
    const auto playlist = std::make_shared<const std::string>(jsonReply(songsBody(330000, false)));
    start([playlist](const testpeer::Exchange& ex) {
        if (testpeer::requestLineOf(ex.head).find("/api/song/enhance") != std::string::npos)
            ex.send(jsonReply(R"({"data":[{"id":1,"url":null}],"code":200})"));
        else
            ex.send(*playlist);
    });
    playSongRecord(makeSongRecord("playlist", "", "42"));
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && list("歌单列表")->rowCount() == 10000; }, 120000));

    MessageAnswerer answer;
    std::vector<std::string>& messages = answer.texts;
    auto messageUp = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MessageDialog" && w->isVisible()) return true;
        return false;
    };
    auto* playList = list("播放列表");
    auto savedLines = [] { return static_cast<int>(splitCrLfLines(readSetting("basicPlayList", "")).size()); };
    struct Press {
        const char* what;
        void (*press)();
    };
    const Press presses[] = {{"添加全部 1", onPlaylistAppendAllClicked}, {"添加全部 2", onPlaylistAppendAllClicked},
                             {"添加全部 3", onPlaylistAppendAllClicked}, {"添加全部 4", onPlaylistAppendAllClicked},
                             {"播放全部", onPlaylistPlayAllClicked}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        testpeer::Heartbeat heartbeat;
        p.press();
        ASSERT_TRUE(pumpUntil([&] {
            return playList->rowCount() >= kMaxPlayListRows && !playRequestWaiting() && !messageUp();
        }, 60000));
        pumpFor(100);  // a fill past the bound would go on now
        const qint64 busy = heartbeat.longestBusyMs();
        std::printf("%s: longest window stall %lld ms, of which busy %lld ms\n", p.what,
                    static_cast<long long>(heartbeat.longestGapMs()), static_cast<long long>(busy));
        EXPECT_LT(busy, 250) << "the window thread worked " << busy << " ms at a stretch";
        ASSERT_EQ(playList->rowCount(), kMaxPlayListRows);
        // A list this long is written on a worker.
        EXPECT_TRUE(pumpUntil([&] { return savedLines() == kMaxPlayListRows; }));
        EXPECT_EQ(cell(playList->row(0), 1), "Song 1");
        EXPECT_EQ(cell(playList->row(kMaxPlayListRows - 1), 1), "Song 10000");
    }
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(kPlayListFullMessage)), 3)
        << "the three presses that found the play list full";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(kVipOnlyMessage)), 5)
        << "the first track, refused after each press";
}

// 新歌榜 where nothing answers: its page stays empty. 播放全部 and 添加全部
// there, and on an empty local page, keep the user's play list of nine songs
// and its saved copy as they were, and start nothing.
TEST_F(CatalogueHostile, PlayAllAndAppendAllOnAPageWithoutRowsKeepThePlayList) {
    start([](const testpeer::Exchange&) {});
    peer_.reset();  // nothing listens at the API address any more

    MessageAnswerer answer;
    std::vector<std::string>& messages = answer.texts;

    onMyPlaylistsClick(1);
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown(); }));
    ASSERT_EQ(list("歌单列表")->rowCount(), 0);
    ASSERT_EQ(list("超级列表框EX1")->rowCount(), 0);

    auto* playList = list("播放列表");
    auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < playList->rowCount(); ++i) out.push_back(cell(playList->row(i), 1));
        return out;
    };
    struct Press {
        const char* what;
        const char* button;
    };
    const Press presses[] = {{"新歌榜 播放全部", "按钮_退出提示3"},
                             {"新歌榜 添加全部", "按钮_退出提示5"},
                             {"本地音乐 播放全部", "按钮_退出提示1"},
                             {"本地音乐 添加全部", "按钮_退出提示2"}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        clearPlayList();
        for (int i = 1; i <= 9; ++i) {
            const std::string id = std::to_string(186000 + i);
            addToPlayList("Song " + std::to_string(i), "A", makeSongRecord("netease", "", id, "Song", "A"), true, -1);
        }
        writeSetting("basicPlayListPoint", "4");
        const std::vector<std::string> rowsBefore = names();
        const std::string savedBefore = readSetting("basicPlayList", "");
        ASSERT_EQ(rowsBefore.size(), 9u);
        ASSERT_EQ(splitCrLfLines(savedBefore).size(), 9u);
        const int started = songsStarted();
        messages.clear();

        mainWindow->control<kit::Button>(p.button)->onClick();
        pumpFor(300);  // the slices of a copy, a song's start or its message would come now

        EXPECT_EQ(names(), rowsBefore);
        EXPECT_EQ(readSetting("basicPlayList", ""), savedBefore);
        EXPECT_EQ(readSetting("basicPlayListPoint", ""), "4");
        EXPECT_EQ(songsStarted(), started) << "a song was started";
        EXPECT_TRUE(messages.empty()) << messages.front();
    }
}

// Pictures far larger than they are drawn (a 5600 by 5600 avatar and cover)
// are decoded off the window thread, at the size drawn.
TEST_F(CatalogueHostile, BigPicturesAreDecodedOffTheWindowThread) {
    QByteArray png;
    {
        QImage big(5600, 5600, QImage::Format_RGB32);
        big.fill(QColor(30, 120, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        big.save(&buffer, "PNG");
    }
    const auto picture = std::make_shared<const std::string>(png.toStdString());
    std::string base;
    start([picture, &base](const testpeer::Exchange& ex) {
        const std::string line = testpeer::requestLineOf(ex.head);
        if (line.find("/big.png") != std::string::npos) {
            ex.send(testpeer::reply("200 OK", *picture, "Content-Type: image/png\r\n"));
            return;
        }
        std::string comments;
        for (int i = 0; i < 3; ++i)
            comments += std::string(i ? "," : "") + R"({"user":{"nickname":"n","avatarUrl":")" + base +
                        R"(/avatar/big.png"},"content":"c","timeStr":"t"})";
        ex.send(jsonReply(R"({"code":200,"result":{"songs":[{"id":77,"name":"N"}]},"hotComments":[)" + comments +
                          R"(],"playlist":{"name":"P","coverImgUrl":")" + base + R"(/pic/big.png","tracks":[]}})"));
    });
    base = apiBaseUrl;

    testpeer::Heartbeat heartbeat;
    mainWindow->control<kit::Label>("标签_音乐名称")->setText("big");
    onHotCommentsClick();
    auto* comments = list("评论显示");
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (comments->rowCount() != 3) return false;
            for (int i = 0; i < 3; ++i)
                if (comments->row(i).picture.isNull()) return false;
            return true;
        },
        60000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(comments->row(i).picture.size(), QSize(36, 36));

    playSongRecord(makeSongRecord("playlist", "", "42"));
    auto* cover = mainWindow->control<kit::PictureBox>("图片_歌单图标");
    ASSERT_TRUE(pumpUntil([&] { return !spinnerShown() && cover->image().width() > 0 &&
                                       mainWindow->control<kit::Label>("标签_歌单名称")->text() == "P"; },
                          60000));
    EXPECT_LE(cover->image().width(), 184) << "decoded at the size drawn";
    const qint64 gap = heartbeat.longestGapMs();
    const qint64 busy = heartbeat.longestBusyMs();
    EXPECT_LT(busy, 100) << "the window thread worked " << busy << " ms at a stretch";
    std::printf("longest window stall: %lld ms, of which busy %lld ms\n", static_cast<long long>(gap),
                static_cast<long long>(busy));
}

}  // namespace
