// The update check and window end to end against kelvo-api-server on
// 127.0.0.1 (offscreen): the notices, the buttons each page offers, the
// download with its progress, the installer's check and start, and the ways
// a download or an installer fails.
//
// The window is modal: it runs its own event loop inside the check's call,
// so each scenario is a list of steps driven by a timer that runs in that
// loop too; every scenario ends with the window gone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "app/common/globals.h"
#include "app/settings/update_window.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "online/update_installer.h"
#include "tests/kit/kit_test_app.h"
#include "tests/online/raw_peer.h"
#include "tests/online/update_server.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One stage of a scenario. `what` names it in run's result when it is still pending, `ready` is
// polled until it returns true, and then `act` runs once. An empty `act` makes the stage a plain
// wait.
struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
};

// Every helper except window() goes through the current window without a null check. Steps
// therefore call them only once `ready` or an earlier step has seen a window.
kit::Form* window() { return currentUpdateWindow(); }
std::string text(const char* name) { return window()->control<kit::Label>(name)->text(); }
kit::Button* button(const char* name) { return window()->control<kit::Button>(name); }
// This asks isVisibleTo(window) rather than isVisible, so it reports the control's own visibility
// within the window, whether or not the window itself is on screen.
bool shown(const char* name) { return window()->control<QWidget>(name)->isVisibleTo(window()); }
int page() { return window()->control<kit::Tab>("选择夹EX1")->page(); }
void click(const char* name) { button(name)->onClick(); }

class UpdateWindowTest : public testing::Test {
protected:
    // Each test gets its own mark path from the shared counter, for example installer-ran-2 for
    // the second. A mark left by an earlier test's installer therefore never satisfies a later
    // check.
    void SetUp() override {
        kittest::app();
        appInfo = {"Kelvo音乐", "2.5.4.1", "Kel_Music", ""};
        mark_ = testenv::isolatedRoot() / ("installer-ran-" + std::to_string(++count_));
        setenv("KELVO_DEMO_INSTALLER_MARK", mark_.c_str(), 1);
        // The program's end closes the window here, as the process end would.
        updateProgramEnd = [this] {
            ++ended_;
            if (kit::Form* f = window()) {
                f->onCloseQuery = nullptr;
                f->closeForm();
            }
        };
    }

    // Starts the check and runs the steps in order, each when it is ready;
    // "" when all ran and the check ended, else what was waited for.
    std::string run(const std::string& manifestUrl, bool silent, std::vector<Step> steps) {
        // The check starts before the timer exists. The timer's ticks are delivered by whatever
        // event loop is running, including the window's modal one, so steps advance while the
        // check is still inside its call.
        WorkerHandle check = startUpdateCheck(nullptr, nullptr, manifestUrl, silent);
        std::size_t next = 0;
        std::string failed;
        QElapsedTimer clock;
        clock.start();
        QTimer timer;
        timer.setInterval(5);
        // One tick runs every consecutive step that is already ready. For example, opened()
        // followed by an always-ready inspection runs both in the same tick, before the window can
        // change between them.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            while (failed.empty() && next < steps.size() && steps[next].ready()) {
                if (steps[next].act) steps[next].act();
                ++next;
            }
            // The 30 s limit counts from the check's start, not per step. Once it passes, the
            // pending step's `what` becomes the failure and the window is force-closed. That lets
            // the modal loop return, so the check can end and pumpUntil stops.
            if (failed.empty() && next < steps.size() && clock.elapsed() > 30000) {
                failed = steps[next].what;
                if (kit::Form* f = window()) {
                    f->onCloseQuery = nullptr;
                    f->closeForm();
                }
            }
        });
        timer.start();
        // This waits up to 60 s for two things: all steps done or a failure, and the worker
        // finished. A scenario whose steps all ran but whose check never ended therefore yields
        // "the check's end".
        kittest::pumpUntil([&] { return (next == steps.size() || !failed.empty()) && workerFinished(check); }, 60000);
        timer.stop();
        if (!failed.empty()) return failed;
        if (next < steps.size()) return steps[next].what;
        return workerFinished(check) ? "" : "the check's end";
    }

    // This matches the title label 标签EX1, not windowTitle, which the first test shows is the
    // program's name.
    static Step opened(const std::string& title) {
        return {"the window titled " + title, [title] { return window() && text("标签EX1") == title; }, {}};
    }
    static Step gone() { return {"the window's end", [] { return window() == nullptr; }, {}}; }

    fs::path mark_;
    int ended_ = 0;
    // This counter is static, so it keeps counting across every test in the process and keeps each
    // mark_ unique.
    static int count_;
};
int UpdateWindowTest::count_ = 0;

