// Dragging a form under a real window manager (openbox on Xvfb), with the
// pointer driven by xdotool: a quick click whose release reaches the server
// before the program has seen the press, and a wheel notch, must leave the
// window where it is; a held drag moves it by the pointer's way.
//
// The test process makes no application: the run is this program started
// again on an X server of its own with KELVO_DRAG_X11_RUN set.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/form.h"
#include "kit/panel.h"
#include "tests/kit/kit_test_app.h"
#include "tests/support/time_limit.h"
#include "tests/support/x_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts a program with the given arguments; its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            const char* logFile = nullptr) {
    std::vector<std::string> env;
    auto overridden = [&](const std::string& kv) {
        for (const auto& extra : extraEnv)
            if (kv.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    for (const auto& kv : extraEnv) env.push_back(kv);
    std::vector<char*> args, envp;
    for (auto& a : const_cast<std::vector<std::string>&>(argv)) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (logFile) {
        posix_spawn_file_actions_addopen(&actions, 1, logFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a child up to the limit; its exit code, or -1 (killed on time-out).
int finish(pid_t pid, std::chrono::milliseconds limit) {
    if (pid < 0) return -1;
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return finish(spawn(argv), 10s);
}

// ---- inside the run -------------------------------------------------------

// What the application saw of the pointer.
class PointerWatch : public QObject {
public:
    int releases = 0;
    QPoint lastMove{-1, -1};

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) ++releases;
        if (e->type() == QEvent::MouseMove) lastMove = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        return false;
    }
};

int failures = 0;
void check(bool ok, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::string text(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// Moves the pointer in steps over the window's passive strip; each step waits
// until the application saw the pointer there or the window moved. Gives the
// number of steps the application saw: a pointer grabbed by the window
// manager reaches it no more.
int walkPointer(kit::Form& form, PointerWatch& watch, QPoint from, QPoint step, int count) {
    int seen = 0;
    for (int i = 1; i <= count; ++i) {
        const QPoint before = form.pos();
        const QPoint target = from + step * i;
        xdotool({"mousemove", std::to_string(target.x()), std::to_string(target.y())});
        kittest::pumpUntil([&] { return watch.lastMove == target || form.pos() != before; }, 2000);
        if (watch.lastMove == target) ++seen;
    }
    return seen;
}

int runInside(int argc, char** argv) {
    // The window manager first; it is ready once it publishes its desktops.
    pid_t wm = spawn({"openbox", "--sm-disable"});
    bool wmReady = false;
    for (int i = 0; i < 500 && !wmReady; ++i) {
        wmReady = xdotool({"get_num_desktops"}) == 0;
        if (!wmReady) std::this_thread::sleep_for(20ms);
    }
    check(wmReady, "openbox runs");
    if (!wmReady) return 1;

    QApplication app(argc, argv);
    kit::Form form("拖动", "窗口EX1", 400, 300);
    auto* strip = new kit::Panel(form.frame());
    strip->setGeometry(0, 0, 400, 60);
    form.move(100, 100);
    form.load();
    PointerWatch watch;
    app.installEventFilter(&watch);
    check(QTest::qWaitForWindowExposed(&form, 10000), "the form is shown");
    form.activateWindow();
    check(kittest::pumpUntil([&] { return form.isActiveWindow(); }, testenv::kHangLimitMs), "the form is active");
    // The window manager places the window before it maps and focuses it, so
    // its place is known once it is active.
    QPoint start = form.pos();
    const QPoint onStrip = form.mapToGlobal(QPoint(60, 30));

    // 1. A quick click: press and release are both queued before the
    //    program reads the press.
    xdotool({"mousemove", std::to_string(onStrip.x()), std::to_string(onStrip.y()), "mousedown", "1", "mouseup", "1"});
    check(kittest::pumpUntil([&] { return watch.releases > 0; }, testenv::kHangLimitMs),
          "the release reached the program");
    check(walkPointer(form, watch, onStrip, QPoint(12, 8), 8) == 8, "after a quick click the program sees the pointer");
    check(form.pos() == start, "after a quick click the window stays at " + text(start) + " (it is at " +
                                   text(form.pos()) + ")");

    // 2. A wheel notch over the strip, then the pointer moves on.
    xdotool({"mousemove", std::to_string(onStrip.x()), std::to_string(onStrip.y()), "click", "5"});
    start = form.pos();
    check(walkPointer(form, watch, onStrip, QPoint(-10, 6), 6) == 6, "after a wheel notch the program sees the pointer");
    check(form.pos() == start, "after a wheel notch the window stays at " + text(start) + " (it is at " +
                                   text(form.pos()) + ")");

    // 3. A held drag moves the window by the pointer's way and ends with the release.
    start = form.pos();
    const QPoint grip = form.mapToGlobal(QPoint(60, 30));
    xdotool({"mousemove", std::to_string(grip.x()), std::to_string(grip.y()), "mousedown", "1"});
    walkPointer(form, watch, grip, QPoint(10, 5), 6);
    const int releases = watch.releases;
    xdotool({"mouseup", "1"});
    check(kittest::pumpUntil([&] { return watch.releases > releases || form.pos() == start + QPoint(60, 30); },
                             testenv::kHangLimitMs),
          "the drag's release is seen");
    const bool moved = kittest::pumpUntil([&] { return form.pos() == start + QPoint(60, 30); }, testenv::kHangLimitMs);
    check(moved, "a held drag moves the window by 60,30 (it moved by " + text(form.pos() - start) + ")");
    const QPoint dropped = form.pos();
    check(walkPointer(form, watch, grip + QPoint(60, 30), QPoint(8, 8), 5) == 5,
          "after the release the program sees the pointer");
    check(form.pos() == dropped, "after the release the window stays at " + text(dropped));

    kill(wm, SIGTERM);
    finish(wm, 5s);
    return failures == 0 ? 0 : 1;
}

}  // namespace

TEST(FormDragX11, QuickClicksAndWheelNeverGlueTheWindowToThePointer) {
    namespace fs = std::filesystem;
    fs::path log = fs::temp_directory_path() / ("kelvo-drag-x11-" + std::to_string(getpid()) + ".log");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    int rc = finish(spawn(testenv::onPrivateXServer({self}, "-screen 0 1024x768x24"),
                          {"KELVO_DRAG_X11_RUN=1", "QT_QPA_PLATFORM=xcb"}, log.c_str()),
                    120s);
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    fs::remove(log);
    EXPECT_EQ(rc, 0) << out.str();
}

int main(int argc, char** argv) {
    if (std::getenv("KELVO_DRAG_X11_RUN")) return runInside(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
