// The tray icon, the tray popup and the mini window as a user meets them, on
// a virtual X desktop with a window manager (openbox) and a notification area
// (trayer, started after Kelvo) that the run starts itself; clicks and keys
// are real X input sent with xdotool, and what the window manager did with
// the main window is read back with xprop and xwininfo. Kelvo plays two songs
// with SDL's dummy audio driver.
//
// The test process itself makes no application: the run is this program
// started again on an X server of its own with KELVO_TRAY_RUN set.

#include <gtest/gtest.h>

#include <QWindow>
#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "app/common/globals.h"
#include "app/companions/mini_window.h"
#include "app/companions/taskbar_thumbnails.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/command_pipe.h"
#include "app/program/program.h"
#include "app/program/startup.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/slider.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "kit/tray_icon.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/desktop_run.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLongStem = "Kelvo Tester - A long title that scrolls in the mini window";
const std::string kShortStem = "Kelvo Tester - Second";

// ---- inside the run -------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

// Real X input: the pointer to a point of the screen, then a button.
void clickAt(QPoint global, int button = 1) {
    audiofix::run({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click",
                   std::to_string(button)});
}
void clickOn(QWidget* w, QPoint at) { clickAt(w->mapToGlobal(at), 1); }
void clickOn(QWidget* w) { clickOn(w, w->rect().center()); }

// Shown and mapped by the X server: isVisible alone turns true at show(),
// before a click can reach the window.
bool onScreen(QWidget* w) { return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }

// The geometry of trayer's panel, as xdotool reports it (empty before it exists).
QRect trayPanelGeometry() {
    FILE* out = popen("xdotool search --classname '^panel$' getwindowgeometry --shell 2>/dev/null", "r");
    if (!out) return {};
    int x = 0, y = 0, w = 0, h = 0;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) {
        std::sscanf(buf, "X=%d", &x);
        std::sscanf(buf, "Y=%d", &y);
        std::sscanf(buf, "WIDTH=%d", &w);
        std::sscanf(buf, "HEIGHT=%d", &h);
    }
    pclose(out);
    return {x, y, w, h};
}

// What `command` prints, or "" when it cannot run.
std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    return out;
}

// The main window as the X server and the window manager have it: its map
// state, its ICCCM state and whether _NET_WM_STATE marks it hidden.
struct ScreenState {
    bool viewable = false, iconic = false, hidden = false;
};
ScreenState screenState(WId id) {
    const std::string idText = std::to_string(id);
    const std::string props = output("xprop -id " + idText + " WM_STATE _NET_WM_STATE 2>/dev/null");
    const std::string info = output("xwininfo -id " + idText + " 2>/dev/null");
    ScreenState s;
    s.viewable = info.find("Map State: IsViewable") != std::string::npos;
    s.iconic = props.find("window state: Iconic") != std::string::npos;
    s.hidden = props.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    return s;
}
bool minimisedOnScreen() {
    const ScreenState s = screenState(mainWindow->winId());
    return s.iconic && s.hidden && !s.viewable;
}
bool backOnScreen() {
    const ScreenState s = screenState(mainWindow->winId());
    return s.viewable && !s.iconic && !s.hidden && !mainWindow->isMinimized();
}
bool awayOnScreen() { return !mainWindow->isVisible() && !screenState(mainWindow->winId()).viewable; }
// The window manager shows the desktop (_NET_SHOWING_DESKTOP on the root window).
bool desktopShown() {
    return output("xprop -root _NET_SHOWING_DESKTOP 2>/dev/null").find("= 1") != std::string::npos;
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}
template <class T = QWidget>
T* pc(const char* name) {
    return trayPopupWindow()->control<T>(name);
}