TEST_F(UpdateWindowTest, NewVersionDownloadsChecksAndStartsTheInstallerThenKelvoEnds) {
    const std::string installer = updatetest::demoInstaller();
    updatetest::UpdateServer server(updatetest::newVersionManifest(), installer, updatetest::demoSignature());
    std::string progressText;
    int barValue = -1;
    std::vector<Step> steps = {
        opened("新版本 V2.6.0.0"),
        {"the notice page", [] { return true; },
         [] {
             EXPECT_EQ(page(), 0);
             EXPECT_EQ(window()->windowTitle().toStdString(), "Kelvo音乐");
             EXPECT_EQ(text("文本信息"), "修复若干问题");
             EXPECT_EQ(button("超级按钮EX1")->caption(), "立即更新");
             EXPECT_TRUE(shown("超级按钮EX2"));
             EXPECT_FALSE(shown("标签EX2"));
             EXPECT_TRUE(shown("超级按钮EX4"));
         }},
        {"the probed size", [&] { return text("标签EX5") == "安装包大小:" + std::to_string(installer.size()); },
         [] {
             // The frame's close must leave the notice window alive, so the click right after
             // still finds it and can start the download.
             window()->close();
             EXPECT_FALSE(window()->destroyedForm()) << "the frame never closes the window";
             click("超级按钮EX1");
             EXPECT_EQ(page(), 1);
             EXPECT_FALSE(shown("超级按钮EX4")) << "版本日志 goes once the download starts";
         }},
        {"the install page", [] { return page() == 2; },
         [&] {
             EXPECT_EQ(text("标签EX1"), "下载已完成");
             EXPECT_EQ(text("文本信息"), "点击立即安装以进行下一步更新");
             // A small installer may arrive whole before the first report reads it.
             progressText = text("标签EX3");
             barValue = window()->control<QProgressBar>("进度条EX1")->value();
             click("超级按钮EX3");
         }},
        gone(),
    };
    EXPECT_EQ(run(server.manifestUrl(), true, steps), "");
    std::smatch m;
    // The label reads speed then percent, for example "1.5MB/S 100%". The second capture group
    // must equal the bar's value.
    ASSERT_TRUE(std::regex_match(progressText, m, std::regex(R"([0-9.]+(KB|MB)/S ([0-9]+)%)"))) << progressText;
    EXPECT_EQ(std::stoi(m[2]), barValue) << "the bar shows the label's percent";
    EXPECT_EQ(ended_, 1);
    // The installer is checked for separately after run returns, by waiting up to kHangLimitMs for
    // the mark file.
    EXPECT_TRUE(kittest::pumpUntil([&] { return fs::exists(mark_); }, testenv::kHangLimitMs))
        << "the demo installer ran";
}

