#pragma once
// One QApplication for a kit test process (offscreen).

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

#include "tests/support/time_limit.h"

namespace kittest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kit_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                      : new QApplication(argc, argv);
    return *a;
}

// Runs events until the condition holds or the wait hangs.
inline bool pumpUntil(const std::function<bool()>& cond, int limitMs = testenv::kHangLimitMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace kittest
