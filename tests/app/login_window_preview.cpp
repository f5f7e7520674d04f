// Photographs the login window on each of its pages, and the main window's
// login label after a login, as the X server shows them. Runs under Xvfb
// against kelvo-api-server's demo catalogue in this process, in a private
// user folder. Argument: the folder for the PNGs.

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "app/program/window_assembly.h"
#include "kit/button.h"
#include "kit/font.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "online/login.h"
#include "server/api_server.h"
#include "tests/support/test_env.h"

namespace {

// Folder the PNGs go into, set from the first argument.
std::filesystem::path outDir;
// Counts unsaved shots, a missing login window and a refused login; a nonzero count makes the exit
// code 1.
int failures = 0;

// Pumps events in slices of at most 10 ms until `ms` milliseconds pass, so pending paints land
// before a grab.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Grabs the frame geometry from window 0, the whole screen, so the saved picture includes the
// frame the X server draws; a failed grab or save counts a failure.
void shoot(QWidget* w, const char* file) {
    settle(400);
    const QRect r = w->frameGeometry();
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const std::string path = (outDir / file).string();
    if (shot.isNull() || !shot.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "login screenshots: could not save %s\n", path.c_str());
        ++failures;
        return;
    }
    std::printf("screenshots: %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Without an output folder the run ends with 2.
    if (argc < 2) return 2;
    outDir = argv[1];
    std::filesystem::create_directories(outDir);
    testenv::isolateUserEnvironment();
    QApplication app(argc, argv);
    QApplication::setFont(kit::uiFont(13));
    // Closing the login window does not end the loop; only QApplication::exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error;
    std::optional<Catalogue> catalogue = Catalogue::load(KELVO_DEMO_CATALOGUE_DIR, &error);
    if (!catalogue) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    // Port 0 lets the system choose a free port, which baseAddress then reports.
    auto server = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0}, &error);
    if (!server) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    server->start();
    setenv("KELVO_SERVICE_BASE", server->baseAddress().c_str(), 1);
    apiBaseUrl = server->baseAddress();

    mainWindow = createMainWindow();
    mainWindow->move(197, 94);
    mainWindow->show();
    // The 300 ms delay lets the main window show first. The inner timer is queued before
    // openLoginWindow, so it fires once that call pumps events with the window open; closing the
    // window lets the phone login go on.
    QTimer::singleShot(300, [] {
        QTimer::singleShot(0, [] {
            LoginWindow* w = currentLoginWindow();
            if (!w) return (void)++failures;
            shoot(w, "login_phone.png");
            QTest::mouseClick(w->control<kit::Button>(lw::扫码登录), Qt::LeftButton);
            shoot(w, "login_qr.png");
            QTest::mouseClick(w->control<kit::Button>(lw::按钮_云搜索3), Qt::LeftButton);
            QTest::mouseClick(w->control<kit::Button>(lw::按钮_云搜索5), Qt::LeftButton);
            shoot(w, "login_api.png");
            w->pages()->setPage(LoginWindow::PhonePage);
            QTest::mouseClick(w->control<kit::Button>(lw::邮箱登录), Qt::LeftButton);
            shoot(w, "login_email.png");
            w->close();
        });
        openLoginWindow();
        // Logs in by library call, not through the window.
        if (!loginWithPhone(apiBaseUrl, "13800000001", "kelvo-demo-1").ok) ++failures;
        refreshLoginStatus();
        QElapsedTimer t;
        t.start();
        // Waits up to 20 s for the nickname; on timeout the label is photographed anyway.
        while (mainWindow->control<kit::Label>(mw::标签_登录状态)->text() != "晴川" && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        shoot(mainWindow, "login_label.png");
        QApplication::exit(failures == 0 ? 0 : 1);
    });
    const int rc = QApplication::exec();
    std::error_code ignored;
    std::filesystem::remove_all(testenv::isolatedRoot(), ignored);
    std::fflush(nullptr);
    // _exit runs no destructors or atexit handlers, hence the flush before it.
    _exit(rc);
}