TEST_F(UpdateWindowTest, TheSameVersionIsSilentAtStartAndANoticeWhenAsked) {
    updatetest::UpdateServer server(updatetest::newVersionManifest("2.5.4.1"), "x", std::nullopt);
    bool anyWindow = false;
    // This step is ready at once, so anyWindow samples only the first tick. A window opening later
    // would hold the check open, and run would then report "the check's end" instead of "".
    EXPECT_EQ(run(server.manifestUrl(), true, {{"nothing", [&] { anyWindow |= window() != nullptr; return true; }, {}}}),
              "");
    EXPECT_FALSE(anyWindow);
    EXPECT_EQ(run(server.manifestUrl(), false,
                  {opened("当前已是最新"),
                   {"the notice", [] { return true; },
                    [] {
                        EXPECT_EQ(text("标签EX5"), "当前版本:2.5.4.1");
                        EXPECT_EQ(button("超级按钮EX1")->caption(), "我知道了");
                        EXPECT_FALSE(shown("超级按钮EX2"));
                        window()->close();
                        EXPECT_FALSE(window()->destroyedForm());
                        click("超级按钮EX1");
                    }},
                   gone()}),
              "");
    // Acknowledging the same-version notice closes the window without calling updateProgramEnd.
    EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateWindowTest, AForcedUpdateOffersOnlyTheUpdate) {
    updatetest::UpdateServer server(updatetest::newVersionManifest("2.6.0.0", true), "x", std::nullopt);
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("新版本 V2.6.0.0"),
                   {"the forced notice", [] { return true; },
                    [] {
                        EXPECT_FALSE(shown("超级按钮EX2"));
                        EXPECT_TRUE(shown("标签EX2"));
                        EXPECT_EQ(text("标签EX2"), "重要补丁更新,不支持不更新");
                        EXPECT_EQ(button("超级按钮EX1")->caption(), "立即更新");
                        window()->close();
                        EXPECT_FALSE(window()->destroyedForm());
                        // This ends the program directly instead of clicking. It is SetUp's
                        // updateProgramEnd hook that closes the window, so gone() can follow.
                        updateProgramEnd();
                    }},
                   gone()}),
              "");
}

TEST_F(UpdateWindowTest, ASwitchedOffVersionOnlyEnds) {
    updatetest::UpdateServer server(
        updatetest::manifestOf(R"("Support": false, "version": "2.5.4.1", "update": "版本过旧")"), "x", std::nullopt);
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("软件停止支持"),
                   {"the switched-off notice", [] { return true; },
                    [] {
                        EXPECT_EQ(text("文本信息"), "当前软件已从云端停用，原因：\r\n版本过旧");
                        EXPECT_EQ(button("超级按钮EX1")->caption(), "退出程序");
                        EXPECT_FALSE(shown("超级按钮EX2"));
                        window()->close();
                        EXPECT_FALSE(window()->destroyedForm());
                        click("超级按钮EX1");
                    }},
                   gone()}),
              "");
    // The switched-off notice's button must end the program exactly once.
    EXPECT_EQ(ended_, 1);
}

TEST_F(UpdateWindowTest, NoServerShowsTheConnectionNoticeEvenSilently) {
    // Nothing is expected to answer on port 1 of 127.0.0.1. The connection notice must still open
    // although silent is true, and its 标签EX5 must read "404 Not Found".
    EXPECT_EQ(run("http://127.0.0.1:1/ver/vers.json", true,
                  {opened("服务器连接失败"),
                   {"the notice", [] { return true; },
                    [] {
                        EXPECT_EQ(text("标签EX5"), "404 Not Found");
                        click("超级按钮EX1");
                    }},
                   gone()}),
              "");
}

