// The update check's reading of the manifest, the progress texts, the
// manifest address rule, and the installer: its probe, private folder,
// signature check and detached start, against kelvo-api-server.

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "online/update_check.h"
#include "online/update_installer.h"
#include "tests/online/raw_peer.h"
#include "tests/online/update_server.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits for a condition that another process or thread makes true.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = testenv::kHangLimit) {
    // The deadline is fixed once on the steady clock. The condition is tested before the deadline,
    // so one already true returns at once, and each failed test sleeps 10 ms before the next.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One row of expectations. When shown is false, updateNoticeFor must return no notice, and the
// loop never reads the text fields or forced.
struct ManifestCase {
    const char* name;
    std::string body;
    bool silent;
    bool shown;
    std::string title, subtitle, log, package;
    bool forced;
};

TEST(UpdateManifest, EachOutcomeGivesThePartsNotice) {
    using updatetest::manifestOf;
    // The log text expected when the body is empty or is not a manifest at all; the first two rows
    // share it.
    const std::string failed = "请检查Internet是否正确连接,若正常请反馈";
    const ManifestCase cases[] = {
        {"no reply", "", true, true, "服务器连接失败", "404 Not Found", failed, "New", false},
        {"error page", "<html>502</html>", false, true, "服务器连接失败", "404 Not Found", failed, "New", false},
        {"switched off by text", manifestOf(R"("Support": "false", "version": "2.5.4.1", "update": "停用")"), true,
         true, "软件停止支持", "下方更新日志查看详情", "当前软件已从云端停用，原因：\r\n停用", "NoShow", false},
        {"switched off by boolean", manifestOf(R"("Support": false, "update": "x", "uF": true)"), true, true,
         "软件停止支持", "下方更新日志查看详情", "当前软件已从云端停用，原因：\r\nx", "NoShow", false},
        {"capital False is no switch", manifestOf(R"("Support": "False", "version": "2.5.4.1", "update": "u")"),
         true, false, "", "", "", "", false},
        {"current, silent", manifestOf(R"("version": "2.5.4.1", "update": "u")"), true, false, "", "", "", "", false},
        {"current, asked", manifestOf(R"("version": "2.5.4.1", "update": "u")"), false, true, "当前已是最新",
         "当前版本:2.5.4.1", "u", "New", false},
        {"older counts as new", manifestOf(R"("version": "2.5.4.0", "update": "u", "download": "https://d/x")"),
         true, true, "新版本 V2.5.4.0", "安装包大小:正在预测", "u", "https://d/x", false},
        {"forced by boolean", manifestOf(R"("version": "3", "download": "d", "uF": true)"), true, true,
         "新版本 V3", "安装包大小:正在预测", "", "d", true},
        {"forced by text", manifestOf(R"("version": "3", "download": "d", "uF": "true")"), true, true, "新版本 V3",
         "安装包大小:正在预测", "", "d", true},
        {"1 is not forced", manifestOf(R"("version": "3", "download": "d", "uF": 1)"), true, true, "新版本 V3",
         "安装包大小:正在预测", "", "d", false},
        {"no member of the program", R"({"Other_App": {"version": "9"}})", true, true, "新版本 V",
         "安装包大小:正在预测", "", "", false},
    };
    for (const ManifestCase& c : cases) {
        std::optional<UpdateNotice> n = updateNoticeFor(c.body, "Kel_Music", "2.5.4.1", c.silent);
        // ASSERT stops the whole test at the first row whose presence is wrong, before a later
        // line could dereference an empty optional.
        ASSERT_EQ(n.has_value(), c.shown) << c.name;
        if (!n) continue;
        EXPECT_EQ(n->title, c.title) << c.name;
        EXPECT_EQ(n->subtitle, c.subtitle) << c.name;
        EXPECT_EQ(n->logText, c.log) << c.name;
        EXPECT_EQ(n->packageUrl, c.package) << c.name;
        EXPECT_EQ(n->forced, c.forced) << c.name;
    }
}

TEST(UpdateManifest, PlainHttpOnlyFromThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.example.org/ver/vers.json", true},
        {"http://127.0.0.1:3000/ver/vers.json", true},
        {"http://127.4.5.6/ver/vers.json", true},
        {"HTTP://LOCALHOST/ver/vers.json", true},
        {"http://[::1]:8080/ver/vers.json", true},
        {"http://updates.example.org/ver/vers.json", false},
        {"http://127.0.0.1.example.org/ver/vers.json", false},
        {"http://127.0.0.1@example.org/ver/vers.json", false},
        {"http://10.0.0.1/ver/vers.json", false},
        {"ftp://127.0.0.1/ver/vers.json", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(manifestAddressAllowed(url), allowed) << url;
}

TEST(UpdateManifest, FetchedFromTheServerAndRefusedOverPlainHttpElsewhere) {
    // The installer body is "x" and no signature is served; only the manifest matters here.
    updatetest::UpdateServer server(updatetest::newVersionManifest(), "x", std::nullopt);
    std::string body = fetchManifest(server.manifestUrl());
    std::optional<UpdateNotice> n = updateNoticeFor(body, "Kel_Music", "2.5.4.1", true);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "新版本 V2.6.0.0");
    EXPECT_EQ(n->packageUrl, server.installerUrl()) << "{base} is the server's own address";

    // The same reply reached through a name that is not loopback is never asked for.
    testpeer::RawPeer peer([](const testpeer::Exchange& e) { e.send(testpeer::reply("200 OK", "{}")); });
    // An empty string is how fetchManifest reports a refused fetch. The peer listens on the same
    // port, so any connection made would be counted.
    EXPECT_EQ(fetchManifest("http://kelvo-update.invalid:" + std::to_string(peer.port()) + "/ver/vers.json"), "");
    EXPECT_EQ(peer.connections(), 0);
}

// Each hop of a redirect passes the same rule as the first address: a
// manifest on this machine that sends the check elsewhere over plain HTTP is
// not followed there; a redirect that stays on this machine is.
TEST(UpdateManifest, TheRuleHoldsForEveryRedirectHop) {
    // Every refused location below points at this peer. Its connection count of zero at the end
    // shows that no refused hop was followed.
    testpeer::RawPeer target([](const testpeer::Exchange& e) {
        e.send(testpeer::reply("200 OK", updatetest::newVersionManifest("8.8.8")));
    });
    const std::string port = std::to_string(target.port());
    // Each location would reach the target on this machine if followed; they are refused for how
    // they are written, not for where they lead.
    const std::string locations[] = {
        "http://127.1:" + port + "/ver/vers.json",                 // loopback to the system, not to the rule
        "http://kelvo-update.invalid:" + port + "/ver/vers.json",  // a name
        "//127.1:" + port + "/ver/vers.json",                      // scheme-relative
        "ftp://127.0.0.1:" + port + "/ver/vers.json",
    };
    for (const std::string& location : locations) {
        // A fresh first peer for each location. Exactly one connection each shows that the
        // redirect was asked for once and then not followed.
        testpeer::RawPeer first([&location](const testpeer::Exchange& e) {
            // The reply is written raw so the Location header reaches the client exactly as given.
            // Content-Length 0 and Connection: close end it without a body.
            e.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        EXPECT_EQ(fetchManifest(first.url("/ver/vers.json")), "") << location;
        EXPECT_EQ(first.connections(), 1) << location;
    }
    EXPECT_EQ(target.connections(), 0) << "no refused hop was asked";

    // Relative and absolute hops on this machine, then the manifest.
    testpeer::RawPeer chain([&port](const testpeer::Exchange& e) {
        // The same peer serves both hops. The request for /start is sent on by a relative location
        // to /next?x=1 on this peer, and any other path (here /next) is sent to the target by an
        // absolute loopback address.
        const std::string line = testpeer::requestLineOf(e.head);
        if (line.find("/start") != std::string::npos)
            e.send("HTTP/1.1 301 Moved\r\nLocation: /next?x=1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else
            e.send("HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1:" + port +
                   "/ver/vers.json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // Traced: /start, then 301 to /next?x=1 (the chain's second connection), then 307 to the
    // target's /ver/vers.json. That manifest carries version 8.8.8, hence the title.
    std::optional<UpdateNotice> n = updateNoticeFor(fetchManifest(chain.url("/start")), "Kel_Music", "2.5.4.1", true);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "新版本 V8.8.8");
    EXPECT_EQ(chain.connections(), 2);
    EXPECT_EQ(target.connections(), 1);

    // A loop ends after the bounded number of hops.
    testpeer::RawPeer loop([](const testpeer::Exchange& e) {
        // The location names the path just asked for, so the redirects never end.
        e.send("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    EXPECT_EQ(fetchManifest(loop.url("/again")), "");
    // Each hop opens a new connection: the first request plus kMaxManifestRedirects followed hops,
    // after which the fetch gives up with an empty string.
    EXPECT_EQ(loop.connections(), kMaxManifestRedirects + 1);
}

TEST(UpdateProgressText, SpeedAndPercentAsTheWindowShowsThem) {
    // Speeds are in KB/s. Below 512 they show as KB/S with at most one decimal and no trailing
    // zero (100.04 gives "100", 511.9 gives "511.9"). From 512 they are divided by 1024 into MB/S
    // (512 gives 0.5, 1536 gives 1.5, 10240 gives 10).
    const std::pair<float, const char*> speeds[] = {
        {0, "0KB/S"},       {300, "300KB/S"},   {100.04f, "100KB/S"}, {511.9f, "511.9KB/S"},
        {512, "0.5MB/S"},   {600, "0.6MB/S"},   {1536, "1.5MB/S"},    {10240, "10MB/S"},
    };
    for (const auto& [speed, text] : speeds) EXPECT_EQ(updateSpeedText(speed), text) << speed;
    // The percent is cut, not rounded: 0.999 gives 99, and only a fraction of 1 gives 100.
    const std::pair<float, int> percents[] = {{0, 0}, {0.5f, 50}, {0.999f, 99}, {1, 100}};
    for (const auto& [fraction, percent] : percents) EXPECT_EQ(updatePercent(fraction), percent) << fraction;
}

// Each test gets a fresh key pair, so a signature from sign() checks only against this test's
// key_. path_ is Up.exe in a temporary folder.
class Installer : public testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when already set up, which still counts as success; the
        // crypto_sign calls below need it first.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(key_.data(), secret_);
        path_ = (dir_ / "Up.exe").string();
    }
    std::string sign(const std::string& bytes) {
        unsigned char sig[crypto_sign_BYTES];
        // The detached signature is crypto_sign_BYTES (64) raw bytes, returned as a binary string,
        // not as hex.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret_);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
    testenv::TempDir dir_;
    UpdatePublicKey key_{};
    unsigned char secret_[crypto_sign_SECRETKEYBYTES]{};
    std::string path_;
};

TEST_F(Installer, OnlyAnIntactFileSignedByTheKeyAndOfTheAnnouncedLengthPasses) {
    const std::string body = "#!/bin/sh\nexit 0\n";
    const std::string good = sign(body);
    std::string tampered = body;
    // One byte is changed and the length is kept, so only the signature check can fail.
    tampered[3] = 'X';
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> signature;
        std::int64_t announced;
        InstallerCheck expected;
    };
    // An announced length of 0 means none was announced. A short file announced at full length
    // gives WrongLength, while the same file announced at its cut length of 9 passes the length
    // and fails the signature. A 63-byte signature, one short, counts as no signature rather than
    // a bad one.
    const Case cases[] = {
        {"intact", body, good, static_cast<std::int64_t>(body.size()), InstallerCheck::Valid},
        {"intact, no length announced", body, good, 0, InstallerCheck::Valid},
        {"tampered", tampered, good, static_cast<std::int64_t>(body.size()), InstallerCheck::BadSignature},
        {"cut short, length announced", body.substr(0, 9), good, static_cast<std::int64_t>(body.size()),
         InstallerCheck::WrongLength},
        {"cut short, announced as cut", body.substr(0, 9), good, 9, InstallerCheck::BadSignature},
        {"another key", body, updatetest::signWithAnotherKey(body), 0, InstallerCheck::BadSignature},
        {"no signature", body, std::nullopt, 0, InstallerCheck::NoSignature},
        {"signature cut", body, good.substr(0, 63), 0, InstallerCheck::NoSignature},
        {"empty file", "", good, 0, InstallerCheck::BadSignature},
    };
    for (const Case& c : cases) {
        // Each case starts from a new file at mode 0600, so the mode read after the check shows
        // only what verifyInstaller did.
        fs::remove(path_);
        testenv::writeFile(path_, c.file);
        ::chmod(path_.c_str(), 0600);
        EXPECT_EQ(verifyInstaller(path_, c.signature, c.announced, key_), c.expected) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        // Only a Valid check leaves the file at 0700; every other outcome leaves it at 0600.
        EXPECT_EQ(st.st_mode & 0777, c.expected == InstallerCheck::Valid ? 0700u : 0600u)
            << c.name << ": only a valid file becomes executable";
    }
}

TEST_F(Installer, ALinkOrAMissingFileIsUnreadable) {
    const std::string body = "#!/bin/sh\n";
    testenv::writeFile(dir_ / "real", body);
    // The link leads to a file that would verify with this signature. It is still refused as
    // Unreadable, the same answer as for a file that does not exist.
    fs::create_symlink(dir_ / "real", path_);
    EXPECT_EQ(verifyInstaller(path_, sign(body), 0, key_), InstallerCheck::Unreadable);
    EXPECT_EQ(verifyInstaller((dir_ / "none").string(), sign(body), 0, key_), InstallerCheck::Unreadable);
}

TEST(UpdateKey, TheBuiltInKeyChecksTheDemoInstallerAndHexIsStrict) {
    // A key is exactly 64 hex digits (32 bytes). 63 digits, the non-hex "zz", and the empty string
    // all fail.
    EXPECT_TRUE(updateKeyFromHex(std::string(64, 'a')));
    EXPECT_FALSE(updateKeyFromHex(std::string(63, 'a')));
    EXPECT_FALSE(updateKeyFromHex(std::string(62, 'a') + "zz"));
    EXPECT_FALSE(updateKeyFromHex(""));
    testenv::TempDir dir;
    const std::string path = (dir / "Up.exe").string();
    testenv::writeFile(path, updatetest::demoInstaller());
    // The built-in key checks the demo installer against its stored signature, with no length
    // announced.
    EXPECT_EQ(verifyInstaller(path, updatetest::demoSignature(), 0, builtInUpdateKey()), InstallerCheck::Valid);
}

TEST(UpdateFolder, EachDownloadGetsAFreshPrivateFolder) {
    // Two calls must give two different folders, both directly under the cache folder's
    // kelvo/updates.
    std::string a = newInstallerFolder(), b = newInstallerFolder();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // The expected parent comes from XDG_CACHE_HOME in the environment the test runs in.
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    EXPECT_EQ(fs::path(a).parent_path(), cache / "kelvo" / "updates");
    for (const fs::path& p : {fs::path(a), cache / "kelvo" / "updates"}) {
        struct stat st {};
        // lstat does not follow links, so each path must itself be a real folder at mode 0700,
        // both the new folder and its parent.
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    // The installer's name inside a folder is always Up.exe.
    EXPECT_EQ(installerPathIn(a), a + "/Up.exe");
    removeInstallerFolder(a);
    removeInstallerFolder(b);
    EXPECT_FALSE(fs::exists(a));
}

TEST(UpdateFolder, AnOpenFolderIsMadePrivateAndALinkIsRefused) {
    const fs::path updates = fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "updates";
    ASSERT_FALSE(newInstallerFolder().empty());
    ::chmod(updates.c_str(), 0777);
    EXPECT_FALSE(newInstallerFolder().empty());
    struct stat st {};
    ASSERT_EQ(::lstat(updates.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    testenv::TempDir elsewhere;
    // Removes the real updates folder with the folders made above, so that a link can take its
    // place.
    fs::remove_all(updates);
    fs::create_directory_symlink(elsewhere.path(), updates);
    // With a link in place of the updates folder, no folder is made, and nothing appears in the
    // place the link names.
    EXPECT_EQ(newInstallerFolder(), "") << "a planted link is not followed";
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // fs::remove on a link removes the link itself, not the folder it points to.
    fs::remove(updates);
}

TEST(InstallerServer, ProbeSignatureAndDownloadTask) {
    const std::string body = updatetest::demoInstaller();
    updatetest::UpdateServer server(updatetest::newVersionManifest(), body, updatetest::demoSignature());
    // The probe answers with the body's length for a served file and with -1 for a 404.
    EXPECT_EQ(probeContentLength(server.installerUrl()), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(probeContentLength(server.base() + "/files/Other.exe"), -1) << "status 404";
    EXPECT_EQ(fetchInstallerSignature(server.installerUrl()), updatetest::demoSignature());
    // A missing .sig file gives nullopt, not an empty signature.
    EXPECT_EQ(fetchInstallerSignature(server.base() + "/files/Other.exe"), std::nullopt);

    const std::string folder = newInstallerFolder();
    const std::string path = installerPathIn(folder);
    std::atomic<int> ended{0};
    std::atomic<DownloadOutcome> outcome{DownloadOutcome::NotStarted};
    // startDownloadTask takes the address, the target path, an empty third argument, task id 7 and
    // a callback. It returns 1 when the task starts, and the callback gets the outcome.
    ASSERT_EQ(startDownloadTask(server.installerUrl(), path, {}, 7,
                                [&](DownloadOutcome o) {
                                    outcome = o;
                                    ++ended;
                                }),
              1);
    EXPECT_EQ(startDownloadTask(server.installerUrl(), path, {}, 7), -1) << "a task of that id runs";
    // The test waits for both the callback and the running count to reach zero before it reads the
    // file.
    ASSERT_TRUE(eventually([&] { return ended == 1 && runningDownloadTasks() == 0; }));
    EXPECT_EQ(outcome.load(), DownloadOutcome::Finished);
    EXPECT_EQ(testenv::readFile(path), body);
    // The whole chain the program uses: the signature and length fetched from the server, then
    // checked with the built-in key.
    EXPECT_EQ(verifyInstaller(path, fetchInstallerSignature(server.installerUrl()),
                              probeContentLength(server.installerUrl()), builtInUpdateKey()),
              InstallerCheck::Valid);
    removeInstallerFolder(folder);
}

TEST(InstallerServer, AnUnreachableAddressStillEndsTheTask) {
    // Port 1 on loopback is not expected to have a listener, so the probe gets no length and gives
    // -1.
    const std::pair<const char*, std::int64_t> probes[] = {{"http://127.0.0.1:1/files/Up.exe", -1}};
    for (const auto& [url, expected] : probes) EXPECT_EQ(probeContentLength(url), expected);
    std::atomic<int> ended{0};
    // The outcome starts as Running so that only the callback can change it; the check below needs
    // it to be something other than Finished.
    std::atomic<DownloadOutcome> outcome{DownloadOutcome::Running};
    // Both an unreachable address and an empty one still start a task, and each must end through
    // its callback.
    for (const char* url : {"http://127.0.0.1:1/files/Up.exe", ""}) {
        ASSERT_EQ(startDownloadTask(url, (testenv::isolatedRoot() / "x").string(), {}, 0,
                                    [&](DownloadOutcome o) {
                                        outcome = o;
                                        ++ended;
                                    }),
                  1);
    }
    ASSERT_TRUE(eventually([&] { return ended == 2 && runningDownloadTasks() == 0; }));
    EXPECT_NE(outcome.load(), DownloadOutcome::Finished);
}

TEST(InstallerStart, RunsDetachedInASessionOfItsOwn) {
    testenv::TempDir dir;
    const fs::path script = dir / "installer.sh";
    const fs::path mark = dir / "ran";
    // Records its session id (field 6 of /proc/PID/stat).
    testenv::writeFile(script, "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho \"$6\" > \"" + mark.string() + ".tmp\"\nmv \"" +
                                   mark.string() + ".tmp\" \"" + mark.string() + "\"\n");
    ::chmod(script.c_str(), 0700);
    ASSERT_TRUE(startInstallerDetached(script.string()));
    ASSERT_TRUE(eventually([&] { return fs::exists(mark); }));
    const long session = std::atol(testenv::readFile(mark).c_str());
    EXPECT_GT(session, 0);
    // A session that differs from the test's own shows the installer was started in a new session.
    EXPECT_NE(session, static_cast<long>(::getsid(0)));

    // A missing file and a file without execute permission both make the start fail.
    EXPECT_FALSE(startInstallerDetached((dir / "missing").string()));
    testenv::writeFile(dir / "plain", "#!/bin/sh\n");
    ::chmod((dir / "plain").c_str(), 0600);
    EXPECT_FALSE(startInstallerDetached((dir / "plain").string())) << "not executable";
}

// The signature lies beside the installer's path, whatever query the address
// carries.
TEST(InstallerServer, TheSignatureAddressFollowsThePathAndKeepsTheQuery) {
    // ".sig" is added to the path, before the query. The query is kept as written, including its
    // percent-encoding. A fragment is dropped, and text that does not parse as an address gives
    // "".
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:3000/files/Up.exe", "http://127.0.0.1:3000/files/Up.exe.sig"},
        {"https://u.example.org/files/Up.exe?token=a%2Fb&v=2", "https://u.example.org/files/Up.exe.sig?token=a%2Fb&v=2"},
        {"https://u.example.org/files/Up.exe#part", "https://u.example.org/files/Up.exe.sig"},
        {"not an address", ""},
    };
    for (const auto& [installer, signature] : cases) EXPECT_EQ(installerSignatureAddress(installer), signature) << installer;

    // Served only at the right address, as a server that checks its token would.
    const std::string sig(64, 's');
    testpeer::RawPeer peer([&sig](const testpeer::Exchange& e) {
        const std::string line = testpeer::requestLineOf(e.head);
        // The trailing space ends the request target, so only exactly "?token=1" is served. A lost
        // or altered query gets 404.
        if (line.find("/files/Up.exe.sig?token=1 ") != std::string::npos)
            e.send(testpeer::reply("200 OK", sig));
        else
            e.send(testpeer::reply("404 Not Found", "no"));
    });
    EXPECT_EQ(fetchInstallerSignature(peer.url("/files/Up.exe?token=1")), sig);
}

// A size probe that gets no answer gives up after the wait of its reply
// (5 s), well before the probe's whole deadline.
TEST(InstallerServer, TheSizeProbeWaitsFiveSecondsForItsReply) {
    // The peer accepts the connection and then holds it without replying for kHangLimit.
    testpeer::RawPeer silent([](const testpeer::Exchange& e) { e.pause(testenv::kHangLimit); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probeContentLength(silent.url("/files/Up.exe")), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // At least 4.5 s allows half a second of slack on the 5 s reply wait, and the upper bound
    // shows the probe stopped before its whole deadline.
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, std::chrono::milliseconds(kProbeDeadlineMs));
}

// What downloads cut off by an earlier run left is cleared at the next start,
// whatever it is: a partial file, a file under the installer's name, an
// empty or a nested folder. Kept: the folders of this run's downloads, the
// folder of an installer that is running, whatever is not an installer
// folder, and what a link under an installer folder's name points to.
TEST(UpdateFolder, LeftoversOfCutDownloadsAreClearedAtTheNextStart) {
    const fs::path updates = fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "updates";
    ASSERT_FALSE(newInstallerFolder().empty());  // makes the updates folder
    struct Leftover {
        const char* folder;
        std::vector<std::pair<const char*, std::string>> files;
    };
    // Leftover folders are named "installer-" plus six characters. The files are a partial
    // download, a finished Up.exe, both together, one nested deep, and none.
    const Leftover leftovers[] = {
        {"installer-Cut001", {{"Up.exe.part-Ab12Cd", std::string(100000, 'p')}}},
        {"installer-Named2", {{"Up.exe", std::string(100000, 'u')}}},
        {"installer-Both03", {{"Up.exe", "u"}, {"Up.exe.part-Zz99Yy", "p"}}},
        {"installer-Nest04", {{"a/b/c/Up.exe", "u"}}},
        {"installer-Empty5", {}},
    };
    for (const Leftover& l : leftovers) {
        fs::create_directories(updates / l.folder);
        for (const auto& [name, bytes] : l.files) testenv::writeFile(updates / l.folder / name, bytes);
    }
    testenv::TempDir elsewhere;
    testenv::writeFile(elsewhere / "Up.exe", "not Kelvo's");
    testenv::writeFile(elsewhere / "inner/keep", "not Kelvo's");
    // Two links lead outside: one named like an installer folder, and one inside a leftover
    // folder. The sweep must remove the links without touching what they point to.
    fs::create_directory_symlink(elsewhere.path(), updates / "installer-Link06");
    fs::create_directory_symlink(elsewhere / "inner", updates / "installer-Named2" / "inner");
    // A file that is not an installer folder, which the sweep must keep.
    testenv::writeFile(updates / "notes.txt", "mine");
    // This run's own folder. Its partial file must survive the sweep.
    const fs::path ours = newInstallerFolder();
    testenv::writeFile(ours / "Up.exe.part-Xx11Yy", "this run's download");

    // An installer started from a folder of an earlier run, still running
    // until it is told to end.
    const fs::path running = updates / "installer-Runs07";
    const fs::path started = elsewhere / "started", stop = elsewhere / "stop";
    // The script marks that it has started, then checks every 50 ms for the stop file.
    testenv::writeFile(running / "Up.exe", "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" + stop.string() +
                                                "' ]; do sleep 0.05; done\n");
    ::chmod((running / "Up.exe").c_str(), 0700);
    ASSERT_TRUE(startInstallerDetached((running / "Up.exe").string()));
    // The sweep runs only once the installer is running, so its folder counts as in use.
    ASSERT_TRUE(eventually([&] { return fs::exists(started); }));

    clearInstallerLeftovers();
    for (const Leftover& l : leftovers) EXPECT_FALSE(fs::exists(updates / l.folder)) << l.folder;
    // symlink_status looks at the link itself; exists on the plain path would follow the link to
    // elsewhere, which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(updates / "installer-Link06"))) << "the link itself goes";
    EXPECT_EQ(testenv::readFile(elsewhere / "Up.exe"), "not Kelvo's");
    EXPECT_EQ(testenv::readFile(elsewhere / "inner/keep"), "not Kelvo's");
    EXPECT_TRUE(fs::exists(updates / "notes.txt"));
    EXPECT_TRUE(fs::exists(ours / "Up.exe.part-Xx11Yy")) << "this run's download is left to it";
    EXPECT_TRUE(fs::exists(running / "Up.exe")) << "a running installer keeps its folder";

    // Once the installer has ended, its folder goes at the next sweep.
    testenv::writeFile(stop, "");
    EXPECT_TRUE(eventually([&] {
        // The sweep runs again on each wait because the installer ends only after its next 50 ms
        // check sees the stop file.
        clearInstallerLeftovers();
        return !fs::exists(running);
    }));
    // This run's folder is left to the test to remove, since the sweep keeps it.
    removeInstallerFolder(ours);
    EXPECT_FALSE(fs::exists(ours));
    fs::remove(updates / "notes.txt");
}

}  // namespace
