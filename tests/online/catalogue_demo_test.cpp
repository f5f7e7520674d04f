/*
 * Runs the account and catalogue calls against an in-process ApiServer loaded from the demo
 * catalogue folder: phone, email and QR login, logout, charts, the daily list, user playlists,
 * search, hot comments and share links, then the worker forms that post their results to the
 * window thread. The suite builds one server on a free port, points the service base environment
 * variable at it and makes a QCoreApplication, so queued results run when a test processes events.
 * When the catalogue file is absent, every test is skipped. Each test starts logged out with its
 * own temporary music folder, and TearDown stops catalogue workers and logs out again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "online/catalogue.h"
#include "online/catalogue_workers.h"
#include "online/comments.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "online/search.h"
#include "online/service_addresses.h"
#include "server/api_server.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

// The happy paths of the account and catalogue against kelvo-api-server
// serving its demo catalogue, as a new user meets them.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True only when the bytes are non-empty and QImage can decode them; the format itself is not
// checked.
bool isPicture(const Bytes& bytes) {
    QImage image;
    return !bytes.empty() && image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
}

// An empty string does not count as all digits.
bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> idsOf(const std::vector<SongRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
}

// Rows numbered 1, 2, 3 ... with every cell the page needs.
void expectWholeSongRows(const std::vector<SongRow>& rows) {
    // number is the 1-based row position as text, so the first row reads "1".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, std::to_string(i + 1));
        EXPECT_TRUE(allDigits(rows[i].id)) << rows[i].id;
        EXPECT_FALSE(rows[i].name.empty()) << rows[i].id;
        EXPECT_FALSE(rows[i].artist.empty()) << rows[i].id;
        EXPECT_FALSE(rows[i].album.empty()) << rows[i].id;
    }
}

class DemoCatalogue : public testing::Test {
protected:
    // Returning early leaves server_ null, which makes SetUp skip every test rather than fail.
    static void SetUpTestSuite() {
        const fs::path dir = KELVO_DEMO_CATALOGUE_DIR;
        if (!fs::exists(dir / "catalogue.json")) return;
        std::string error;
        auto catalogue = Catalogue::load(dir, &error);
        ASSERT_TRUE(catalogue) << error;
        ServerOptions options;
        // Port 0 asks for any free port; the address actually used is read back through
        // baseAddress.
        options.port = 0;
        // The suite owns the raw pointer and deletes it in TearDownTestSuite.
        server_ = ApiServer::create(std::move(*catalogue), options, &error).release();
        ASSERT_TRUE(server_) << error;
        server_->start();
        // The share page and every other service on the same server.
        setenv("KELVO_SERVICE_BASE", server_->baseAddress().c_str(), 1);
        static int argc = 1;
        static char name[] = "catalogue_demo_test";
        static char* argv[] = {name, nullptr};
        // A new application is made only when none exists; argc and argv are static because Qt
        // keeps referring to them for the application's lifetime.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // Every worker is stopped and joined before the server it talks to is deleted.
        stopAndJoinAllWorkers();
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_) GTEST_SKIP() << "the demo catalogue is not built in this configuration";
        base_ = server_->baseAddress();
        // gtest makes a new fixture per test, so each test gets a fresh music folder, and covers
        // saved by one test are not seen by another.
        sources_ = {base_, music_.path().string(), nullptr};
        // Logging out first clears any login stored by an earlier test or run.
        logout();
    }
    void TearDown() override {
        stopCatalogueWorkers();
        logout();
    }

    void loginAsPhoneUser() {
        LoginResult r = loginWithPhone(base_, "13800000001", "kelvo-demo-1");
        ASSERT_TRUE(r.ok) << r.failureText;
    }

    // Runs the window thread's events until the condition holds.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
        // Events are processed in slices of up to 10 ms until done holds, and false comes back
        // once the deadline passes.
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Runs every effect queued on the window thread so far.
    static void drainWindowThread() {
        // The flag is shared, so the posted lambda keeps it alive even if the wait gives up;
        // because posted effects run in order, the flag turning true means every earlier one has
        // run.
        auto done = std::make_shared<bool>(false);
        postToWindowThread([done] { *done = true; });
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    // One server shared by every test in the suite, set in SetUpTestSuite.
    static ApiServer* server_;
    std::string base_;
    testenv::TempDir music_;
    CatalogueSources sources_;
};

ApiServer* DemoCatalogue::server_ = nullptr;

TEST_F(DemoCatalogue, PhoneLoginOfAVipAccountThenItsStatus) {
    LoginResult r = loginWithPhone(base_, "13800000001", "kelvo-demo-1");
    ASSERT_TRUE(r.ok) << r.failureText;
    EXPECT_EQ(r.welcomeName, "[VIP用户]晴川");
    const std::string cookie = loadLoginCookie();
    EXPECT_FALSE(cookie.empty());
    // The stored setting must not contain the clear cookie anywhere in it.
    EXPECT_EQ(readSetting("NeteaseCookie", "").find(cookie), std::string::npos) << "the cookie is stored sealed";

    LoginStatus status = checkLoginStatus(base_);
    EXPECT_TRUE(status.requested);
    EXPECT_TRUE(status.loggedIn());
    EXPECT_EQ(status.userId, "9001");
    EXPECT_EQ(status.labelText(), "晴川");
}

TEST_F(DemoCatalogue, EmailLoginWelcomesByUserName) {
    LoginResult r = loginWithEmail(base_, "demo@163.com", "kelvo-demo-2");
    ASSERT_TRUE(r.ok) << r.failureText;
    // An account without VIP gets no VIP mark in the welcome text, while the status label below
    // shows its nickname.
    EXPECT_EQ(r.welcomeName, "0_demo@163.com") << "no VIP mark for an account without one";
    EXPECT_EQ(checkLoginStatus(base_).labelText(), "书页");
}

TEST_F(DemoCatalogue, WrongPasswordsAreRefusedAndKeepTheStoredLogin) {
    loginAsPhoneUser();
    const std::string before = loadLoginCookie();
    LoginResult phone = loginWithPhone(base_, "13800000001", "wrong-pass-1");
    EXPECT_FALSE(phone.ok);
    EXPECT_FALSE(phone.failureText.empty()) << "the server's reply is the message";
    // The failure text must not echo the wrong password back.
    EXPECT_EQ(phone.failureText.find("wrong-pass-1"), std::string::npos);
    LoginResult mail = loginWithEmail(base_, "demo@163.com", "wrong-pass-2");
    EXPECT_FALSE(mail.ok);
    EXPECT_FALSE(mail.failureText.empty());
    // Both failed logins leave the stored cookie and the logged-in user untouched.
    EXPECT_EQ(loadLoginCookie(), before);
    EXPECT_EQ(checkLoginStatus(base_).userId, "9001");
}

TEST_F(DemoCatalogue, QrCodeConfirmsAfterAFewPolls) {
    QrCode code = requestQrCode(base_);
    ASSERT_FALSE(code.key.empty());
    EXPECT_TRUE(isPicture(code.picture));
    std::vector<QrState> seen;
    QrPoll poll;
    // Polled as the login window does, only faster, until the server confirms.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls every 50 ms for up to 60 s; seen records a state only when it differs from the last
    // one, so it lists the stages in order.
    while (poll.state != QrState::Confirmed && std::chrono::steady_clock::now() < deadline) {
        poll = pollQrLogin(base_, code.key);
        if (seen.empty() || seen.back() != poll.state) seen.push_back(poll.state);
        if (poll.state != QrState::Confirmed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(poll.state, QrState::Confirmed);
    EXPECT_EQ(poll.nickname, "扫码用户");
    // At least three distinct stages: waiting, scanned and confirmed.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), QrState::Waiting);
    EXPECT_NE(std::find(seen.begin(), seen.end(), QrState::Scanned), seen.end());
    LoginStatus status = checkLoginStatus(base_);
    EXPECT_EQ(status.userId, "9003");
    // The key is spent by the confirmed login and cannot log in a second time.
    EXPECT_NE(pollQrLogin(base_, code.key).state, QrState::Confirmed) << "a key logs in once";
}

TEST_F(DemoCatalogue, LogoutForgetsTheLoginWithoutAsking) {
    loginAsPhoneUser();
    logout();
    // The default "x" would come back if the setting were missing, so an empty result proves
    // logout wrote an empty value.
    EXPECT_EQ(readSetting("NeteaseCookie", "x"), "");
    LoginStatus status = checkLoginStatus(base_);
    // requested is false after logout, against true when logged in.
    EXPECT_FALSE(status.requested);
    EXPECT_EQ(status.labelText(), "立即登录");
}

TEST_F(DemoCatalogue, ChartsOpenWithRowsDescriptionAndCover) {
    for (const Chart& chart : kCharts) {
        const std::string id(chart.playlistId);
        PlaylistPage page = loadPlaylistPage(id, sources_);
        EXPECT_EQ(page.title, chart.title);
        ASSERT_FALSE(page.rows.empty()) << id;
        expectWholeSongRows(page.rows);
        // rfind with position 0 is a starts-with test; the description must also hold a line
        // ending in CRLF.
        EXPECT_EQ(page.description.rfind("云音乐官方 ", 0), 0u) << page.description;
        EXPECT_NE(page.description.find("创建\r\n"), std::string::npos);
        EXPECT_TRUE(isPicture(page.cover)) << id;
        // Loading a chart also writes its cover into the test's music folder under Cover, named
        // from the playlist id.
        EXPECT_TRUE(fs::exists(music_ / "Cover" / ("NeteasePlayList_" + id + ".png")));
    }
}

TEST_F(DemoCatalogue, DailyListNeedsTheLogin) {
    // Logged out, the daily list is flagged and titled but has no rows.
    PlaylistPage out = loadPlaylistPage(std::string(kDailyListText), sources_);
    EXPECT_TRUE(out.daily);
    EXPECT_EQ(out.title, "每日推荐");
    EXPECT_TRUE(out.rows.empty());
    loginAsPhoneUser();
    PlaylistPage in = loadPlaylistPage(std::string(kDailyListText), sources_);
    EXPECT_EQ(in.description, kDailyDescription);
    // Logged in, the rows are exactly these six ids in this order.
    EXPECT_EQ(idsOf(in.rows),
              (std::vector<std::string>{"186003", "186005", "186007", "186009", "186011", "186012"}));
    expectWholeSongRows(in.rows);
}

TEST_F(DemoCatalogue, UserPlaylistsLikedListAndPrivateLists) {
    std::vector<PlaylistRow> lists = loadUserPlaylists("9001", sources_);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0].id, "5001");
    EXPECT_EQ(lists[0].number, "1");
    EXPECT_EQ(lists[0].name, "晴川喜欢的音乐");
    EXPECT_EQ(lists[0].creator, "晴川");
    EXPECT_EQ(likedSongsPlaylistId("9001", sources_), "5001");
    EXPECT_EQ(userPlaylistsHeading("晴川"), "晴川创建/收藏的歌单");

    auto hasPrivateList = [](const std::vector<PlaylistRow>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const PlaylistRow& r) { return r.name == "晴川的私藏"; });
    };
    EXPECT_FALSE(hasPrivateList(lists)) << "others do not see a private list";
    // The private list's rows stay empty until its owner is logged in.
    EXPECT_TRUE(loadPlaylistPage("5003", sources_).rows.empty()) << "a private list without its owner's login";
    loginAsPhoneUser();
    EXPECT_EQ(loadPlaylistPage("5003", sources_).rows.size(), 3u);
    // The owner's own lists include the private one, numbered in order.
    std::vector<PlaylistRow> own = loadUserPlaylists("9001", sources_);
    EXPECT_TRUE(hasPrivateList(own));
    // The owner's list has exactly one entry more, and the numbering runs on from 1 without gaps.
    EXPECT_EQ(own.size(), lists.size() + 1);
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i].number, std::to_string(i + 1));
    EXPECT_EQ(own[0].id, "5001");
}

TEST_F(DemoCatalogue, SearchFindsSongsAndPlaylists) {
    SearchResults songs = cloudSearch("晨光序曲", kSearchSongs, base_);
    ASSERT_FALSE(songs.songs.empty());
    // A song search fills only songs, a playlist search only playlists.
    EXPECT_TRUE(songs.playlists.empty());
    const SongRow& first = songs.songs[0];
    EXPECT_EQ(first.id, "186001");
    EXPECT_EQ(first.name, "晨光序曲");
    EXPECT_EQ(first.artist, "林间乐队");
    EXPECT_EQ(first.album, "晨光");

    SearchResults lists = cloudSearch("热歌榜", kSearchPlaylists, base_);
    ASSERT_FALSE(lists.playlists.empty());
    EXPECT_EQ(lists.playlists[0].id, "3778678");
    EXPECT_EQ(lists.playlists[0].creator, "云音乐官方");
    EXPECT_EQ(searchHeading("热歌榜", kSearchPlaylists), "\"热歌榜\"的歌单搜索结果");
    EXPECT_EQ(searchHeading("晨光", kSearchSongs), "\"晨光\"的搜索结果");
}

TEST_F(DemoCatalogue, HotCommentsWithAvatarsAndTheShareLink) {
    HotComments comments = fetchHotComments("186001", base_);
    ASSERT_TRUE(comments.ok) << comments.errorTitle;
    ASSERT_EQ(comments.comments.size(), 2u);
    EXPECT_EQ(comments.comments[0].nickname, "听风的人");
    EXPECT_EQ(comments.comments[0].content, "听了一整天，还是很喜欢。");
    EXPECT_FALSE(comments.comments[0].timeText.empty());
    // Every comment's avatar is downloaded and must decode as a picture.
    for (const HotComment& c : comments.comments) EXPECT_TRUE(isPicture(fetchAvatar(c.avatarUrl))) << c.avatarUrl;

    ShareLink share = findShareLink("晨光序曲", base_);
    EXPECT_EQ(share.songId, "186001");
    EXPECT_EQ(share.songName, "晨光序曲");
    // The share link is built on the server's base address.
    EXPECT_EQ(share.link, base_ + "/app/?id=186001&share=true");
    EXPECT_EQ(shareCopiedMessage(share.songName), "歌曲晨光序曲的分享链接已复制到剪辑版");
}

// Workers: the later start of a kind wins, also over a result already on its
// way to the window thread.
TEST_F(DemoCatalogue, LaterSearchWinsEvenOverAFinishedOne) {
    int firstShown = 0;
    std::vector<SearchResults> shown;
    WorkerHandle first = startCloudSearch("晨光序曲", kSearchSongs, base_, [&](const SearchResults&) { ++firstShown; });
    // waitForWorker returns once the worker has finished, while its result still waits on the
    // window thread.
    ASSERT_TRUE(waitForWorker(first, testenv::kHangLimit));  // its result is queued, not yet run
    startCloudSearch("雨后的街", kSearchSongs, base_, [&](const SearchResults& r) { shown.push_back(r); });
    // Processing events runs both queued results, but only the later search's callback shows
    // anything.
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    bool playlistsShown = false;
    startUserPlaylists("9001", sources_, [&](const std::vector<PlaylistRow>&) { playlistsShown = true; });
    // Checked straight after the start call, so the switch of searchType happens in
    // startUserPlaylists itself, before any result arrives.
    EXPECT_EQ(searchType, kSearchPlaylists) << "the result list now holds playlists";
    ASSERT_TRUE(waitUntil([&] { return playlistsShown; }));
    // The first search's result reached the window thread yet was dropped.
    EXPECT_EQ(firstShown, 0);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_FALSE(shown[0].songs.empty());
    EXPECT_EQ(shown[0].songs[0].name, "雨后的街");
}

TEST_F(DemoCatalogue, PlaylistViewShowsOnlyTheLastOpened) {
    std::vector<std::string> titles;
    std::vector<WorkerHandle> workers;
    for (const Chart& chart : kCharts)
        workers.push_back(startPlaylistView(std::string(chart.playlistId), sources_,
                                            [&](const PlaylistPage& page) { titles.push_back(page.title); }));
    // Every worker is waited for and the window thread drained, so each queued result has had its
    // chance to show before the check.
    for (const auto& w : workers) ASSERT_TRUE(waitForWorker(w, testenv::kHangLimit));
    drainWindowThread();
    // The only title shown is the last chart's, the last one started.
    EXPECT_EQ(titles, std::vector<std::string>{"飙升榜"});
}

TEST_F(DemoCatalogue, CommentsOfTheLastClickWithTheirAvatars) {
    std::vector<HotComments> shown;
    std::vector<int> avatarRows;
    startHotComments("晨光序曲", base_, [&](const HotComments& c) { shown.push_back(c); },
                     [&](int, const QImage&) { avatarRows.push_back(-1); });
    startHotComments("雨后的街", base_, [&](const HotComments& c) { shown.push_back(c); },
                     [&](int row, const QImage& picture) {
                         // Avatars arrive already scaled to kAvatarSize on each side.
                         EXPECT_EQ(picture.size(), QSize(kAvatarSize, kAvatarSize)) << "decoded on the worker";
                         avatarRows.push_back(row);
                     });
    // Three avatars for the second song's three comments; the drain after it lets any stray result
    // of the first load land before the checks.
    ASSERT_TRUE(waitUntil([&] { return avatarRows.size() >= 3; }));
    drainWindowThread();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].songName, "雨后的街");
    EXPECT_EQ(shown[0].songId, "186002");
    EXPECT_EQ(shown[0].comments.size(), 3u);
    EXPECT_EQ(avatarRows, (std::vector<int>{0, 1, 2}));
}

TEST_F(DemoCatalogue, StartUpStatusCheckAndLikedSongsOnWorkers) {
    loginAsPhoneUser();
    std::optional<LoginStatus> status;
    startLoginStatusCheck(base_, [&](const LoginStatus& s) { status = s; });
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
    EXPECT_EQ(status->labelText(), "晴川");
    std::optional<std::string> liked;
    // The liked-songs lookup takes the user id from the status the worker reported.
    startLikedSongs(status->userId, sources_, [&](const std::string& id) { liked = id; });
    ASSERT_TRUE(waitUntil([&] { return liked.has_value(); }));
    EXPECT_EQ(*liked, "5001");
}

}  // namespace