// Each refused installer: the window says why on its notice page, offers a
// new try and the way out, and nothing runs.
TEST_F(UpdateWindowTest, TamperedTruncatedAndOtherKeyInstallersAreRefused) {
    // The three corrupt cases are built from one valid demo installer. tampered flips bit 0x20 of
    // its middle byte, and truncated drops its last 20 bytes.
    const std::string body = updatetest::demoInstaller();
    std::string tampered = body;
    tampered[tampered.size() / 2] ^= 0x20;
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> signature;
        std::string why;
    };
    const Case cases[] = {
        {"tampered", tampered, updatetest::demoSignature(), "安装包签名校验失败"},
        {"truncated", body.substr(0, body.size() - 20), updatetest::demoSignature(), "安装包签名校验失败"},
        {"another key", body, updatetest::signWithAnotherKey(body), "安装包签名校验失败"},
        {"no signature", body, std::nullopt, "未能取得安装包的签名"},
    };
    // Snapshots the updates folder's entry names so the end of the test can require that the four
    // refused downloads added nothing.
    const fs::path updates = fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "updates";
    auto folders = [&] {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(updates, ec)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = folders();
    for (const Case& c : cases) {
        updatetest::UpdateServer server(updatetest::newVersionManifest(), c.file, c.signature);
        EXPECT_EQ(run(server.manifestUrl(), true,
                      {opened("新版本 V2.6.0.0"),
                       {"the size", [] { return text("标签EX5") != "安装包大小:正在预测"; },
                        [] { click("超级按钮EX1"); }},
                       {"the install page", [] { return page() == 2; },
                        [&] {
                            click("超级按钮EX3");
                            // The check reads the whole file: never inside the click.
                            EXPECT_EQ(page(), 2) << c.name << ": checked on the window thread";
                            click("超级按钮EX3");
                        }},
                       {"the refusal", [] { return page() == 0; },
                        [&] {
                            EXPECT_EQ(text("标签EX1"), "安装包校验失败") << c.name;
                            EXPECT_NE(text("文本信息").find(c.why), std::string::npos) << c.name << text("文本信息");
                            EXPECT_EQ(button("超级按钮EX1")->caption(), "立即更新") << c.name;
                            EXPECT_TRUE(shown("超级按钮EX2")) << c.name;
                            click("超级按钮EX2");
                        }},
                       gone()}),
                  "")
            << c.name;
        EXPECT_EQ(ended_, 0) << c.name;
        // mark_ is this test's path. Its absence after each case means no installer ran for any of
        // the four.
        EXPECT_FALSE(fs::exists(mark_)) << c.name << ": nothing ran";
    }
    EXPECT_EQ(folders(), before) << "refused installers are removed";
}

TEST_F(UpdateWindowTest, AManifestWithoutTheProgramNeverStrandsTheDownload) {
    // The manifest has no Kel_Music entry, which appInfo names. The expected window title is
    // therefore "新版本 V" with nothing after it, and the size reads -1. Clicking update must then
    // reach "下载失败" on page 0 instead of stalling.
    updatetest::UpdateServer server(R"({"Other_App": {"version": "9"}})", "x", std::nullopt);
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("新版本 V"),
                   {"the size", [] { return text("标签EX5") != "安装包大小:正在预测"; },
                    [] {
                        EXPECT_EQ(text("标签EX5"), "安装包大小:-1");
                        click("超级按钮EX1");
                    }},
                   {"the failure", [] { return text("标签EX1") == "下载失败"; },
                    [] {
                        EXPECT_EQ(page(), 0);
                        EXPECT_TRUE(shown("超级按钮EX2"));
                        click("超级按钮EX2");
                    }},
                   gone()}),
              "");
}

TEST_F(UpdateWindowTest, TheServerStoppingMidDownloadIsNoFinishedDownload) {
    // The installer's host sends a part of the announced body and goes away.
    testpeer::RawPeer host([](const testpeer::Exchange& e) {
        if (e.head.rfind("HEAD", 0) == 0) {
            e.send("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nConnection: close\r\n\r\n");
            return;
        }
        e.send("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nConnection: close\r\n\r\n" + std::string(100000, 'k'));
    });
    updatetest::UpdateServer server(
        updatetest::manifestOf(R"("version": "2.6.0.0", "download": ")" + host.url("/files/Up.exe") + "\""), "x",
        std::nullopt);
    bool sawFinished = false;
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("新版本 V2.6.0.0"),
                   {"the size", [] { return text("标签EX5") == "安装包大小:400000"; }, [] { click("超级按钮EX1"); }},
                   {"the failure",
                    [&] {
                        // The title is sampled at every poll, every 5 ms, until the failure
                        // appears. Any moment the window showed the download as complete would set
                        // sawFinished.
                        sawFinished |= text("标签EX1") == "下载已完成";
                        return text("标签EX1") == "下载失败";
                    },
                    [] {
                        EXPECT_EQ(page(), 0);
                        EXPECT_NE(text("文本信息").find("中断"), std::string::npos) << text("文本信息");
                        click("超级按钮EX2");
                    }},
                   gone()}),
              "");
    EXPECT_FALSE(sawFinished);
}

}  // namespace

