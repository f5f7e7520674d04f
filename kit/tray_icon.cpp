#include "kit/tray_icon.h"

#include <QSystemTrayIcon>

namespace kit {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), tray_(new QSystemTrayIcon(this)) {
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        int kind = why == QSystemTrayIcon::Trigger       ? LeftClick
                   : why == QSystemTrayIcon::Context     ? RightClick
                   : why == QSystemTrayIcon::DoubleClick ? DoubleClick
                                                         : 0;
        if (kind && onEvent) onEvent(kind);
    });
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setIcon(const QIcon& icon) { tray_->setIcon(icon); }
void TrayIcon::setTip(std::string_view tip) {
    tray_->setToolTip(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())));
}
std::string TrayIcon::tip() const { return tray_->toolTip().toStdString(); }

void TrayIcon::show() {
    // Shown even before a notification area exists: Qt then watches for one
    // and puts the icon in when it comes (a panel started after Kelvo).
    tray_->show();
}
void TrayIcon::hide() { tray_->hide(); }
bool TrayIcon::shown() const { return tray_->isVisible(); }

}  // namespace kit
