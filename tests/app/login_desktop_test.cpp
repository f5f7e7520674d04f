// A new user logs in by QR code through the real windows under Xvfb, against
// kelvo-api-server with the demo catalogue: the login label opens the login
// window, the QR page shows its picture, the poll reaches "扫码登录成功", the
// label shows the nickname. A second start of the program is logged in again
// from the stored cookie, and what is stored is not the cookie.
//
// The test process runs the server; each run of the program is this program
// started again on an X server of its own with KELVO_LOGIN_RUN set, going through the
// program's own start-up sequence.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "app/program/program.h"
#include "app/program/startup.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/spinner.h"
#include "kit/tab.h"
#include "online/cookie_store.h"
#include "server/api_server.h"
#include "tests/support/demo_server.h"
#include "tests/support/desktop_run.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- inside a run ---------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

std::string labelText() { return mainWindow->control<kit::Label>(mw::标签_登录状态)->text(); }

bool statusChecked() {
    return !mainWindow->control<kit::Spinner>(mw::加载圈_初始化)->isVisible() && labelText() != "请稍后...";
}

using desktoprun::startKelvo;

int firstRun() {
    check(waitFor(statusChecked), "the start-up status check ends");
    check(labelText() == "立即登录", "a new user sees 立即登录: " + labelText());

    // The welcome is answered as a user would, and its text kept.
    std::string welcome;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<kit::Form*>(w);
            if (!form || form->objectName() != "MessageDialog" || !form->isVisible() || form->destroyedForm()) continue;
            welcome = form->control<kit::Label>("标签EX2")->text();
            QTest::mouseClick(form->control<kit::Button>("按钮EX1"), Qt::LeftButton);
        }
    });
    answer.start(20);

    bool sawScanned = false;
    QTimer::singleShot(0, [&] {
        LoginWindow* w = currentLoginWindow();
        check(w && w->isVisible(), "the label opens the login window");
        if (!w) return;
        QTest::mouseClick(w->control<kit::Button>(lw::扫码登录), Qt::LeftButton);
        check(w->pages()->page() == LoginWindow::QrPage, "扫码登录 shows the QR page");
        check(w->control<kit::PictureBox>(lw::图片框EX3)->hasPicture(), "the QR page shows a picture");
        auto* status = w->control<kit::Label>(lw::标签_应用名称1);
        check(status->text() == "使用手机扫描二维码登录", "the QR page waits for a scan");
        waitFor(
            [&] {
                sawScanned = sawScanned || (currentLoginWindow() && status->text() == "扫描成功，等待确认");
                return currentLoginWindow() == nullptr;
            },
            60s);
        if (LoginWindow* still = currentLoginWindow()) still->close();
    });
    QTest::mouseClick(mainWindow->control<kit::Button>(mw::按钮_登录状态), Qt::LeftButton);
    check(sawScanned, "the poll reported the scan");
    check(welcome == "登录成功，欢迎您:扫码用户", "the poll reached 扫码登录成功 and welcomed: " + welcome);
    check(waitFor([] { return labelText() == "扫码用户"; }), "the label shows the nickname: " + labelText());
    return failures;
}

int secondRun() {
    check(waitFor(statusChecked), "the start-up status check ends");
    check(labelText() == "扫码用户", "logged in again from the stored cookie: " + labelText());
    check(loggedIn, "logged in");
    const std::string cookie = loadLoginCookie();
    const std::string stored = readSetting("NeteaseCookie", "");
    check(!cookie.empty() && !stored.empty() && stored.find(cookie) == std::string::npos &&
              stored.find("MUSIC_U") == std::string::npos,
          "the stored value is not the cookie");
    return failures;
}

// ---- the test process -----------------------------------------------------

bool runUnderXvfb(const std::string& run, std::string& log) {
    const fs::path logFile = testenv::isolatedRoot() / ("login-run-" + run + ".log");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("KELVO_LOGIN_RUN", run.c_str(), 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    pid_t pid = testenv::startProgram(testenv::onPrivateXServer({self}, "-screen 0 1280x800x24"), logFile.string());
    const bool ok = pid > 0 && testenv::waitProgram(pid);
    unsetenv("KELVO_LOGIN_RUN");
    log = testenv::readFile(logFile);
    return ok;
}

TEST(LoginDesktop, QrLoginThroughTheRealWindowsAndLoggedInAgainAfterARestart) {
    std::string error;
    const std::unique_ptr<ApiServer> server = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error);
    ASSERT_TRUE(server) << error;
    writeSetting("eula", "1.3");
    // The music folder of a new user, so the login window's ini is looked
    // for in a folder of this test.
    writeSetting("direct", (testenv::isolatedRoot() / "Music").string());

    std::string log;
    const bool first = runUnderXvfb("1", log);
    std::cout << "first run:\n" << log;
    ASSERT_TRUE(first) << log;
    const bool second = runUnderXvfb("2", log);
    std::cout << "second run:\n" << log;
    EXPECT_TRUE(second) << log;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* run = std::getenv("KELVO_LOGIN_RUN")) {
        startKelvo(argc, argv);
        const int result = std::string(run) == "1" ? firstRun() : secondRun();
        std::printf("%d failure(s)\n", result);
        std::fflush(nullptr);
        if (result != 0) _exit(1);
        endProgram(0);
    }
    return desktoprun::runTests(argc, argv);
}
