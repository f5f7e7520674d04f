/*
 * Drives a running ApiServer over HTTP from end to end and checks that its JSON replies carry the
 * members and values the player reads. Before each test, ServerTest writes the test catalogue into
 * a fresh temporary directory and starts a server on it. Its get, login and bytesAt helpers all
 * build URLs from base_, so every request in a test reaches that one server. A session exists only
 * as the cookie string a login reply hands out, which later requests pass back. Standalone tests
 * build their own catalogue or server when they need other settings: a one-second QR lifetime,
 * remote access, a broken catalogue or the built demo catalogue.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "online/http_downloader.h"
#include "online/request.h"
#include "server/api_server.h"
#include "tests/server/server_fixture.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;

namespace {

// Parses a reply body. A parse failure is a non-fatal expectation that prints the offending text,
// and the document is still returned, so one bad reply does not stop the rest of the test.
JsonDocument parsed(const std::string& text) {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc;
}

// Each test gets a new fixture, so sessions and QR keys from one test are not seen by the next.
class ServerTest : public testing::Test {
protected:
    // If the server did not start, the ASSERT_TRUE here ends the test before its body runs.
    // baseAddress is read only after that check, so it is never called on a null server.
    void SetUp() override {
        writeTestCatalogue(dir_.path());
        server_ = startServer(dir_.path());
        ASSERT_TRUE(server_);
        base_ = server_->baseAddress();
    }

    // A GET as the catalogue views make it: requestViaWinHttp, the cookie supplied.
    JsonDocument get(const std::string& pathAndQuery, const std::string& cookie = "") {
        return parsed(requestViaWinHttp(base_ + pathAndQuery, {.cookies = cookie}));
    }

    // Used where a test needs a logged-in session: it expects code "200" and returns the cookie
    // member that later requests send back. Both phone and password are URL-encoded, so characters
    // such as "&" or "#" reach the server intact.
    std::string login(const std::string& phone, const std::string& password) {
        JsonDocument doc = get("/login/cellphone?phone=" + urlEncode(phone) + "&password=" + urlEncode(password));
        EXPECT_EQ(doc.getText("code"), "200");
        return doc.getText("cookie");
    }

    // Fetches raw bytes through requestViaWinInet, for checks where the exact wire form matters
    // (escapes, media bytes) rather than the parsed JSON. A nullopt cookie sends none; streamReply
    // below passes "", which becomes an optional holding an empty string.
    std::string bytesAt(const std::string& url, const std::optional<std::string>& cookie = std::nullopt) {
        Bytes b = requestViaWinInet(url, {.cookies = cookie});
        return std::string(b.begin(), b.end());
    }

    testenv::TempDir dir_;
    std::unique_ptr<ApiServer> server_;
    // Scheme, host and port of the running server, prefixed to every request path.
    std::string base_;
};

}  // namespace

// Each row names a request, a dotted member path with array indexes, and the text expected there;
// numbers compare as their decimal text. Rows expecting "" (the anonymous login/status) expect no
// value at that member.
TEST_F(ServerTest, CatalogueEndpointsAnswerWithTheMembersThePlayerReads) {
    // The query carries the percent-encoded UTF-8 bytes of the keyword, as the player sends it.
    const std::string sunny = urlEncode("晴天");
    struct Case {
        std::string path;
        std::string member;
        std::string value;
    } cases[] = {
        {"/search?keywords=" + sunny + "&type=1", "result.songs[0].id", "101"},
        {"/search?keywords=" + sunny + "&type=1", "result.songs[0].artists[0].name", "歌手甲"},
        {"/search?keywords=" + sunny + "&type=1", "result.songs[0].album.name", "专辑一"},
        {"/search?keywords=" + sunny, "result.songs[0].name", "晴天 & <雨>"},
        {"/search?keywords=" + urlEncode("歌手乙"), "result.songs[0].id", "102"},
        {"/search?keywords=" + urlEncode("榜") + "&type=1000", "result.playlists[0].id", "3778678"},
        {"/search?keywords=" + urlEncode("榜") + "&type=1000", "result.playlists[0].creator.nickname", "评论者"},
        {"/search?keywords=" + urlEncode("榜") + "&type=1000", "result.playlists[0].description", "榜单"},
        {"/search?keywords=" + urlEncode("私藏") + "&type=1000", "result.playlistCount", "0"},
        {"/search?keywords=", "code", "400"},
        {"/playlist/detail?id=3778678", "playlist.tracks[1].name", "会员歌"},
        {"/playlist/detail?id=3778678", "playlist.tracks[0].ar[0].name", "歌手甲"},
        {"/playlist/detail?id=3778678", "playlist.tracks[0].al.name", "专辑一"},
        {"/playlist/detail?id=3778678", "playlist.name", "热歌榜"},
        {"/playlist/detail?id=3778678", "playlist.creator.nickname", "评论者"},
        {"/playlist/detail?id=3778678", "playlist.createTime", "1650000000000"},
        {"/playlist/detail?id=3778678", "playlist.description", "榜单"},
        {"/playlist/detail?id=424242", "code", "404"},
        {"/playlist/detail?id=..%2F1", "code", "400"},
        {"/playlist/detail?id=7002", "code", "301"},
        {"/recommend/songs", "code", "301"},
        {"/user/playlist?uid=1", "playlist[0].id", "7001"},
        {"/user/playlist?uid=1", "playlist[0].creator.nickname", "甲"},
        {"/user/playlist?uid=99", "code", "404"},
        // The JSON reader gives "\n" as CR LF, for this server as for the service.
        {"/lyric/new?id=101", "lrc.lyric", "[00:01.00]第一行\r\n[00:02.00]第二行\r\n"},
        {"/lyric/new?id=101", "tlyric.lyric", "[00:01.00]line one\r\n"},
        {"/lyric/new?id=5", "code", "404"},
        {"/comment/music?id=101", "hotComments[0].user.nickname", "评论者"},
        {"/comment/music?id=101", "hotComments[0].content", "好听"},
        {"/comment/music?id=101", "hotComments[0].timeStr", "2023-11-14"},
        {"/comment/music?id=101", "code", "200"},
        {"/comment/music?id=7", "code", "404"},
        {"/comment/music?id=7", "message", "资源不存在"},
        {"/login/status?cookie=&timestamp=" + timestampMs(), "data.account.id", ""},
        {"/vip/info/v2?timestamp=1", "code", "301"},
        {"/login/qr/key", "code", "200"},
        {"/v2/songinfo?id=101", "code", "200"},
        {"/v2/songinfo?id=555", "code", "404"},
    };
    // Each failure message names both the path and the member, so a failing row is easy to find in
    // the table.
    for (const auto& c : cases) {
        JsonDocument doc = get(c.path);
        EXPECT_EQ(doc.getText(c.member), c.value) << c.path << " " << c.member;
    }
    // Only two tracks come back, so the server drops ids it cannot resolve instead of answering
    // with an error.
    EXPECT_EQ(get("/playlist/detail?id=3778678").count("playlist.tracks"), 2) << "unknown track ids are left out";
    EXPECT_EQ(get("/user/playlist?uid=1").count("playlist"), 1) << "the private list is hidden";
    // Song 102 exists but has no hot comments, so the array is empty; unknown id 7 instead gives
    // code 404.
    EXPECT_EQ(get("/comment/music?id=102").count("hotComments"), 0);
    // On the wire, line feeds are "\n" escapes and slashes are bare, as the service writes them.
    std::string raw = bytesAt(base_ + "/lyric/new?id=101");
    // In this C++ source, "\\n" is a backslash followed by n: the two-character JSON escape as it
    // appears on the wire.
    EXPECT_NE(raw.find("第一行\\n[00:02.00]"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\\u000a"), std::string::npos);
    // The songinfo reply contains URLs; finding no "\/" shows the slashes in them are written
    // unescaped.
    EXPECT_EQ(bytesAt(base_ + "/v2/songinfo?id=101").find("\\/"), std::string::npos);
}

// Each refused login must give its code and no cookie. A missing password gives 400, while a wrong
// password, an unknown account, or one account's password used with another all give 502.
TEST_F(ServerTest, PhoneAndEmailLoginsCheckPasswordsAndOpenSessions) {
    struct Case {
        std::string path;
        std::string code;
    } refused[] = {
        {"/login/cellphone?phone=13900000001&password=wrong", "502"},
        {"/login/cellphone?phone=13900000009&password=pw-phone", "502"},
        {"/login/cellphone?phone=13900000001", "400"},
        {"/login?email=e%40x.org&password=pw-phone", "502"},
        {"/login?email=nobody%40x.org&password=pw-mail", "502"},
    };
    for (const auto& c : refused) {
        JsonDocument doc = get(c.path);
        EXPECT_EQ(doc.getText("code"), c.code) << c.path;
        EXPECT_EQ(doc.getText("cookie"), "") << c.path;
    }

    // The password holds "&" and "#": it arrives intact because it is encoded.
    JsonDocument phone = get("/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1"));
    EXPECT_EQ(phone.getText("code"), "200");
    EXPECT_EQ(phone.getText("profile.nickname"), "甲");
    std::string cookie = phone.getText("cookie");
    // The session cookie carries a MUSIC_U pair. Later checks forge such a pair to show that only
    // values the server issued open a session.
    EXPECT_NE(cookie.find("MUSIC_U="), std::string::npos);

    JsonDocument mail = get("/login?email=e%40x.org&password=pw-mail");
    EXPECT_EQ(mail.getText("code"), "200");
    EXPECT_EQ(mail.getText("account.userName"), "0_e@x.org");
    std::string mailCookie = mail.getText("cookie");

    // The status check sends the cookie both in the query and as the header.
    JsonDocument status = get("/login/status?cookie=" + urlEncode(cookie) + "&timestamp=" + timestampMs(), cookie);
    EXPECT_EQ(status.getText("data.account.id"), "1");
    EXPECT_EQ(status.getText("data.account.userName"), "1_13900000001");
    EXPECT_EQ(status.getText("data.profile.nickname"), "甲");
    // The cookie header alone is enough to identify the session, without the cookie query
    // parameter.
    EXPECT_EQ(get("/login/status?timestamp=1", cookie).getText("data.account.id"), "1");
    // A MUSIC_U value the server never issued yields no account id.
    EXPECT_EQ(get("/login/status?timestamp=1", "MUSIC_U=forged").getText("data.account.id"), "");

    // VIP: the member is there for a VIP account (even with a count of 0), absent otherwise.
    JsonDocument vip = get("/vip/info/v2?timestamp=1", cookie);
    EXPECT_EQ(vip.getText("code"), "200");
    EXPECT_EQ(vip.getText("data.redVipAnnualCount"), "0");
    // exists() is used rather than getText: a VIP reads "0" and a non-VIP has no member at all,
    // and these two cases must be told apart.
    EXPECT_FALSE(get("/vip/info/v2?timestamp=1", mailCookie).exists("data.redVipAnnualCount"));

    // Private lists and the daily songs need the owner's session.
    EXPECT_EQ(get("/recommend/songs", cookie).getText("data.dailySongs[0].name"), "会员歌");
    EXPECT_EQ(get("/recommend/songs", cookie).getText("data.dailySongs[1].ar[0].name"), "歌手甲");
    EXPECT_EQ(get("/playlist/detail?id=7002", cookie).getText("playlist.tracks[0].id"), "103");
    // Another account's session gets 401, whereas no session at all gets 301 in the first test.
    EXPECT_EQ(get("/playlist/detail?id=7002", mailCookie).getText("code"), "401");
    // The owner sees both lists, including the private one, and the public list 7001 stays first.
    EXPECT_EQ(get("/user/playlist?uid=1", cookie).count("playlist"), 2);
    EXPECT_EQ(get("/user/playlist?uid=1", cookie).getText("playlist[0].id"), "7001");
}

TEST_F(ServerTest, QrLoginStepsThroughScanConfirmAndOneUse) {
    std::string unikey = get("/login/qr/key?timestamp=1").getText("data.unikey");
    ASSERT_FALSE(unikey.empty());
    std::string image = get("/login/qr/create?key=" + urlEncode(unikey) + "&qrimg=true").getText("data.qrimg");
    // rfind(prefix, 0) == 0 is a starts-with test: the image must be a PNG data URL.
    EXPECT_EQ(image.rfind("data:image/png;base64,", 0), 0u);

    std::vector<std::string> codes;
    std::string cookie;
    // Six polls of the same key, each with a fresh timestamp, record the code sequence. Only a
    // reply with code 803 carries the cookie.
    for (int i = 0; i < 6; ++i) {
        JsonDocument check = get("/login/qr/check?key=" + urlEncode(unikey) + "&timestamp=" + timestampMs());
        codes.push_back(check.getText("code"));
        if (codes.back() == "803") cookie = check.getText("cookie");
    }
    // Codes 801 and 802 each come twice, then a single 803 hands out the session, and the same key
    // afterwards gives 800, the same code an unknown key gets.
    EXPECT_EQ(codes, (std::vector<std::string>{"801", "801", "802", "802", "803", "800"}));
    EXPECT_EQ(get("/login/status?timestamp=1", cookie).getText("data.profile.nickname"), "丙");
    EXPECT_EQ(get("/login/qr/check?key=unknown&timestamp=1").getText("code"), "800");
}

// Uses its own catalogue with one QR user (id 3) and qrLifetimeSeconds of 1, so that expiry can be
// observed within the test.
TEST(ServerQr, AKeyExpires) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "catalogue.json",
                       R"({"songs":[],"playlists":[],"users":[{"id":3,"nickname":"q","qrLogin":true}],"qrLifetimeSeconds":1})");
    auto server = startServer(dir.path());
    ASSERT_TRUE(server);
    std::string key = parsed(requestViaWinHttp(server->baseAddress() + "/login/qr/key")).getText("data.unikey");
    std::string check = server->baseAddress() + "/login/qr/check?key=" + key;
    EXPECT_EQ(parsed(requestViaWinHttp(check)).getText("code"), "801");
    // Sleeping 1100 ms outlasts the one-second lifetime by 100 ms, so the second check of the
    // unchanged key must give 800.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(parsed(requestViaWinHttp(check)).getText("code"), "800");
}

TEST_F(ServerTest, StreamAddressesAudioPicturesAndTheVipRule) {
    auto streamReply = [&](const std::string& id, const std::string& cookie) {
        // The request has the player's form: the id twice (once as a bracketed list) plus a br
        // parameter. bytesAt sends the given cookie, where "" means no session.
        return bytesAt(base_ + "/api/song/enhance/player/url?id=" + id + "&ids=[" + id + "]&br=3200000", cookie);
    };
    // The player cuts the address out of the raw reply.
    std::string reply = streamReply("101", "");
    // Cuts from just after "url":" up to the next "," the same way the player does, so the layout
    // of the reply matters and not only its JSON meaning.
    std::string url = textBetween(reply, "\"url\":\"", "\",\"");
    EXPECT_EQ(url, base_ + "/stream/101.mp3");
    EXPECT_EQ(bytesAt(url), kMp3);
    // The VIP-only song 102, song 103 and the unknown id 404404 all get a null url when no session
    // is sent.
    EXPECT_NE(streamReply("102", "").find("\"url\":null"), std::string::npos);
    EXPECT_NE(streamReply("103", "").find("\"url\":null"), std::string::npos);
    EXPECT_NE(streamReply("404404", "").find("\"url\":null"), std::string::npos);
    std::string mailCookie = get("/login?email=e%40x.org&password=pw-mail").getText("cookie");
    EXPECT_NE(streamReply("102", mailCookie).find("\"url\":null"), std::string::npos) << "not a VIP";
    std::string vipCookie = login("13900000001", "pw-phone&#1");
    // A VIP phone session gets a real address for 102. Its bytes (kMp3 + "vip") differ from song
    // 101's, which shows the right file is served.
    std::string vipUrl = textBetween(streamReply("102", vipCookie), "\"url\":\"", "\",\"");
    EXPECT_EQ(bytesAt(vipUrl), kMp3 + "vip");

    // Cover: the song-information service's address, ".jpg" removed and a size added.
    std::string cover = get("/v2/songinfo?id=101").getText("data.cover");
    ASSERT_FALSE(cover.empty());
    std::string sized = cover;
    // Each pass removes the first ".jpg" still present, until none is left. For example,
    // ".../101.jpg" becomes ".../101" before the size query is appended.
    for (std::size_t at; (at = sized.find(".jpg")) != std::string::npos;) sized.erase(at, 4);
    EXPECT_EQ(bytesAt(sized + "?param=256y256"), kPng);
    EXPECT_EQ(bytesAt(get("/playlist/detail?id=3778678").getText("playlist.coverImgUrl")), kPng);
    EXPECT_EQ(bytesAt(get("/comment/music?id=101").getText("hotComments[0].user.avatarUrl") + "?param=36x36"),
              kPng + "avatar");
    std::string status;
    // outStatus receives the status line's text, which is compared whole.
    requestViaWinHttp(base_ + "/pic/777.jpg", {.outStatus = &status});
    EXPECT_EQ(status, "404 Not Found");
}

TEST_F(ServerTest, UpdateManifestInstallerSharePageAndLoginPage) {
    // The update manifest is fetched with requestViaWinHttpLite, a different request helper from
    // the one used elsewhere in this test.
    JsonDocument doc = parsed(requestViaWinHttpLite(base_ + "/ver/vers.json"));
    EXPECT_EQ(doc.getText("Kel_Music.version"), "2.5.4.2");
    EXPECT_EQ(doc.getText("Kel_Music.uF"), "true");
    EXPECT_EQ(doc.getText("Kel_Music.update"), "a/b fixes");
    std::string download = doc.getText("Kel_Music.download");
    EXPECT_EQ(download, base_ + "/files/Up.exe");

    testenv::TempDir out;
    HttpDownloader d;
    auto end = std::make_shared<EndEvent>();
    // Downloads the installer with the real HttpDownloader. The end event is signalled when the
    // download ends, the wait is bounded at 10 s, and stop() is called before the outcome is read.
    d.start(download, (out / "Up.exe").string(), {}, 0, end);
    ASSERT_TRUE(end->wait(10s));
    d.stop();
    EXPECT_EQ(d.outcome(), DownloadOutcome::Finished);
    EXPECT_EQ(testenv::readFile(out / "Up.exe"), kInstaller);

    std::string headers;
    // The headers of this request (method 2) must report a Content-Length equal to the installer's
    // size.
    requestViaWinHttp(download, {.method = 2, .outHeaders = &headers});
    EXPECT_NE(headers.find("Content-Length: " + std::to_string(kInstaller.size())), std::string::npos);
    std::string status;
    // /files/ serves the installer but refuses the catalogue file with 404.
    requestViaWinHttp(base_ + "/files/catalogue.json", {.outStatus = &status});
    EXPECT_EQ(status, "404 Not Found");

    std::string share = requestViaWinHttp(base_ + "/app/?id=101&share=true");
    // The share page must HTML-escape "&", "<" and ">" in the song name. The next line checks that
    // the raw "<雨>" never appears.
    EXPECT_NE(share.find("晴天 &amp; &lt;雨&gt;"), std::string::npos);
    EXPECT_EQ(share.find("<雨>"), std::string::npos);
    // The root path returns the login page, recognised by its form element.
    EXPECT_NE(requestViaWinHttp(base_ + "/").find("<form"), std::string::npos);
}

TEST(ServerAccess, OnlyLoopbackClientsUnlessAskedOtherwise) {
    std::string local;
    ifaddrs* list = nullptr;
    // Looks for the first IPv4 interface address that does not start with "127.". The list is
    // freed whether the loop breaks early or runs to its end.
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            if (std::string(text).rfind("127.", 0) != 0) {
                local = text;
                break;
            }
        }
        freeifaddrs(list);
    }
    // Without an address other than loopback, a remote client cannot be simulated, so the test is
    // skipped.
    if (local.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    for (bool allow : {false, true}) {
        testenv::TempDir dir;
        testenv::writeFile(dir / "catalogue.json", R"({"songs":[],"playlists":[],"users":[]})");
        ServerOptions options;
        options.listenAddress = "0.0.0.0";
        options.allowRemote = allow;
        auto server = startServer(dir.path(), options);
        ASSERT_TRUE(server);
        std::string status;
        requestViaWinHttp("http://" + local + ":" + std::to_string(server->port()) + "/login/qr/key",
                          {.outStatus = &status});
        EXPECT_EQ(status, allow ? "200 OK" : "403 Forbidden");
        requestViaWinHttp("http://127.0.0.1:" + std::to_string(server->port()) + "/login/qr/key", {.outStatus = &status});
        // A loopback client gets 200 in both settings. The same status string is reused and is
        // overwritten by each request.
        EXPECT_EQ(status, "200 OK");
    }
}

TEST(Catalogue, RefusesBrokenCataloguesAndPathsOutsideIt) {
    struct Case {
        const char* name;
        std::string json;
    } cases[] = {
        {"not json", "{songs"},
        {"audio outside", R"({"songs":[{"id":1,"audio":"../../etc/passwd"}]})"},
        {"absolute cover", R"({"songs":[{"id":1,"cover":"/etc/passwd"}]})"},
        {"song without id", R"({"songs":[{"name":"x"}]})"},
        {"installer outside", R"({"installer":"../Up.exe"})"},
    };
    for (const auto& c : cases) {
        testenv::TempDir dir;
        testenv::writeFile(dir / "catalogue.json", c.json);
        std::string error;
        // Each broken catalogue must fail to load and leave a non-empty error. The cases are
        // unreadable JSON, media paths that leave the directory or are absolute, and a song
        // without an id.
        EXPECT_FALSE(Catalogue::load(dir.path(), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    testenv::TempDir empty;
    std::string error;
    // A directory with no catalogue.json also fails to load.
    EXPECT_FALSE(Catalogue::load(empty.path(), &error));
}

TEST(Catalogue, PasswordHashesVerifyOnlyTheirPassword) {
    std::string hash = hashPassword("秘密 pass");
    ASSERT_FALSE(hash.empty());
    // The hash must not contain the password's text.
    EXPECT_EQ(hash.find("秘密"), std::string::npos);
    EXPECT_TRUE(verifyPassword(hash, "秘密 pass"));
    // A password one character shorter must not verify. An empty hash, or text that is not a hash,
    // verifies nothing, even an empty password.
    EXPECT_FALSE(verifyPassword(hash, "秘密 pas"));
    EXPECT_FALSE(verifyPassword("", ""));
    EXPECT_FALSE(verifyPassword("not a hash", "x"));
}

TEST(DemoCatalogue, BuiltCatalogueHasEverythingThePlayerShows) {
    // The build configuration supplies this directory; if the catalogue there has not been built,
    // the test is skipped.
    const char* dir = KELVO_DEMO_CATALOGUE_DIR;
    if (!std::filesystem::exists(std::filesystem::path(dir) / "catalogue.json")) {
        GTEST_SKIP() << "the demo catalogue is not built in this configuration";
    }
    std::string error;
    auto catalogue = Catalogue::load(dir, &error);
    ASSERT_TRUE(catalogue) << error;
    EXPECT_EQ(catalogue->songs.size(), 12u);
    int vipOnly = 0;
    for (const auto& s : catalogue->songs) {
        // vipOnly is added as 0 or 1, so the sum counts the VIP-only songs; exactly one is
        // expected.
        vipOnly += s.vipOnly;
        std::string audio = testenv::readFile(catalogue->mediaPath(s.audioFile));
        EXPECT_GT(audio.size(), 10000u) << s.id;
        // Each audio file must begin with "ID3" or with byte 0xFF, and each cover must begin with
        // the PNG signature.
        EXPECT_TRUE(audio.rfind("ID3", 0) == 0 || (audio.size() > 1 && static_cast<unsigned char>(audio[0]) == 0xFF))
            << s.id;
        EXPECT_EQ(testenv::readFile(catalogue->mediaPath(s.coverFile)).substr(0, 4), "\x89PNG") << s.id;
        EXPECT_FALSE(s.lyric.empty()) << s.id;
        EXPECT_FALSE(s.translatedLyric.empty()) << s.id;
    }
    EXPECT_EQ(vipOnly, 1);
    // These three playlist ids must exist and have tracks.
    for (std::int64_t chart : {3778678, 3779629, 19723756}) {
        ASSERT_TRUE(catalogue->playlist(chart)) << chart;
        EXPECT_FALSE(catalogue->playlist(chart)->trackIds.empty());
    }
    // Port 0 lets the system choose a free port. start() is called before any request, and
    // baseAddress is read only afterwards.
    auto server = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0}, &error);
    ASSERT_TRUE(server) << error;
    server->start();
    const std::string base = server->baseAddress();
    // One account for each login kind, with the documented demo passwords.
    JsonDocument phone = parsed(requestViaWinHttp(base + "/login/cellphone?phone=13800000001&password=kelvo-demo-1"));
    EXPECT_EQ(phone.getText("code"), "200");
    JsonDocument mail = parsed(requestViaWinHttp(base + "/login?email=demo%40163.com&password=kelvo-demo-2"));
    EXPECT_EQ(mail.getText("code"), "200");
    std::string cookie = phone.getText("cookie");
    EXPECT_GT(parsed(requestViaWinHttp(base + "/recommend/songs", {.cookies = cookie})).count("data.dailySongs"), 0);
    EXPECT_FALSE(parsed(requestViaWinHttp(base + "/vip/info/v2?timestamp=1", {.cookies = cookie}))
                     .getText("data.redVipAnnualCount")
                     .empty());
    EXPECT_GT(parsed(requestViaWinHttp(base + "/comment/music?id=186001")).count("hotComments"), 0);
    // A local file named "artist - title" finds its song.
    JsonDocument found = parsed(requestViaWinHttp(base + "/search?keywords=" + urlEncode("林间乐队 - 晨光序曲")));
    EXPECT_EQ(found.getText("result.songs[0].name"), "晨光序曲");
    std::string key = parsed(requestViaWinHttp(base + "/login/qr/key")).getText("data.unikey");
    EXPECT_EQ(parsed(requestViaWinHttp(base + "/login/qr/check?key=" + key)).getText("code"), "801");
    EXPECT_EQ(parsed(requestViaWinHttp(base + "/ver/vers.json")).getText("Kel_Music.version"), "2.5.4.1");
}
