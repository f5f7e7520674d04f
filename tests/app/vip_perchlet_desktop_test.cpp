// A VIP listener through the real windows, on an X server of this test with
// openbox, against kelvo-api-server's demo catalogue: the phone login greets
// "[VIP用户]晴川", a double-click on 会员专享曲 in the search results plays it
// (no VIP message); Perchlet switched on mid-song shows that song, its artist
// and its line at once, and switched off it ends and is gone from the
// process table (reaped, not a zombie); on the play page a click on a lyric
// line goes back to its time.
//
// The test process runs the server; the run is this program started again
// with KELVO_VIP_RUN set, on its own X server, going through the program's
// own start-up sequence.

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
#include <sys/prctl.h>
#include <thread>

#include "app/common/globals.h"
#include "app/companions/extension_bridge.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/play_page_lyrics.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "app/program/startup.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/check_box.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/lyric_list.h"
#include "kit/super_list.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "server/api_server.h"
#include "tests/support/demo_server.h"
#include "tests/support/desktop_run.h"
#include "tests/support/message_answers.h"
#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- inside the run -------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

template <typename T>
T* control(const char* name) {
    return mainWindow->control<T>(name);
}

std::string labelText() { return control<kit::Label>(mw::标签_登录状态)->text(); }

using desktoprun::answerMessageDialogs;
using desktoprun::messageSeen;

// What Perchlet's labels show: title, artist, lyric line, spectrum shown.
std::vector<std::string> perchletLabels(const std::string& window) {
    std::vector<std::string> parts = owndisplay::propertyLines(window, "_KELVO_PERCHLET_LABELS");
    // The rows keep the carriage return of the song's lines (xprop shows \015).
    for (std::string& part : parts)
        if (part.size() >= 4 && part.compare(part.size() - 4, 4, "\\015") == 0) part.resize(part.size() - 4);
    return parts;
}

void loginAsVip() {
    QTimer::singleShot(0, [] {
        LoginWindow* w = currentLoginWindow();
        check(w && w->isVisible(), "the login label opens the login window");
        if (!w) return;
        w->control<kit::EditBox>(lw::编辑框_手机号)->setText("13800000001");
        w->control<kit::EditBox>(lw::编辑框_手机号1)->setText("kelvo-demo-1");
        QTest::mouseClick(w->control<kit::Button>(lw::按钮_云搜索1), Qt::LeftButton);
        waitFor([] { return currentLoginWindow() == nullptr; });
        if (LoginWindow* still = currentLoginWindow()) still->close();
    });
    QTest::mouseClick(control<kit::Button>(mw::按钮_登录状态), Qt::LeftButton);
}

void doubleClickResult(const std::string& name) {
    auto* list = control<kit::SuperList>(mw::搜索结果);
    int y = 32;  // the header
    for (int i = 0; i < list->rowCount(); ++i) {
        const kit::ListRow& row = list->row(i);
        if (row.elements.size() > 1 && row.elements[1].text == name) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, y + row.height / 2));
            return;
        }
        y += row.height;
    }
    check(false, "no search result named " + name);
}

