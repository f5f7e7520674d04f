#include "app/program/closing.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/theme.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/companions/extension_bridge.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/program/program.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "kit/check_box.h"
#include "kit/font.h"
#include "kit/panel.h"
#include "kit/tray_icon.h"
#include "playback/transport.h"

namespace {

template <class T>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

int signalPipe[2] = {-1, -1};
bool savePositionAtEnd = false;
QtMessageHandler previousMessageHandler = nullptr;

// Only the write is async-signal-safe; the window thread does the rest.
void onTerminationSignal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void buildClosePrompt(MainWindow* w) {
    auto* panel = make<kit::Panel>(w->frame(), mw::遮罩_关闭提示, 0, 0, 381, 209);
    panel->setFillColor(theme::kSurfaceRaised);
    panel->setBorderColor(theme::kBorder);
    panel->setCornerRadius(12);
    label(panel, mw::标签_关闭提示标题, QRect(10, 19, 360, 25), "退出Kelvo音乐吗？", 16, theme::kText, QFont::Bold)
        ->setAlignment(Qt::AlignCenter);
    const QString textColour = QStringLiteral("color: #ECEFF4;");
    // The two choices keep their 128 px: at 12 px with a narrow gap after the
    // mark, "彻底退出Kelvo音乐" fits whole (at 13 px it lost its last character).
    const QString choiceStyle = QStringLiteral("QRadioButton { color: #ECEFF4; spacing: 4px; }");
    auto* minimise = make<kit::RadioButton>(panel, mw::单选框_最小化, 126, 67, 128, 24);
    minimise->setCaption("最小化到系统托盘");
    minimise->setFont(kit::uiFont(12));
    minimise->setStyleSheet(choiceStyle);
    auto* quit = make<kit::RadioButton>(panel, mw::单选框_彻底退出, 126, 99, 128, 24);
    quit->setCaption("彻底退出Kelvo音乐");
    quit->setFont(kit::uiFont(12));
    quit->setStyleSheet(choiceStyle);
    textButton(panel, mw::按钮_退出提示, QRect(114, 138, 152, 32), "确定", true);
    auto* never = make<kit::CheckBox>(panel, mw::选择框_不再显示退出提示, 150, 182, 80, 16);
    never->setCaption("不再提醒");
    never->setStyleSheet(textColour);
    iconButton(panel, mw::控制钮_关闭退出提示, QRect(352, 7, 23, 23), icons::Glyph::Close, 12);
    panel->hide();
}

void connectClosingHandlers(MainWindow* w) {
    w->onCloseQuery = onMainWindowCloseQuery;
    w->control<kit::Button>(mw::控制钮_退出)->onClick = onExitButtonClicked;
    w->control<kit::Button>(mw::按钮_退出提示)->onClick = onClosePromptConfirmed;
    w->control<kit::Button>(mw::控制钮_关闭退出提示)->onClick = hideClosePrompt;
}

void hideMainWindowToTray() {
    // Hidden only while a notification area holds our icon: it is the way
    // back. Without one the window is minimised instead.
    kit::TrayIcon* tray = mainWindow->trayIcon();
    if (tray && tray->shown() && QSystemTrayIcon::isSystemTrayAvailable())
        mainWindow->hide();
    else
        mainWindow->showMinimized();
}

namespace {
// Every end keeps the play position for the next start's restore.
void savePlayPositionAtEnd() {
    if (mainWindow && savePositionAtEnd) saveLastPlayPosition();
}
}  // namespace

void quitKelvo() {
    savePlayPositionAtEnd();
    closeDesktopLyricsAtEnd();
    sendCloseToExtension();
    endProgram(0);
}

void keepPlayPositionAtEnd() { savePositionAtEnd = true; }

bool onMainWindowCloseQuery() {
    if (!mainWindow) return true;
    if (readSetting("disableClosingPrompt", "假") == "真") {
        if (readSetting("ClosingPromptPreferences", "Min") == "Close") quitKelvo();
        hideMainWindowToTray();
        return false;
    }
    auto* panel = ctl<QWidget>(mw::遮罩_关闭提示);
    panel->show();
    panel->raise();
    panel->move(static_cast<int>(mainWindow->width() / 2.0 - panel->width() / 2.0),
                static_cast<int>(mainWindow->height() / 2.0 - panel->height() / 2.0));
    const bool close = readSetting("ClosingPromptPreferences", "Min") == "Close";
    ctl<kit::RadioButton>(mw::单选框_彻底退出)->setChecked(close);
    ctl<kit::RadioButton>(mw::单选框_最小化)->setChecked(!close);
    // Asked at all means the stored choice is to ask: the box must not show
    // a "never again" that the settings page has since taken back.
    ctl<kit::CheckBox>(mw::选择框_不再显示退出提示)->setChecked(false);
    return false;
}

void onExitButtonClicked() {
    saveLastPlayPosition();
    onMainWindowCloseQuery();
}

void onClosePromptConfirmed() {
    writeSetting("disableClosingPrompt", ctl<kit::CheckBox>(mw::选择框_不再显示退出提示)->isChecked() ? "真" : "假",
                 WriteOrigin::User);
    if (ctl<kit::RadioButton>(mw::单选框_最小化)->isChecked()) {
        writeSetting("ClosingPromptPreferences", "Min", WriteOrigin::User);
        hideMainWindowToTray();
        return;
    }
    writeSetting("ClosingPromptPreferences", "Close", WriteOrigin::User);
    if (kit::TrayIcon* tray = mainWindow->trayIcon()) tray->hide();
    quitKelvo();
}

void hideClosePrompt() { ctl<QWidget>(mw::遮罩_关闭提示)->hide(); }

void installTerminationSignals() {
    if (signalPipe[0] >= 0) return;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        while (read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        quitKelvo();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void endOnLostDisplay() {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true) || !onWindowThread()) {
        std::fflush(nullptr);
        _exit(1);
    }
    savePlayPositionAtEnd();
    sendCloseToExtension();
    endProgram(1);
}

namespace {

// Qt says so just before it calls exit(1); ending here keeps Qt from running
// anything else on the dead connection.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousMessageHandler) previousMessageHandler(type, context, text);
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) && onWindowThread())
        endOnLostDisplay();
}

// The program ends only through endProgram, which never calls exit(); an
// exit() from elsewhere (a library giving up) ends here before any static
// object is destroyed, since this handler was registered after them.
void onUnexpectedExit() { endOnLostDisplay(); }

}  // namespace

void installLostDisplayGuard() {
    previousMessageHandler = qInstallMessageHandler(onQtMessage);
    std::atexit(onUnexpectedExit);
}
