#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string_view>

class QIcon;
class QSystemTrayIcon;

namespace kit {

// The notification-area icon. Its event reports the kind of click:
// 1 left click, 2 double click, 3 right click (or the context-menu key).
// Where the desktop has no notification area yet, the icon appears when one starts.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum Event { LeftClick = 1, DoubleClick = 2, RightClick = 3 };

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    void setIcon(const QIcon& icon);
    void setTip(std::string_view tip);
    std::string tip() const;
    void show();
    void hide();
    bool shown() const;

    std::function<void(int kind)> onEvent;

private:
    QSystemTrayIcon* tray_;
};

}  // namespace kit