namespace {

TEST_F(UpdateWindowTest, ProgressShowsSpeedAndPercentWhileTheDownloadRuns) {
    // Half of the announced installer, then the host waits until it is taken away.
    auto host = std::make_unique<testpeer::RawPeer>([](const testpeer::Exchange& e) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nConnection: close\r\n\r\n";
        if (e.head.rfind("HEAD", 0) == 0) {
            e.send(head);
            return;
        }
        e.send(head + std::string(200000, 'k'));
        e.pause(60s);
    });
    updatetest::UpdateServer server(
        updatetest::manifestOf(R"("version": "2.6.0.0", "download": ")" + host->url("/files/Up.exe") + "\""), "x",
        std::nullopt);
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("新版本 V2.6.0.0"),
                   {"the size", [] { return text("标签EX5") == "安装包大小:400000"; }, [] { click("超级按钮EX1"); }},
                   {"half of it", [] { return text("标签EX3").ends_with(" 50%"); },
                    [&] {
                        EXPECT_TRUE(std::regex_match(text("标签EX3"), std::regex(R"([0-9.]+(KB|MB)/S 50%)")))
                            << text("标签EX3");
                        EXPECT_EQ(window()->control<QProgressBar>("进度条EX1")->value(), 50);
                        EXPECT_EQ(page(), 1);
                        host.reset();
                    }},
                   {"the failure", [] { return text("标签EX1") == "下载失败"; }, [] { click("超级按钮EX2"); }},
                   gone()}),
              "");
}

// An installer host that trickles a byte now and then: × or Escape stops the
// download and closes the window. (How long the close holds the window
// thread is bench/online/update_close_bench's to measure.)
TEST_F(UpdateWindowTest, ClosingTheWindowStopsAStalledDownload) {
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"×", [] { window()->close(); }},
        {"Escape",
         [] {
             // Escape goes to the focus widget when it belongs to the update window, so the key
             // travels the same path as a real keypress; otherwise it goes to the window itself.
             QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == window()
                                   ? QApplication::focusWidget()
                                   : window();
             QTest::keyClick(target, Qt::Key_Escape);
         }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> hostGaveUp{false};
        testpeer::RawPeer host([&hostGaveUp](const testpeer::Exchange& e) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n";
            if (e.head.rfind("HEAD", 0) == 0) {
                e.send(head);
                return;
            }
            // After the head and one byte, the host sends one byte every 300 ms. A failed send
            // means the client dropped the connection, and only that sets hostGaveUp.
            if (!e.send(head + "k")) return;
            while (e.pause(300ms)) {
                if (!e.send("k")) {
                    hostGaveUp = true;
                    return;
                }
            }
        });
        updatetest::UpdateServer server(
            updatetest::manifestOf(R"("version": "2.6.0.0", "download": ")" + host.url("/files/Up.exe") + "\""), "x",
            std::nullopt);
        EXPECT_EQ(run(server.manifestUrl(), true,
                      {opened("新版本 V2.6.0.0"),
                       {"the size", [] { return text("标签EX5") == "安装包大小:1000000"; }, [] { click("超级按钮EX1"); }},
                       {"the download under way", [] { return page() == 1 && text("标签EX3") != "正在开始"; },
                        [&] { c.close(); }},
                       gone()}),
                  "")
            << c.name;
        // Seeing the window gone is not enough here. The host must also see the connection
        // dropped, and runningDownloadTasks must fall to 0.
        EXPECT_TRUE(kittest::pumpUntil([&] { return hostGaveUp.load(); }, testenv::kHangLimitMs))
            << c.name << ": the download went on";
        EXPECT_TRUE(kittest::pumpUntil([] { return runningDownloadTasks() == 0; }, testenv::kHangLimitMs)) << c.name;
    }
}

