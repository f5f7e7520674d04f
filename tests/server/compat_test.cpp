// The player's requests against the public NeteaseCloudMusicApi server, when
// one runs locally: KELVO_NCMA_BASE=http://127.0.0.1:PORT. Without the
// variable the test is skipped. The server cannot reach its upstream here, so
// what is checked is that every path the player uses exists there and that
// whatever comes back is read without a crash or a hang.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "online/request.h"

using namespace std::chrono_literals;

// Fails only on a reply slower than 35 s or on a "Cannot GET" page. Member values are not
// asserted; each reply's status, JSON flag, code and first 160 characters are printed for reading.
TEST(NcmaCompat, EveryPathThePlayerUsesExistsAndItsReplyReads) {
    const char* base = std::getenv("KELVO_NCMA_BASE");
    // An unset variable and an empty one both skip the test.
    if (!base || !*base) GTEST_SKIP() << "set KELVO_NCMA_BASE to a running NeteaseCloudMusicApi server";
    const std::string api = base;
    const std::string t = timestampMs();
    struct Case {
        std::string path;
        std::vector<std::string> members;
        bool rawBytes;  // fetched as the lyric download fetches it
    } cases[] = {
        {"/search?keywords=" + urlEncode("晴天") + "&type=1",
         {"result.songs", "result.songs[0].id", "result.songs[0].artists[0].name", "result.songs[0].album.name"}, false},
        {"/search?keywords=" + urlEncode("晴天") + "&type=1000",
         {"result.playlists", "result.playlists[0].creator.nickname", "result.playlists[0].description"}, false},
        {"/search?keywords=" + urlEncode("晴天"), {"result.songs[0].id", "result.songs[0].name"}, false},
        {"/playlist/detail?id=3778678", {"playlist.tracks", "playlist.name", "playlist.creator.nickname",
                                         "playlist.createTime", "playlist.coverImgUrl", "playlist.tracks[0].ar[0].name"},
         false},
        {"/recommend/songs", {"data.dailySongs", "data.dailySongs[0].al.name"}, false},
        {"/user/playlist?uid=1", {"playlist", "playlist[0].id", "playlist[0].creator.nickname"}, false},
        {"/lyric/new?id=186001", {"lrc.lyric", "tlyric.lyric"}, true},
        {"/comment/music?id=186001", {"code", "message", "hotComments", "hotComments[0].user.avatarUrl"}, false},
        {"/login/status?cookie=" + urlEncode("MUSIC_U=x") + "&timestamp=" + t,
         {"data.account.id", "data.account.userName", "data.profile.nickname"}, false},
        {"/login/cellphone?phone=13800000001&password=" + urlEncode("wrong&#"), {"code", "cookie", "profile.nickname"},
         false},
        {"/login?email=" + urlEncode("demo@163.com") + "&password=x", {"code", "cookie", "account.userName"}, false},
        {"/vip/info/v2?timestamp=" + t, {"data.redVipAnnualCount"}, false},
        {"/login/qr/key", {"data.unikey"}, false},
        {"/login/qr/create?key=abc&qrimg=true", {"data.qrimg"}, false},
        {"/login/qr/check?key=abc&timestamp=" + t, {"code", "cookie"}, false},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        std::string status, text;
        Bytes body;
        // The rawBytes row goes through requestViaWinInet, as the lyric download does, and leaves
        // status empty. Every other row sends a MUSIC_U=x cookie and captures both status and
        // body.
        if (c.rawBytes) {
            body = requestViaWinInet(api + c.path);
            text.assign(body.begin(), body.end());
        } else {
            text = requestViaWinHttp(api + c.path, {.cookies = "MUSIC_U=x", .outStatus = &status, .outBody = &body});
        }
        // The bound makes a server that hangs on a path fail the test instead of stalling it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 35s) << c.path;
        // A "Cannot GET" body is taken to mean that no route exists for the path.
        EXPECT_EQ(text.find("Cannot GET"), std::string::npos) << c.path << " is not served: " << text;
        JsonDocument doc;
        // The parse result is not asserted: non-JSON text must merely be handled without a crash.
        bool isJson = doc.parse(text);
        std::string seen;
        // getText and count are called for every member even after a failed parse, so reading a
        // missing member is exercised too.
        for (const auto& m : c.members) seen += m + "=" + doc.getText(m) + "#" + std::to_string(doc.count(m)) + " ";
        std::cout << c.path << " -> [" << status << "] json=" << isJson << " code=" << doc.getText("code") << " "
                  << text.substr(0, 160) << "\n";
    }
}