int run(int argc, char** argv, owndisplay::Desktop& desktop) {
    // A Perchlet nobody reaps would stay here, as a zombie, whoever started it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!desktop.start()) {
        check(false, "an X server and openbox");
        return failures;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("PERCHLET_EXPOSE_LABELS", "1", 1);
    desktoprun::startKelvo(argc, argv);
    ExtensionHost host;
    host.programPath = PERCHLET_BINARY;
    setExtensionHost(host);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, answerMessageDialogs);
    answer.start(20);

    check(waitFor([] { return labelText() == "立即登录"; }), "a new user sees 立即登录: " + labelText());
    loginAsVip();
    check(messageSeen("登录成功，欢迎您:[VIP用户]晴川"), "the VIP account is welcomed");
    check(waitFor([] { return labelText() == "晴川"; }), "the label shows the nickname: " + labelText());

    // The VIP song, found by the search box and double-clicked.
    auto* searchType = control<kit::Button>(mw::按钮_云搜索切换内容);
    if (searchType->caption() != "音乐") QTest::mouseClick(searchType, Qt::LeftButton);
    control<kit::EditBox>(mw::编辑框_云搜索)->setText("会员专享曲");
    QTest::mouseClick(control<kit::Button>(mw::按钮_云搜索), Qt::LeftButton);
    check(waitFor([] { return control<kit::SuperList>(mw::搜索结果)->rowCount() > 0; }), "the search found songs");
    doubleClickResult("会员专享曲");
    const bool playing = waitFor([] {
        return audioPlayer.getState() == 1 && control<kit::Label>(mw::标签_音乐名称)->text() == "会员专享曲";
    });
    check(playing, "the VIP song plays");
    check(!messageSeen("VIP专属"), "no VIP message");

    // Perchlet switched on mid-song, once a line of the song was sung.
    const std::vector<std::string> lines = {"云音乐精选 - 会员专享曲", "这首歌只为会员播放", "会员专享曲"};
    check(waitFor([] { return nowPlaying().highlightedLyricRow() >= 1; }), "a line of the song is sung");
    auto* box = control<kit::CheckBox>(mw::选择框_桌面模块);
    QTest::mouseClick(box, Qt::LeftButton);
    check(box->isChecked() && readSetting("Moudle\\switch", "") == "真", "the switch is on");
    std::string window;
    check(waitFor([&] {
              const auto found = owndisplay::desktopWindowsOfClass("perchlet");
              if (!found.empty()) window = found.front();
              return !window.empty();
          }),
          "Perchlet shows its window");
    std::vector<std::string> shown;
    const bool told = waitFor(
        [&] {
            shown = perchletLabels(window);
            return shown.size() == 4 && shown[0] == "会员专享曲" && shown[1] == "云音乐精选" &&
                   std::find(lines.begin(), lines.end(), shown[2]) != lines.end();
        },
        testenv::kHangLimit);
    check(told, "Perchlet shows the song, its artist and its line without waiting for the next song: " +
                    (shown.size() >= 3 ? shown[0] + " | " + shown[1] + " | " + shown[2] : std::string("nothing")));
    const pid_t perchlet = owndisplay::windowPid(window);
    check(perchlet > 0, "Perchlet's process");

    QTest::mouseClick(box, Qt::LeftButton);
    check(!box->isChecked() && readSetting("Moudle\\switch", "") == "假", "the switch is off");
    check(
        waitFor([&] { return perchlet > 0 && !fs::exists("/proc/" + std::to_string(perchlet)); }, testenv::kHangLimit),
        "Perchlet ended and was reaped, not left a zombie");

    // On the play page a click on the first line, by the pointer through the
    // window manager, goes back to its time.
    openPlayPage();
    auto* list = control<kit::LyricList>(mw::列表_歌词);
    check(waitFor([&] { return audioPlayer.getPosition() > 3500 && control<QWidget>(mw::遮罩_播放页面)->isVisible() &&
                               list->rowCount() > 1; }),
          "the play page shows the lines, past the first");
    const QPoint row0 = list->mapToGlobal(QPoint(40, kLyricRowPitch / 2));
    owndisplay::output({"xdotool", "mousemove", std::to_string(row0.x()), std::to_string(row0.y()), "click", "1"});
    const bool back =
        waitFor([] { return audioPlayer.getPosition() >= 0 && audioPlayer.getPosition() < 3000; }, testenv::kHangLimit);
    check(back, "a click on the first line went back to it: " + std::to_string(audioPlayer.getPosition()) + " ms");
    return failures;
}

// ---- the test process -----------------------------------------------------

TEST(VipAndPerchletDesktop, AVipSongPlaysAndPerchletOnMidSongShowsItThenGoes) {
    std::string error;
    const std::unique_ptr<ApiServer> server = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error);
    ASSERT_TRUE(server) << error;
    writeSetting("eula", "1.3");
    writeSetting("direct", (testenv::isolatedRoot() / "Music").string());
    writeSetting("disableClosingPrompt", "真");

    const fs::path logFile = testenv::isolatedRoot() / "vip-run.log";
    setenv("KELVO_VIP_RUN", "1", 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t pid = testenv::startProgram({self}, logFile.string());
    const bool ok = pid > 0 && testenv::waitProgram(pid);
    unsetenv("KELVO_VIP_RUN");
    const std::string log = testenv::readFile(logFile);
    std::cout << log;
    EXPECT_TRUE(ok) << log;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("KELVO_VIP_RUN")) {
        int result = 0;
        {
            // The X server and openbox end with this scope; nothing draws after it.
            owndisplay::Desktop desktop;
            result = run(argc, argv, desktop);
        }
        std::printf("%d failure(s)\n", result);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    }
    return desktoprun::runTests(argc, argv);
}
