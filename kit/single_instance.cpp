/*
 * Keeps one running copy per id through the platform instance lock; a later copy runs the caller's
 * callback, may show a message box, and ends with code 0. Also hashes ids to MD5 hex and brings
 * this program's window forward, asking X11 when the window manager has taken it off the screen.
 */
#include "kit/single_instance.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

#include "platform/instance_lock.h"
#include "platform/x11_window.h"

std::string hashTextHex(const Bytes& bytes, bool upperCase, bool sixteenDigits) {
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
        QCryptographicHash::Md5);
    std::string hex = digest.toHex().toStdString();
    if (upperCase)
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // substr(8, 16) keeps the middle 16 of the 32 digits, dropping 8 at each end.
    return sixteenDigits ? hex.substr(8, 16) : hex;
}

std::string fallbackInstanceId() {
    std::string gbk = utf8ToGbk("你懒得输入，我就写死，略略");
    return hashTextHex(Bytes(gbk.begin(), gbk.end()));
}

void ensureSingleInstance(std::string id, const SingleInstanceOptions& options) {
    // An empty id hashes a fixed text converted to GBK, so every copy started without an id
    // contends for the same lock.
    if (id.empty()) id = fallbackInstanceId();
    InstanceLockResult lock = acquireInstanceLock(id);
    if (lock.state == InstanceLockState::Acquired) return;
    // When no lock can be taken at all, the copy starts anyway and only warns on stderr.
    if (lock.state == InstanceLockState::Unavailable) {
        std::fprintf(stderr, "kelvo: running without the single-instance lock: %s\n", lock.error.c_str());
        return;
    }
    if (options.callback) options.callback();
    if (options.showMessage) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8("友情提醒:"), QString::fromStdString(options.message));
        box.exec();
    }
    if (options.endProgram) options.endProgram(0);
    // Reached without endProgram or if it returns: output streams are flushed by hand because
    // _exit skips the normal exit cleanup.
    std::fflush(nullptr);
    _exit(0);
}

bool isWindowIconic(const QWidget* window) { return window && window->isMinimized(); }

void restoreIconicWindow(QWidget* window) {
    if (!window || !window->isVisible() || !window->isMinimized()) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void activateWindow(QWidget* window) {
    if (!window || !window->isVisible()) return;
    window->raise();
    window->activateWindow();
    // Shown, yet off the screen: the window manager took it away (the desktop
    // shown), and Qt waits for a map that only the window manager can make.
    // A window hidden to the tray is not shown and never gets here.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        requestX11ActivationWhenOffScreen(x11->connection(), static_cast<std::uint32_t>(window->winId()));
}
