/*
 * Writes the fixed catalogue used by the server tests and starts an ApiServer on it.
 * writeTestCatalogue builds catalogue.json from a raw-string template, splicing in two password
 * hashes and the QR poll count, then writes the media files its entries name. startServer loads
 * such a folder, creates a server and starts it, reporting failures as non-fatal gtest
 * expectations and returning null.
 */
#include "tests/server/server_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "cover-bytes";
// kMp3 is 4 + 3000 = 3004 bytes; the files written below append suffixes such as "vip" and
// "avatar", so each file's bytes differ from the constants by a known suffix.
const std::string kMp3 = "ID3\x03" + std::string(3000, 'm');
const std::string kInstaller = "#!/bin/sh\necho installer\n";

namespace {

// A small catalogue written by the test: three songs (one VIP-only, one
// without audio), a chart, a liked list and a private list, a phone user
// (VIP), an e-mail user, a QR user and a commenter.
std::string catalogueJson(const std::string& phoneHash, const std::string& mailHash, int qrPollsPerStep) {
    // Each )" + value + R"( closes and reopens the raw literal, inserting the value into the JSON
    // without escaping; playlist 3778678 lists track 999, which no entry in songs has.
    return R"({
 "songs": [
  {"id": 101, "name": "晴天 & <雨>", "artists": [{"id": 11, "name": "歌手甲"}], "album": {"id": 21, "name": "专辑一"},
   "durationMs": 15000, "audio": "audio/101.mp3", "cover": "covers/101.png",
   "lyric": "[00:01.00]第一行\n[00:02.00]第二行\n", "tlyric": "[00:01.00]line one\n", "vip": false,
   "hotComments": [{"user": 4, "content": "好听", "time": 1700000000000, "likedCount": 9}]},
  {"id": 102, "name": "会员歌", "artists": [{"id": 12, "name": "歌手乙"}], "album": {"id": 22, "name": "专辑二"},
   "durationMs": 15000, "audio": "audio/102.mp3", "cover": "covers/101.png", "lyric": "", "tlyric": "", "vip": true},
  {"id": 103, "name": "无音频", "artists": [], "album": {"id": 0, "name": ""}, "durationMs": 0, "audio": "",
   "cover": "", "lyric": "", "tlyric": "", "vip": false}
 ],
 "playlists": [
  {"id": 3778678, "name": "热歌榜", "creator": 4, "createTime": 1650000000000, "description": "榜单",
   "cover": "covers/101.png", "private": false, "liked": false, "tracks": [101, 102, 999]},
  {"id": 7002, "name": "私藏", "creator": 1, "createTime": 1660000000000, "description": "secret",
   "cover": "covers/101.png", "private": true, "liked": false, "tracks": [103]},
  {"id": 7001, "name": "甲喜欢的音乐", "creator": 1, "createTime": 1660000000000, "description": "",
   "cover": "covers/101.png", "private": false, "liked": true, "tracks": [101]}
 ],
 "users": [
  {"id": 1, "nickname": "甲", "userName": "1_13900000001", "phone": "13900000001", "email": "",
   "passwordHash": ")" + phoneHash + R"(", "vipAnnualCount": 0, "avatar": "avatars/1.png",
   "playlists": [7002, 7001], "daily": [102, 101]},
  {"id": 2, "nickname": "乙", "userName": "0_e@x.org", "phone": "", "email": "e@x.org",
   "passwordHash": ")" + mailHash + R"(", "avatar": "avatars/1.png", "playlists": [], "daily": [101]},
  {"id": 3, "nickname": "丙", "userName": "qr", "phone": "", "email": "", "passwordHash": "", "qrLogin": true,
   "avatar": "avatars/1.png", "playlists": [], "daily": []},
  {"id": 4, "nickname": "评论者", "userName": "", "avatar": "avatars/1.png", "playlists": [3778678], "daily": []}
 ],
 "manifest": {"Kel_Music": {"Support": "true", "version": "2.5.4.2", "update": "a/b fixes", "download": "{base}/files/Up.exe", "uF": true}},
 "installer": "files/Up.exe",
 "qrImage": "covers/101.png",
 "qrPollsPerStep": )" + std::to_string(qrPollsPerStep) + R"(,
 "qrLifetimeSeconds": 300
}
)";
}

}  // namespace

void writeTestCatalogue(const std::filesystem::path& dir, int qrPollsPerStep) {
    // As static locals, the hashes are computed once per process and reused by every later call.
    static const std::string phoneHash = hashPassword("pw-phone&#1");
    static const std::string mailHash = hashPassword("pw-mail");
    testenv::writeFile(dir / "catalogue.json", catalogueJson(phoneHash, mailHash, qrPollsPerStep));
    testenv::writeFile(dir / "audio/101.mp3", kMp3);
    testenv::writeFile(dir / "audio/102.mp3", kMp3 + "vip");
    testenv::writeFile(dir / "covers/101.png", kPng);
    testenv::writeFile(dir / "avatars/1.png", kPng + "avatar");
    // The installer is written at files/Up.exe, the path named by the catalogue's installer entry.
    testenv::writeFile(dir / "files/Up.exe", kInstaller);
}

std::unique_ptr<ApiServer> startServer(const std::filesystem::path& folder, ServerOptions options) {
    std::string error;
    auto catalogue = Catalogue::load(folder, &error);
    // EXPECT_TRUE fails the test but lets it continue, hence the explicit null return.
    EXPECT_TRUE(catalogue) << error;
    if (!catalogue) return nullptr;
    // The port is forced to 0 whatever the caller passed, so each server takes a free port.
    options.port = 0;
    auto server = ApiServer::create(std::move(*catalogue), options, &error);
    EXPECT_TRUE(server) << error;
    // start runs only on a created server; otherwise null is returned.
    if (server) server->start();
    return server;
}

