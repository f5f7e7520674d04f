// How live the window thread stays while the update window is closed in the
// middle of a stalled installer download (the host sends a byte every
// 300 ms): × and Escape, ROUNDS times each. A 5 ms heartbeat timer runs on
// the window thread; the figure is the largest gap between two of its ticks
// from the close until the window is gone (goal: under 500 ms; a close that
// waited for the download to notice its stop would hold the window for up to
// a second), beside the largest gap over the whole run and that of an idle
// window thread for as long (the noise of the machine in the same run).
//
// Run: QT_QPA_PLATFORM=offscreen build/bench/online/update_close_bench [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/common/globals.h"
#include "app/settings/update_window.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "online/update_installer.h"
#include "tests/online/raw_peer.h"
#include "tests/online/update_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 kGoalMs = 500;

struct Heartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 largestGapMs = 0;

    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void tick() {
        const qint64 now = clock.elapsed();
        if (last >= 0) largestGapMs = std::max(largestGapMs, now - last);
        last = now;
    }
    void start() {
        clock.start();
        last = 0;
        largestGapMs = 0;
        timer.start();
    }
    qint64 stop() {
        tick();
        timer.stop();
        return largestGapMs;
    }
};

std::string label(const char* name) { return currentUpdateWindow()->control<kit::Label>(name)->text(); }

struct Round {
    qint64 closeGapMs = -1;  // from the close until the window is gone
    qint64 runGapMs = -1;
    qint64 runMs = 0;
};

// One check against a host that trickles the installer, closed by `close`
// once the download runs.
Round closeOnce(const std::function<void()>& close) {
    testpeer::RawPeer host([](const testpeer::Exchange& e) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n";
        if (e.head.rfind("HEAD", 0) == 0) {
            e.send(head);
            return;
        }
        if (!e.send(head + "k")) return;
        while (e.pause(300ms) && e.send("k")) {
        }
    });
    updatetest::UpdateServer server(
        updatetest::manifestOf(R"("version": "2.6.0.0", "download": ")" + host.url("/files/Up.exe") + "\""), "x",
        std::nullopt);
    Round round;
    Heartbeat whole, closing;
    enum { Opening, Downloading, Closing, Gone } stage = Opening;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        kit::Form* w = currentUpdateWindow();
        if (stage == Opening && w && label("标签EX5") == "安装包大小:1000000") {
            w->control<kit::Button>("超级按钮EX1")->onClick();
            stage = Downloading;
        } else if (stage == Downloading && w && w->control<kit::Tab>("选择夹EX1")->page() == 1 &&
                   label("标签EX3") != "正在开始") {
            closing.start();
            close();
            stage = Closing;
        } else if (stage == Closing && !w) {
            round.closeGapMs = closing.stop();
            stage = Gone;
        }
    });
    whole.start();
    driver.start();
    WorkerHandle check = startUpdateCheck(nullptr, nullptr, server.manifestUrl(), true);
    QElapsedTimer limit;
    limit.start();
    while ((stage != Gone || !workerFinished(check) || runningDownloadTasks() != 0) && limit.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    driver.stop();
    round.runGapMs = whole.stop();
    round.runMs = whole.clock.elapsed();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    testenv::isolateUserEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    appInfo = {"Kelvo音乐", "2.5.4.1", "Kel_Music", ""};
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    struct Way {
        const char* name;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"×", [] { currentUpdateWindow()->close(); }},
        {"Escape",
         [] {
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus && focus->window() == currentUpdateWindow() ? focus : currentUpdateWindow(),
                             Qt::Key_Escape);
         }},
    };
    std::printf("closing the update window during a stalled installer download, %d rounds each:\n", rounds);
    qint64 worst = 0;
    bool allClosed = true;
    qint64 runMs = 0;
    for (const Way& way : ways) {
        std::vector<qint64> gaps;
        qint64 runGap = 0;
        for (int i = 0; i < rounds; ++i) {
            const Round r = closeOnce(way.close);
            allClosed = allClosed && r.closeGapMs >= 0;
            gaps.push_back(r.closeGapMs);
            runGap = std::max(runGap, r.runGapMs);
            runMs += r.runMs;
        }
        std::sort(gaps.begin(), gaps.end());
        worst = std::max(worst, gaps.back());
        std::printf("  %-6s largest gap from the close to the window's end: median %lld ms, worst %lld ms"
                    " (goal < %lld ms); over the whole run %lld ms\n",
                    way.name, static_cast<long long>(gaps[gaps.size() / 2]), static_cast<long long>(gaps.back()),
                    static_cast<long long>(kGoalMs), static_cast<long long>(runGap));
    }

    // The same heartbeat with nothing else to do, for as long.
    Heartbeat idle;
    idle.start();
    while (idle.clock.elapsed() < runMs) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("  largest gap of the idle window thread over the same %lld ms: %lld ms\n",
                static_cast<long long>(runMs), static_cast<long long>(idle.stop()));
    if (!allClosed) std::printf("  a round did not end with the window gone\n");
    stopAndJoinAllWorkers();
    std::fflush(nullptr);
    _exit(allClosed && worst < kGoalMs ? 0 : 1);
}