int run(const fs::path& folder) {
    // The desktop: a window manager now, a notification area on the top edge
    // once Kelvo runs, as when Kelvo starts with the session before the panel.
    std::vector<pid_t> helpers;
    helpers.push_back(testenv::startProgram({"openbox", "--sm-disable"}));
    auto endHelpers = [&] {
        for (pid_t p : helpers)
            if (p > 0) kill(p, SIGTERM);
    };

    static int argc = 1;
    static char name[] = "kelvo";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QApplication::setQuitOnLastWindowClosed(false);
    check(!QSystemTrayIcon::isSystemTrayAvailable(), "no notification area before Kelvo starts");
    initGlobals();
    initOsVersionModule();
    mainWindow = createMainWindow();
    mainWindow->onCreated = onMainWindowCreated;
    mainWindow->load();
    // The rest of the start-up (the audio engine on) follows the window's
    // first frame, in one go that ends with the taskbar buttons made.
    check(waitFor([&] { return taskbarThumbnails && mainWindow->isVisible(); }), "Kelvo starts");

    helpers.push_back(testenv::startProgram({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                             "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
                                             "--expand", "false"}));
    check(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), "the notification area starts after Kelvo");
    // The icon is the one icon in trayer's panel: the panel's centre, once the
    // panel has grown around it.
    QRect panel;
    check(waitFor([&] {
              panel = trayPanelGeometry();
              return panel.width() >= 20;
          }),
          "the tray icon comes into it");
    if (failures) return endHelpers(), failures;
    const QPoint iconAt = panel.center();

    // Two songs, the long one playing.
    playAndQueueLocalFile((folder / (kShortStem + ".wav")).string());
    playAndQueueLocalFile((folder / (kLongStem + ".wav")).string());
    auto* playList = ctl<kit::SuperList>(mw::播放列表);
    check(waitFor([&] { return playList->rowCount() == 2 && audioPlayer.getState() == 1; }), "the long song plays");
    playList->setSelection(1);
    const std::string longTitle = "A long title that scrolls in the mini window";
    check(nowPlaying().title() == longTitle, "its title: " + nowPlaying().title());

    // Left click: the hidden window comes back.
    mainWindow->hide();
    waitFor([] { return false; }, 300ms);
    clickAt(iconAt, 1);
    check(waitFor([] { return mainWindow->isVisible(); }), "a left click on the icon shows the window");

    // Right click: the popup at the pointer, inside the screen below the panel.
    clickAt(iconAt, 3);
    check(waitFor([] { return onScreen(trayPopupWindow()); }), "a right click opens the popup");
    if (failures) return endHelpers(), failures;
    TrayPopupWindow* popup = trayPopupWindow();
    waitFor([] { return false; }, 300ms);
    const QRect area = QApplication::screenAt(iconAt)->availableGeometry();
    check(area.contains(popup->frameGeometry()), "the popup lies inside the available area");
    check(popup->geometry().right() + 1 == iconAt.x(), "its right edge is at the pointer");
    check(pc<kit::Label>(tray::标签_音乐名称)->text() == longTitle, "it shows the title");
    check(pc<kit::Label>(tray::标签_音乐作者)->text() == "Kelvo Tester", "and the artist");
    check(pc<kit::PictureBox>(tray::图片_歌曲封面)->picture() == nowPlaying().cover(), "and the cover");
    auto* slider = pc<kit::Slider>(tray::滑块条EX1);
    check(slider->maximum() == audioPlayer.getLength(), "its slider spans the song");
    const int before = slider->value();
    check(waitFor([&] { return slider->value() > before + 400; }, testenv::kHangLimit),
          "and follows the song every half second");

    // Its buttons.
    clickOn(pc(tray::托盘_歌词_暂停));
    check(waitFor([] { return audioPlayer.getState() == 3; }), "its pause button pauses");
    clickOn(pc(tray::托盘_歌词_暂停));
    check(waitFor([] { return audioPlayer.getState() == 1; }), "and plays again");
    clickOn(pc(tray::歌词_下一首));
    check(waitFor([] { return nowPlaying().currentSongKey() == kShortStem; }), "next plays the other song");
    check(waitFor([&] { return pc<kit::Label>(tray::标签_音乐名称)->text() == "Second"; }, testenv::kHangLimit),
          "the popup follows the new song");
    clickOn(pc(tray::托盘_歌词_上一首));
    check(waitFor([] { return nowPlaying().currentSongKey() == kLongStem; }), "previous plays the long one again");
    check(waitFor([] { return audioPlayer.getState() == 1 && audioPlayer.getLength() > 0; }), "it plays");
    check(waitFor([&] { return slider->maximum() == audioPlayer.getLength(); }, testenv::kHangLimit),
          "the slider spans it");
    check(waitFor([] { return audioPlayer.getPosition() < 2000; }), "from its start");
    clickOn(slider, QPoint(slider->width() / 2, slider->height() / 2));
    const int length = audioPlayer.getLength();
    // Playing on from the middle for at most a second and a half.
    int at = -1;
    const bool middle = waitFor([&] {
        at = audioPlayer.getPosition();
        return at >= length / 2 - 300 && at <= length / 2 + 1500;
    }, testenv::kHangLimit);
    check(middle, "the slider seeks to the middle (" + std::to_string(at) + " of " + std::to_string(length) + ")");

    // A click elsewhere: the popup loses the focus and goes away.
    QPointer<TrayPopupWindow> watch(popup);
    clickOn(ctl(mw::选择夹_主切换), QPoint(300, 300));
    check(waitFor([&] { return watch.isNull(); }, testenv::kHangLimit), "a click outside the popup ends it");

    // Ctrl+M: the mini window in place of the main window.
    mainWindow->activateWindow();
    waitFor([] { return mainWindow->isActiveWindow(); }, 3s);
    audiofix::run({"xdotool", "key", "ctrl+m"});
    check(waitFor([] { return onScreen(miniWindow()) && !mainWindow->isVisible(); }),
          "Ctrl+M opens the mini window and hides the main one");
    if (failures) return endHelpers(), failures;
    MiniWindow* mini = miniWindow();
    auto* line = mini->control<kit::EditBox>(mini::编辑框EX1);
    // The marquee may have moved on already on a loaded machine: the line is
    // the title from some character on, and then loses one more.
    const std::string shown = line->text();
    const bool isTail = !shown.empty() && shown.size() <= longTitle.size() &&
                        longTitle.compare(longTitle.size() - shown.size(), shown.size(), shown) == 0;
    check(isTail && shown.size() > 24, "it shows the title: " + shown);
    const std::size_t from = longTitle.size() - shown.size();
    check(waitFor([&] { return line->text() == longTitle.substr(from + 1); }, testenv::kHangLimit),
          "the long line loses its first character");
    const bool scrolled =
        waitFor([&] { return line->text() == longTitle.substr(longTitle.size() - 24); }, testenv::kHangLimit);
    check(scrolled, "and scrolls down to its last 24 bytes: " + line->text());
    auto* miniSlider = mini->control<kit::Slider>(mini::滑块条EX1);
    check(miniSlider->maximum() == audioPlayer.getLength(), "its slider spans the song");
    const int miniBefore = miniSlider->value();
    check(waitFor([&] { return miniSlider->value() > miniBefore + 200; }, testenv::kHangLimit), "and follows it");
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        audiofix::run({"import", "-window", "root", (fs::path(dir) / "mini_window.png").string()});
    }
    const QRect miniRect = mini->geometry();
    clickOn(mini->control<QWidget>(mini::音乐控件_声音调节1));
    check(waitFor([] { return mainWindow->isVisible() && miniWindow() == nullptr; }),
          "its back button returns to the main window");
    check(readSetting("Window_Mini_left", "") == std::to_string(miniRect.x()) &&
              readSetting("Window_Mini_width", "") == std::to_string(miniRect.width()),
          "and keeps its place");

    // Minimised with the window's own —, the window comes back by every way
    // back, out of the minimised state and on top.
    const QRect minimiseButton(ctl(mw::控制钮_最小化)->mapToGlobal(QPoint(0, 0)), ctl(mw::控制钮_最小化)->size());
    const std::pair<std::string, std::function<void()>> waysBack[] = {
        {"a left click on the tray icon", [&] { clickAt(iconAt, 1); }},
        {"the tray popup's 显示主窗口",
         [&] {
             clickAt(iconAt, 3);
             if (waitFor([] { return onScreen(trayPopupWindow()); }))
                 clickOn(pc(tray::超级按钮EX1));
         }},
        {"kelvo started again",
         [&] {
             const pid_t again = testenv::startProgram({KELVO_BINARY});
             int status = 0;
             waitFor([&] { return again <= 0 || waitpid(again, &status, WNOHANG) == again; }, 30s);
         }},
        // The mini window takes the main window's place however it was left.
        {"the mini window's back button",
         [&] {
             openMiniWindow();
             if (waitFor([] { return onScreen(miniWindow()); }))
                 clickOn(miniWindow()->control<QWidget>(mini::音乐控件_声音调节1));
         }},
    };
    for (const auto& [way, goBack] : waysBack) {
        // A popup left open takes the next click to close itself.
        check(waitFor([] { return trayPopupWindow() == nullptr; }), way + ": no popup open");
        clickAt(minimiseButton.center());
        check(waitFor(minimisedOnScreen), way + ": the window's — minimises it");
        goBack();
        check(waitFor(backOnScreen), way + " brings it back from minimised");
        check(waitFor([] { return output("xdotool getactivewindow") == std::to_string(mainWindow->winId()) + "\n"; }),
              way + " makes it the active window");
    }

    // The desktop shown by the window manager (openbox's Super+D): it takes
    // every window off the screen and leaves their state Normal. The tray
    // icon, the popup's 显示主窗口 and a second start bring the window back
    // as after a minimise, and the desktop is no longer shown.
    for (const auto& [way, goBack] : waysBack) {
        if (way == "the mini window's back button") continue;
        // A way that failed left the desktop shown: the next starts without it.
        if (desktopShown()) audiofix::run({"xdotool", "key", "super+d"});
        check(waitFor([] { return trayPopupWindow() == nullptr && !desktopShown() && backOnScreen(); }),
              way + ": the window on the screen, no popup open");
        audiofix::run({"xdotool", "key", "super+d"});
        // Waited for until Kelvo has seen its window go, as a user's click
        // some time later finds it.
        check(waitFor([] {
                  return desktopShown() && !screenState(mainWindow->winId()).viewable &&
                         !mainWindow->windowHandle()->isExposed();
              }),
              way + ": Super+D shows the desktop and takes the window off the screen");
        goBack();
        check(waitFor(backOnScreen), way + " brings it back from the shown desktop");
        check(waitFor([] { return !desktopShown(); }), way + " ends the shown desktop");
    }

    // The close prompt: "minimise to the tray" hides the window; the tray
    // brings it back with the prompt still over it until its close button.
    QWidget* prompt = ctl(mw::遮罩_关闭提示);
    clickOn(ctl(mw::控制钮_退出));
    check(waitFor([&] { return prompt->isVisible(); }), "the close button asks");
    clickOn(ctl(mw::单选框_最小化));
    clickOn(ctl(mw::按钮_退出提示));
    check(waitFor(awayOnScreen), "确定 on 最小化到系统托盘 puts the window away");
    // A second start asks the running copy to come forward; a window the user
    // put away in the tray stays there.
    {
        auto forwardAsked = std::make_shared<int>(0);
        CommandPipeActions counting = defaultCommandPipeActions();
        counting.activateMainWindow = [forwardAsked, activate = counting.activateMainWindow] {
            ++*forwardAsked;
            activate();
        };
        setCommandPipeActions(counting);
        const pid_t again = testenv::startProgram({KELVO_BINARY});
        check(waitFor([&] { return *forwardAsked == 1; }, 30s), "kelvo started again asks the window forward");
        check(awayOnScreen(), "a window put away in the tray stays there");
        setCommandPipeActions(defaultCommandPipeActions());
        check(testenv::waitProgram(again), "and the second copy ends with 0");
    }
    clickAt(iconAt, 1);
    check(waitFor(backOnScreen), "the tray icon brings it back");
    check(prompt->isVisible(), "with the prompt as it was left");
    clickOn(ctl(mw::控制钮_关闭退出提示));
    check(waitFor([&] { return !prompt->isVisible(); }), "its close button puts the prompt away");

    // The play page, its comments, and the play page again: the bottom bar,
    // the window buttons and the login label stay over it.
    QWidget* page = ctl(mw::遮罩_播放页面);
    auto playPageOpen = [&] { return page->isVisible() && page->y() == 1; };
    clickOn(ctl(mw::按钮_歌曲图像));
    check(waitFor(playPageOpen), "the cover opens the play page");
    clickOn(ctl(mw::在线控件_评论));
    check(waitFor([&] { return !page->isVisible() && ctl<kit::Tab>(mw::选择夹_主切换)->page() == 5; }),
          "评论 closes it onto the comments page");
    clickOn(ctl(mw::按钮_歌曲图像));
    check(waitFor(playPageOpen), "the cover opens it again");
    for (const char* name : {mw::音乐控件_暂停, mw::控制钮_设置, mw::控制钮_最小化, mw::控制钮_最大化, mw::控制钮_退出,
                             mw::标签_登录状态}) {
        QWidget* control = ctl(name);
        QWidget* top = QApplication::widgetAt(control->mapToGlobal(control->rect().center()));
        check(top && top != page && !page->isAncestorOf(top), std::string(name) + " is over the play page");
    }
    clickOn(ctl(mw::按钮_关闭页面));
    check(waitFor([&] { return !page->isVisible(); }), "and closes");

    // The popup once more, for its picture.
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR")) {
        clickAt(iconAt, 3);
        if (waitFor([] { return onScreen(trayPopupWindow()); })) {
            waitFor([] { return false; }, 600ms);
            audiofix::run({"import", "-window", "root", (fs::path(dir) / "tray_popup.png").string()});
        }
    }
    endHelpers();
    return failures;
}