// The size limit: announced by the probe, the download is refused before it
// starts; announced only by the download, it is refused before a byte is
// written. Nothing stays on disk.
TEST_F(UpdateWindowTest, AnInstallerOverTheSizeLimitIsRefused) {
    struct Case {
        const char* name;
        bool probeAnnounces;
    };
    const fs::path updates = fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "updates";
    // Counts regular files anywhere under the updates folder. Either refusal must leave this at 0
    // while the failure page is up.
    auto files = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(updates, ec); it != fs::recursive_directory_iterator(); ++it)
            n += it->is_regular_file();
        return n;
    };
    for (const Case& c : {Case{"probe", true}, Case{"download", false}}) {
        std::atomic<int> gets{0};
        testpeer::RawPeer host([&](const testpeer::Exchange& e) {
            // 2147483648 bytes is 2^31, over the "1 GB" the refusal names. In the download case,
            // 32768 blocks of 65536 bytes send exactly that many.
            const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n";
            if (e.head.rfind("HEAD", 0) == 0) {
                // In the probe case HEAD announces the huge size. In the download case HEAD
                // answers 404, so the size is known only from the GET's own head.
                e.send(c.probeAnnounces ? huge : testpeer::reply("404 Not Found", ""));
                return;
            }
            ++gets;
            if (!e.send(huge)) return;
            const std::string block(65536, 'k');
            for (int i = 0; i < 32768 && e.send(block); ++i) {
            }
        });
        updatetest::UpdateServer server(
            updatetest::manifestOf(R"("version": "2.6.0.0", "update": "修复若干问题", "download": ")" +
                                   host.url("/files/Up.exe") + "\""),
            "x", std::nullopt);
        EXPECT_EQ(run(server.manifestUrl(), true,
                      {opened("新版本 V2.6.0.0"),
                       {"the size", [] { return text("标签EX5") != "安装包大小:正在预测"; }, [] { click("超级按钮EX1"); }},
                       {"the refusal", [] { return text("标签EX1") == "下载失败"; },
                        [&] {
                            EXPECT_NE(text("文本信息").find("1 GB"), std::string::npos) << c.name << text("文本信息");
                            EXPECT_EQ(files(), 0u) << c.name;
                            click("超级按钮EX2");
                        }},
                       gone()}),
                  "")
            << c.name;
        // The probe case must refuse before any GET. The download case makes one GET and must
        // refuse from its head.
        EXPECT_EQ(gets.load(), c.probeAnnounces ? 0 : 1) << c.name;
    }
}

// After a failed download "版本日志" still shows the change log.
TEST_F(UpdateWindowTest, TheFullLogShowsTheChangeLogAfterAFailure) {
    // The download URL points at port 1, so the download fails while the window keeps the
    // manifest's change log.
    updatetest::UpdateServer server(
        updatetest::manifestOf(R"("version": "2.6.0.0", "update": "修复若干问题", "download": "http://127.0.0.1:1/Up.exe")"),
        "x", std::nullopt);
    // The log is found as the visible top-level widget named "MessageDialog". Once it closes, the
    // lookup returns null, which the "the log closed" step waits for.
    auto logDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MessageDialog" && w->isVisible()) return static_cast<kit::Form*>(w);
        return static_cast<kit::Form*>(nullptr);
    };
    std::string shown;
    EXPECT_EQ(run(server.manifestUrl(), true,
                  {opened("新版本 V2.6.0.0"),
                   {"the size", [] { return text("标签EX5") != "安装包大小:正在预测"; }, [] { click("超级按钮EX1"); }},
                   {"the failure", [] { return text("标签EX1") == "下载失败"; },
                    [] { QTimer::singleShot(0, [] { click("超级按钮EX4"); }); }},
                   {"the log", [&] { return logDialog() != nullptr; },
                    [&] {
                        shown = logDialog()->control<kit::Label>("标签EX2")->text();
                        logDialog()->control<kit::Button>("按钮EX1")->onClick();
                    }},
                   {"the log closed", [&] { return logDialog() == nullptr; }, [] { click("超级按钮EX2"); }},
                   gone()}),
              "");
    EXPECT_EQ(shown, "修复若干问题");
}

}  // namespace
