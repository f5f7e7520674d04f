/*
 * Drives the catalogue, search, comment and login functions against a RawPeer whose replies each
 * test sets by request path. A test can then feed the same request a good reply and a list of
 * broken ones. The HostileReplies fixture maps paths to raw replies under a mutex that the peer's
 * thread reads, and builds the catalogue sources from the peer's base address and a temporary
 * music folder. After each test, TearDown walks every request the peer saw and every file under
 * the temporary root to check the id and folder rules. The last test runs the search workers on a
 * Qt event loop and checks which result reaches the shown callback.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "online/catalogue.h"
#include "online/catalogue_workers.h"
#include "online/comments.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "online/search.h"
#include "online/song_info.h"
#include "tests/online/raw_peer.h"
#include "tests/support/test_env.h"

// Replies that break what the catalogue, login and comment requests read,
// from a raw peer on 127.0.0.1: whatever comes back, the result is the
// program's failure text or an empty list, no request carries an id that is
// not decimal, and no file appears outside the cache folders.

namespace {

namespace fs = std::filesystem;
using testpeer::Exchange;
using testpeer::RawPeer;

// A 200 reply with a JSON content type wrapped around body.
std::string json200(const std::string& body) { return testpeer::reply("200 OK", body, "Content-Type: application/json\r\n"); }

// Every kind of reply that is not the JSON a request reads.
struct Broken {
    const char* name;
    std::string raw;
};
// The broken variants of a given good body. One keeps a Content-Length 50 bytes too large and
// closes early, and one drops the last 3 bytes with no length. Others are not JSON, an HTML 502,
// empty, an array instead of an object, or 200000 opening and closing brackets to test parse
// depth. The last is an empty string, so the peer sends nothing at all.
std::vector<Broken> brokenReplies(const std::string& wholeBody) {
    return {
        {"cut before its length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wholeBody.size() + 50) +
                                      "\r\nConnection: close\r\n\r\n" + wholeBody},
        {"cut without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + wholeBody.substr(0, wholeBody.size() - 3)},
        {"not JSON", json200("hello, this is not json")},
        {"HTML error page", testpeer::reply("502 Bad Gateway", "<html><body><h1>502 Bad Gateway</h1></body></html>",
                                            "Content-Type: text/html\r\n")},
        {"empty body", json200("")},
        {"a JSON array", json200("[1,2,3]")},
        {"deeply nested", json200(std::string(200000, '[') + std::string(200000, ']'))},
        {"no reply at all", ""},
    };
}

// Each test gets a fresh peer, route table and temporary root. The route table is filled through
// answer and read on the peer's thread.
class HostileReplies : public testing::Test {
protected:
    HostileReplies()
        : peer_([this](const Exchange& ex) {
              // Takes the request line, drops the method up to the first space, then cuts at '?'
              // or the space before the version. For example, GET /playlist/detail?id=42 HTTP/1.1
              // becomes /playlist/detail.
              std::string path = testpeer::requestLineOf(ex.head);
              path = path.substr(path.find(' ') + 1);
              path = path.substr(0, path.find_first_of("? "));
              std::string raw;
              {
                  std::lock_guard lock(mutex_);
                  auto it = replies_.find(path);
                  // A path no test answered gets a 404 with an empty body.
                  raw = it == replies_.end() ? testpeer::reply("404 Not Found", "") : it->second;
              }
              ex.send(raw);
          }) {}

    void SetUp() override {
        base_ = peer_.url("/");
        // Strips the trailing slash, so paths appended later such as /avatar/1.jpg give a single
        // slash.
        base_.pop_back();  // no trailing "/"
        music_ = root_ / "music";
        fs::create_directories(music_);
        sources_ = {base_, music_.string(), nullptr};
        // Clears the stored login cookie, so each test starts logged out and one test's cookie
        // cannot reach the next.
        saveLoginCookie("");
    }

    void TearDown() override {
        // No request carried an id, a user id or a key that is not decimal
        // (the QR key is the server's own text and is encoded), and no
        // request left the API paths.
        for (const Exchange& ex : peer_.exchanges()) {
            const std::string line = testpeer::requestLineOf(ex.head);
            EXPECT_EQ(line.find(".."), std::string::npos) << line;
            // For each id-style parameter, the value runs from after the name to the next '&' or
            // to the space before the HTTP version. In ?id=42 HTTP/1.1 that value is 42, and it
            // must be non-empty and all ASCII digits.
            for (const char* name : {"?id=", "&id=", "?uid="}) {
                std::size_t at = line.find(name);
                if (at == std::string::npos) continue;
                std::size_t from = at + std::string(name).size();
                std::size_t end = line.find_first_of("& ", from);
                std::string value = line.substr(from, end - from);
                EXPECT_FALSE(value.empty()) << line;
                for (char c : value) EXPECT_TRUE(c >= '0' && c <= '9') << line;
            }
        }
        // Files only in the cover and lyric caches.
        for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string folder = entry.path().parent_path().string();
            EXPECT_TRUE(folder == (music_ / "Cover").string() || folder == (music_ / "Lrc").string())
                << entry.path();
        }
        saveLoginCookie("");
    }

    // Later calls for the same path replace the earlier reply, so a loop can swap broken replies
    // in turn.
    void answer(const std::string& path, const std::string& raw) {
        std::lock_guard lock(mutex_);
        replies_[path] = raw;
    }

    // Matches the path followed by '?' or by the space before the version, so /login does not
    // count requests to /login/status.
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const Exchange& ex : peer_.exchanges()) {
            std::string line = testpeer::requestLineOf(ex.head);
            n += line.find(" " + path + "?") != std::string::npos || line.find(" " + path + " ") != std::string::npos;
        }
        return n;
    }

    std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    RawPeer peer_;
    testenv::TempDir root_;
    fs::path music_;
    std::string base_;
    CatalogueSources sources_;
};

// A well-formed playlist reply with one track, used as the baseline that every broken variant is
// cut from.
const std::string kGoodPlaylist =
    R"({"code":200,"playlist":{"name":"好歌单","createTime":1650000000000,"description":"d","coverImgUrl":"",)"
    R"("creator":{"nickname":"甲"},"tracks":[{"id":186001,"name":"晨光序曲","ar":[{"name":"林间乐队"}],"al":{"name":"晨光"}}]}})";

TEST_F(HostileReplies, PlaylistPageIsEmptyForEveryBrokenReply) {
    answer("/playlist/detail", json200(kGoodPlaylist));
    PlaylistPage good = loadPlaylistPage("42", sources_);
    ASSERT_EQ(good.rows.size(), 1u) << "the well-formed reply is read";
    EXPECT_EQ(good.title, "好歌单");

    // Every broken playlist reply must fall back to the same empty page: no rows, no title, the
    // description built from three empty parts, and the default playlist cover.
    for (const Broken& b : brokenReplies(kGoodPlaylist)) {
        answer("/playlist/detail", b.raw);
        PlaylistPage page = loadPlaylistPage("42", sources_);
        EXPECT_TRUE(page.rows.empty()) << b.name;
        EXPECT_EQ(page.title, "") << b.name;
        EXPECT_EQ(page.description, playlistDescription("", "", "")) << b.name;
        EXPECT_EQ(page.cover, defaultPlaylistCoverPicture()) << b.name;
    }
    // The same holds for the daily list, which is loaded through /recommend/songs when the id is
    // kDailyListText.
    for (const Broken& b : brokenReplies(R"({"data":{"dailySongs":[{"id":1,"name":"x"}]}})")) {
        answer("/recommend/songs", b.raw);
        EXPECT_TRUE(loadPlaylistPage(std::string(kDailyListText), sources_).rows.empty()) << b.name;
    }
}

TEST_F(HostileReplies, RowsWithIdsThatAreNotDecimalAreLeftOut) {
    // Only two tracks have usable ids: the string 123 and the number 186001. The others are a
    // path, a negative number, a fraction, an object, full-width digits, 21 digits, a leading
    // space, a bare string and null, and all are dropped. Fields of the wrong type on the kept
    // track become empty strings.
    answer("/playlist/detail",
           json200(R"({"playlist":{"name":["not","text"],"creator":"x","tracks":[)"
                   R"({"id":"../../etc/passwd","name":"path"},{"id":-5,"name":"negative"},{"id":1.5,"name":"fraction"},)"
                   R"({"id":{"a":1},"name":"object"},{"id":"１２３","name":"full-width digits"},)"
                   R"({"id":"123456789012345678901","name":"too long"},{"id":" 7","name":"blank"},"a string",null,)"
                   R"({"id":"123","name":{"o":1},"ar":"not a list","al":7},)"
                   R"({"id":186001,"name":"good","ar":[{"name":"A"}],"al":{"name":"B"}}]}})"));
    PlaylistPage page = loadPlaylistPage("42", sources_);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.title, "") << "a name that is not text shows nothing";
    // Row numbers count only kept rows, so the track with id 123 is number 1 even though nine
    // entries came before it.
    EXPECT_EQ(page.rows[0].number, "1");
    EXPECT_EQ(page.rows[0].id, "123");
    EXPECT_EQ(page.rows[0].name, "");
    EXPECT_EQ(page.rows[0].artist, "");
    EXPECT_EQ(page.rows[0].album, "");
    EXPECT_EQ(page.rows[1].number, "2");
    EXPECT_EQ(page.rows[1].id, "186001");
    EXPECT_EQ(page.rows[1].artist, "A");

    // A list member of the wrong kind gives no rows at all.
    answer("/playlist/detail", json200(R"({"playlist":{"name":"n","tracks":{"0":{"id":1,"name":"x"}}}})"));
    EXPECT_TRUE(loadPlaylistPage("42", sources_).rows.empty());
    answer("/playlist/detail", json200(R"({"playlist":{"name":"n","tracks":"[{\"id\":1}]"}})"));
    EXPECT_TRUE(loadPlaylistPage("42", sources_).rows.empty());
}

TEST_F(HostileReplies, IdsFromRecordsAndStatusAreCheckedBeforeAnyRequest) {
    answer("/playlist/detail", json200(kGoodPlaylist));
    answer("/user/playlist", json200(R"({"playlist":[{"id":5001,"name":"x"}]})"));
    answer("/comment/music", json200(R"({"code":200,"hotComments":[]})"));
    // Counts connections before the loop, so any request opened for a bad id shows as a change in
    // the count.
    const int before = peer_.connections();
    for (const std::string id : {"", "../1", "1/../2", "1 OR 1", "12a", "１２３", "-1", "1e5", "123456789012345678901",
                                 "1?x=2", "1&id=2", "1%2F2"}) {
        PlaylistPage page = loadPlaylistPage(id, sources_);
        EXPECT_TRUE(page.rows.empty()) << id;
        EXPECT_EQ(page.cover, defaultPlaylistCoverPicture()) << id;
        EXPECT_TRUE(loadUserPlaylists(id, sources_).empty()) << id;
        EXPECT_EQ(likedSongsPlaylistId(id, sources_), "") << id;
        HotComments comments = fetchHotComments(id, base_);
        EXPECT_FALSE(comments.ok) << id;
        // A refused id produces the same failure text as a broken reply.
        EXPECT_EQ(comments.errorTitle, "获取错误：[]") << id;
    }
    EXPECT_EQ(peer_.connections(), before) << "no request for an id that is not decimal";

    // A status reply whose account id is not decimal: logged in by name, but
    // with no user id to ask for playlists with.
    saveLoginCookie("MUSIC_U=abc");
    // The account id contains a path. The login still counts, but the user id is emptied, so no
    // playlist request may follow.
    answer("/login/status", json200(R"({"data":{"account":{"id":"9/../1","userName":"u"},"profile":{"nickname":"n"}}})"));
    LoginStatus status = checkLoginStatus(base_);
    EXPECT_TRUE(status.loggedIn());
    EXPECT_EQ(status.userId, "");
    EXPECT_TRUE(loadUserPlaylists(status.userId, sources_).empty());
    EXPECT_EQ(requestsTo("/user/playlist"), 0);
}

TEST_F(HostileReplies, UserPlaylistsAndLikedListFromBrokenReplies) {
    // The first list in the user's playlists is what likedSongsPlaylistId returns; here that is
    // 5001.
    const std::string good = R"({"playlist":[{"id":5001,"name":"喜欢","creator":{"nickname":"甲"},"description":"d"}]})";
    answer("/user/playlist", json200(good));
    ASSERT_EQ(loadUserPlaylists("9001", sources_).size(), 1u);
    EXPECT_EQ(likedSongsPlaylistId("9001", sources_), "5001");
    for (const Broken& b : brokenReplies(good)) {
        answer("/user/playlist", b.raw);
        EXPECT_TRUE(loadUserPlaylists("9001", sources_).empty()) << b.name;
        EXPECT_EQ(likedSongsPlaylistId("9001", sources_), "") << b.name;
    }
    // The first entry's id is not decimal, so no liked-list id is given. The second entry is kept
    // and numbered 1, since numbering counts only kept rows.
    answer("/user/playlist", json200(R"({"playlist":[{"id":"../5001"},{"id":5002,"name":"ok"}]})"));
    EXPECT_EQ(likedSongsPlaylistId("9001", sources_), "") << "the first list's id is not decimal";
    std::vector<PlaylistRow> rows = loadUserPlaylists("9001", sources_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "5002");
    EXPECT_EQ(rows[0].number, "1");
    // An object instead of a playlist list gives no liked id.
    answer("/user/playlist", json200(R"({"playlist":{"id":5001}})"));
    EXPECT_EQ(likedSongsPlaylistId("9001", sources_), "");
}

TEST_F(HostileReplies, SearchGivesNoRowsForBrokenReplies) {
    const std::string songs = R"({"result":{"songs":[{"id":1,"name":"a","artists":[{"name":"b"}],"album":{"name":"c"}}]}})";
    answer("/search", json200(songs));
    ASSERT_EQ(cloudSearch("a", kSearchSongs, base_).songs.size(), 1u);
    for (const Broken& b : brokenReplies(songs)) {
        answer("/search", b.raw);
        SearchResults r = cloudSearch("a", kSearchSongs, base_);
        EXPECT_TRUE(r.songs.empty() && r.playlists.empty()) << b.name;
        r = cloudSearch("a", kSearchPlaylists, base_);
        EXPECT_TRUE(r.songs.empty() && r.playlists.empty()) << b.name;
    }
    // The entry with id "x" is dropped, leaving only the playlist with id 7.
    answer("/search", json200(R"({"result":{"playlists":[{"id":"x"},{"id":7,"name":"n","creator":{"nickname":"c"}}]}})"));
    SearchResults lists = cloudSearch("a", kSearchPlaylists, base_);
    ASSERT_EQ(lists.playlists.size(), 1u);
    EXPECT_EQ(lists.playlists[0].id, "7");
    EXPECT_EQ(lists.playlists[0].creator, "c");
}

TEST_F(HostileReplies, CommentsShowTheErrorRowOrNothingHalfWay) {
    const std::string one = R"({"code":200,"hotComments":[{"user":{"nickname":"n","avatarUrl":"http://x/a.jpg"},"content":"c","timeStr":"t"}]})";
    answer("/comment/music", json200(one));
    ASSERT_EQ(fetchHotComments("1", base_).comments.size(), 1u);
    for (const Broken& b : brokenReplies(one)) {
        answer("/comment/music", b.raw);
        HotComments c = fetchHotComments("1", base_);
        EXPECT_FALSE(c.ok) << b.name;
        EXPECT_EQ(c.errorTitle, "获取错误：[]") << b.name;
        EXPECT_TRUE(c.comments.empty()) << b.name;
    }
    // A reply with a non-200 code puts that code and the server's message into the failure text.
    answer("/comment/music", json200(R"({"code":404,"message":"资源不存在"})"));
    EXPECT_EQ(fetchHotComments("1", base_).errorTitle, "获取错误：[404]资源不存在");

    // 5 MB of comments is not a comment reply: no list and no avatar downloads.
    std::string huge = R"({"code":200,"hotComments":[)";
    // Each comment repeats an avatar address on the peer. Over 5 MB the whole reply is refused, so
    // none of those avatars may be requested.
    const std::string comment = R"({"user":{"nickname":"n","avatarUrl":")" + base_ + R"(/avatar/1.jpg"},"content":"c","timeStr":"t"},)";
    while (huge.size() < (5u << 20)) huge += comment;
    // Replaces the trailing comma after the last comment with the closing bracket, so the JSON is
    // well formed despite its size.
    huge.back() = ']';
    huge += "}";
    answer("/comment/music", json200(huge));
    HotComments c = fetchHotComments("1", base_);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.errorTitle, "获取错误：[]");
    EXPECT_TRUE(c.comments.empty());

    // Avatar addresses that are not http(s) are never fetched.
    answer("/comment/music",
           json200(R"({"code":200,"hotComments":[)"
                   R"({"user":{"nickname":"a","avatarUrl":"file:///etc/passwd"},"content":"1"},)"
                   R"({"user":{"nickname":"b","avatarUrl":"ftp://h/x"},"content":"2"},)"
                   R"({"user":{"nickname":"c","avatarUrl":"//h/x"},"content":"3"},)"
                   R"({"user":{"nickname":"d","avatarUrl":"http:///x"},"content":"4"},)"
                   R"({"user":{"nickname":"e","avatarUrl":{"u":"http://h/x"}},"content":"5"},)"
                   R"("not an object",)"
                   R"({"user":{"nickname":"f","avatarUrl":")" + base_ + R"(/avatar/1.jpg"},"content":"6"}]})"));
    c = fetchHotComments("1", base_);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.comments.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.comments[i].avatarUrl, "") << c.comments[i].nickname;
    EXPECT_EQ(c.comments[5].avatarUrl, base_ + "/avatar/1.jpg");
    for (const HotComment& one : c.comments) EXPECT_TRUE(fetchAvatar(one.avatarUrl).empty());
    // The one http avatar is fetched once. Its path has no route, so the 404 gives an empty
    // picture.
    EXPECT_EQ(requestsTo("/avatar/1.jpg"), 1) << "only the http address was asked for (and gave no picture)";
}

TEST_F(HostileReplies, PlaylistCoverFromAnAddressThatIsNotAPictureIsNotCached) {
    // Cover addresses that are not http(s) give the default playlist cover without any request.
    for (const std::string cover : {"file:///etc/passwd", "ftp://127.0.0.1/x", "/pic/1.jpg", "javascript:alert(1)"}) {
        answer("/playlist/detail", json200(R"({"playlist":{"name":"n","coverImgUrl":")" + cover + R"(","tracks":[]}})"));
        EXPECT_EQ(loadPlaylistPage("42", sources_).cover, defaultPlaylistCoverPicture()) << cover;
    }
    answer("/pic/x.jpg", testpeer::reply("200 OK", "<html>not a picture</html>", "Content-Type: image/jpeg\r\n"));
    answer("/playlist/detail", json200(R"({"playlist":{"name":"n","coverImgUrl":")" + base_ + R"(/pic/x.jpg","tracks":[]}})"));
    // An http cover whose body is not a picture falls back to defaultCoverPicture, which is not
    // the playlist default above, and is not written to the cover cache.
    EXPECT_EQ(loadPlaylistPage("42", sources_).cover, defaultCoverPicture());
    EXPECT_FALSE(fs::exists(music_ / "Cover" / "NeteasePlayList_42.png"));
    EXPECT_EQ(requestsTo("/pic/x.jpg"), 1);
}

TEST_F(HostileReplies, LoginStatusFindsNobodyInABrokenReply) {
    saveLoginCookie("MUSIC_U=abc");
    const std::string good = R"({"data":{"account":{"id":9,"userName":"u"},"profile":{"nickname":"n"}}})";
    answer("/login/status", json200(good));
    ASSERT_EQ(checkLoginStatus(base_).labelText(), "n");
    for (const Broken& b : brokenReplies(good)) {
        answer("/login/status", b.raw);
        LoginStatus s = checkLoginStatus(base_);
        // requested stays true: the check was made and failed, so the label shows the login prompt
        // text.
        EXPECT_TRUE(s.requested) << b.name;
        EXPECT_FALSE(s.loggedIn()) << b.name;
        EXPECT_EQ(s.labelText(), "立即登录") << b.name;
    }
    answer("/login/status", json200(R"({"data":{"account":{"id":9,"userName":{"x":1}},"profile":{"nickname":"n"}}})"));
    EXPECT_FALSE(checkLoginStatus(base_).loggedIn()) << "a user name that is not text";
    // A failed status check must not clear the cookie saved before it.
    EXPECT_EQ(loadLoginCookie(), "MUSIC_U=abc") << "a failed check keeps the stored cookie";
}

TEST_F(HostileReplies, LoginsWithoutACookieAreRefusedAndStoreNothing) {
    saveLoginCookie("MUSIC_U=before");
    // Replies with no cookie, an empty one, an object, a list, a string error code with a cookie,
    // and HTML. The phone and email logins must refuse all of them.
    const std::string replies[] = {
        R"({"code":200})",
        R"({"code":200,"cookie":""})",
        R"({"code":200,"cookie":{"MUSIC_U":"x"}})",
        R"({"code":200,"cookie":["MUSIC_U=x"]})",
        R"({"code":"502","cookie":"MUSIC_U=x","msg":"密码错误"})",
        "<html><body>Service Unavailable</body></html>",
    };
    for (const std::string& body : replies) {
        answer("/login/cellphone", json200(body));
        LoginResult r = loginWithPhone(base_, "13800000001", "p&w#d");
        EXPECT_FALSE(r.ok) << body;
        // The raw reply body becomes the failure text shown to the user.
        EXPECT_EQ(r.failureText, body) << "the reply is the message";
        answer("/login", json200(body));
        EXPECT_FALSE(loginWithEmail(base_, "a@b.c", "p").ok) << body;
    }
    for (const Broken& b : brokenReplies(R"({"code":200,"cookie":"MUSIC_U=x"})")) {
        answer("/login/cellphone", b.raw);
        EXPECT_FALSE(loginWithPhone(base_, "13800000001", "p").ok) << b.name;
    }
    EXPECT_EQ(loadLoginCookie(), "MUSIC_U=before");
    // No VIP lookup happens unless a login succeeds.
    EXPECT_EQ(requestsTo("/vip/info/v2"), 0);
    // The password travels encoded, so "&" and "#" reach the server as typed.
    bool sawPassword = false;
    for (const Exchange& ex : peer_.exchanges())
        sawPassword = sawPassword || testpeer::requestLineOf(ex.head).find("&password=%70%26%77%23%64 ") != std::string::npos;
    EXPECT_TRUE(sawPassword);
}

TEST_F(HostileReplies, QrConfirmationWithoutACookieIsNotALogin) {
    saveLoginCookie("");
    struct Row {
        const char* reply;
        QrState state;
    };
    // Only code 803 with a non-empty cookie string confirms a login. 802 reports Scanned even with
    // a cookie, a string code such as "801" is still read, and unknown codes, object codes and
    // HTML give None.
    const Row rows[] = {
        {R"({"code":803})", QrState::None},
        {R"({"code":803,"cookie":""})", QrState::None},
        {R"({"code":803,"cookie":{"a":1}})", QrState::None},
        {R"({"code":800})", QrState::Expired},
        {R"({"code":"801"})", QrState::Waiting},
        {R"({"code":802,"cookie":"MUSIC_U=early"})", QrState::Scanned},
        {R"({"code":804})", QrState::None},
        {R"({"code":{"v":803}})", QrState::None},
        {"<html>803</html>", QrState::None},
    };
    for (const Row& row : rows) {
        answer("/login/qr/check", json200(row.reply));
        EXPECT_EQ(pollQrLogin(base_, "k").state, row.state) << row.reply;
    }
    EXPECT_EQ(loadLoginCookie(), "") << "nothing stored";
    // No status request follows a poll that did not confirm.
    EXPECT_EQ(requestsTo("/login/status"), 0);
    for (const Broken& b : brokenReplies(R"({"code":803,"cookie":"MUSIC_U=x"})")) {
        answer("/login/qr/check", b.raw);
        EXPECT_EQ(pollQrLogin(base_, "k").state, QrState::None) << b.name;
    }
    EXPECT_EQ(loadLoginCookie(), "");

    // The well-formed confirmation stores the cookie and then asks /login/status for the nickname.
    answer("/login/qr/check", json200(R"({"code":803,"cookie":"MUSIC_U=qr"})"));
    answer("/login/status", json200(R"({"data":{"account":{"id":3,"userName":"q"},"profile":{"nickname":"扫码"}}})"));
    QrPoll ok = pollQrLogin(base_, "k");
    EXPECT_EQ(ok.state, QrState::Confirmed);
    EXPECT_EQ(ok.nickname, "扫码");
    EXPECT_EQ(loadLoginCookie(), "MUSIC_U=qr");
}

TEST_F(HostileReplies, QrPictureThatIsNotADataAddressIsEmpty) {
    answer("/login/qr/key", json200(R"({"data":{"unikey":"k1"}})"));
    // None of these is a PNG data address with valid base64, so the picture stays empty while the
    // key from /login/qr/key is still returned.
    for (const std::string qr : {"http://127.0.0.1/qr.png", "data:image/svg+xml;base64,PHN2Zz4=", "not base64 at all",
                                 "data:image/png;base64,!!!!"}) {
        answer("/login/qr/create", json200(R"({"data":{"qrimg":")" + qr + R"("}})"));
        QrCode code = requestQrCode(base_);
        EXPECT_EQ(code.key, "k1");
        EXPECT_TRUE(code.picture.empty()) << qr;
    }
    for (const Broken& b : brokenReplies(R"({"data":{"unikey":"k2"}})")) {
        answer("/login/qr/key", b.raw);
        // A broken key reply gives no key.
        EXPECT_EQ(requestQrCode(base_).key, "") << b.name;
    }
}

// The workers' own rule under any build: a slower earlier search, still on
// its way when the next one starts, never reaches the page.
TEST(CatalogueWorkers, LaterSearchWinsOverASlowerEarlierOne) {
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    // It is created only if no other test has already made one.
    static int argc = 1;
    static char name[] = "catalogue_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    RawPeer peer([](const Exchange& ex) {
        // Only the search the peer treats as slow is delayed 300 ms, so the later fast search
        // answers first.
        const bool slow = testpeer::requestLineOf(ex.head).find("keywords=%73%6C%6F%77&") != std::string::npos;
        if (slow) ex.pause(std::chrono::milliseconds(300));
        const std::string name = slow ? "slow" : "fast";
        ex.send(json200(R"({"result":{"songs":[{"id":1,"name":")" + name + R"("}]}})"));
    });
    std::string base = peer.url("/");
    base.pop_back();

    std::vector<std::string> shown;
    auto show = [&](const SearchResults& r) { shown.push_back(r.songs.empty() ? "" : r.songs[0].name); };
    // Both searches share one show callback; shown records the first song name of each result that
    // is delivered.
    WorkerHandle slow = startCloudSearch("slow", kSearchSongs, base, show);
    WorkerHandle fast = startCloudSearch("fast", kSearchSongs, base, show);
    ASSERT_TRUE(waitForWorker(slow, std::chrono::seconds(30)));
    ASSERT_TRUE(waitForWorker(fast, std::chrono::seconds(30)));
    // Every effect queued so far runs before this one.
    bool drained = false;
    // Posts a marker and pumps events in 10 ms slices until it runs or 30 s pass.
    postToWindowThread([&] { drained = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!drained && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(drained);
    // Only the later search's result was shown; the slower earlier one was dropped.
    EXPECT_EQ(shown, std::vector<std::string>{"fast"});
    EXPECT_EQ(searchType, kSearchSongs);
    // Stops the catalogue workers so none outlives this test's peer.
    stopCatalogueWorkers();
}

}  // namespace
