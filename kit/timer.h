#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace kit {

// A timer whose interval 0 (or less) means stopped. Setting the interval it
// already has changes nothing, so a running timer is not restarted by it.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    void setInterval(int ms);
    int interval() const { return intervalMs_; }
    bool running() const;

    std::function<void()> onTick;

private:
    QTimer* timer_;
    int intervalMs_ = 0;
};

}  // namespace kit