// ---- the test process -----------------------------------------------------

int runUnderXvfb(const fs::path& folder, std::string& log) {
    fs::path logFile = folder / "run.log";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // No session bus: the icon goes to the X notification area.
    std::vector<std::string> argv = testenv::onPrivateXServer({self}, "-screen 0 1280x800x24", false);
    // Its own process group: a run that hangs is ended with everything it started.
    return desktoprun::runWithLog({.argv = argv,
                                   .dropEnv = {"QT_QPA_PLATFORM=", "KELVO_TRAY_", "DBUS_SESSION_BUS_ADDRESS="},
                                   .addEnv = {"QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy", "KELVO_TRAY_RUN=1",
                                              "KELVO_TRAY_FOLDER=" + folder.string()},
                                   .logFile = logFile,
                                   .limit = 150s,
                                   .ownProcessGroup = true},
                                  log);
}

TEST(TrayDesktop, TrayIconPopupAndMiniWindowUnderAWindowManager) {
    fs::path folder = testenv::isolatedRoot() / "Music";
    ASSERT_TRUE(audiofix::makeTone(folder / (kLongStem + ".wav"), 6.0));
    ASSERT_TRUE(audiofix::makeTone(folder / (kShortStem + ".wav"), 6.0, 660));
    writeSetting("eula", "1.3");
    writeSetting("disableClosingPrompt", "假");
    std::string log;
    int rc = runUnderXvfb(folder, log);
    std::cout << log;
    EXPECT_EQ(rc, 0) << log;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("KELVO_TRAY_RUN")) {
        fs::path folder = std::getenv("KELVO_TRAY_FOLDER");
        int result = run(folder);
        std::fprintf(stderr, "%d failure(s)\n", result);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    }
    return desktoprun::runTests(argc, argv);
}
