// How live the window thread stays while the login window's phone login runs
// against a server that answers each request after 2 s: a 10 ms heartbeat
// timer runs on the window thread, and the largest gap between two of its
// ticks during the login is the figure (goal: under 50 ms), next to the
// login's whole time, the gap a request that simply blocked would leave, and
// the largest gap of the same heartbeat on an idle window thread for as long
// (the noise of the machine in the same run). The gaps over 25 ms are listed
// with the time they ended, from the click.
//
// Run: QT_QPA_PLATFORM=offscreen build/bench/online/login_heartbeat_bench

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "app/program/window_assembly.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kAnswerAfterMs = 2000;
constexpr int kHeartbeatMs = 10;

// Every request is answered after the delay: a login that succeeds, then the
// VIP query and the status check.
class SlowServer {
public:
    SlowServer() {
        server_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerAfterMs));
            if (req.path == "/login/status")
                res.set_content(R"({"data":{"account":{"id":1,"userName":"u"},"profile":{"nickname":"心跳"}}})",
                                "application/json");
            else
                res.set_content(R"({"code":200,"cookie":"MUSIC_U=bench","profile":{"nickname":"心跳"},)"
                                R"("data":{"redVipAnnualCount":1}})",
                                "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SlowServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Heartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 largestGapMs = 0;
    int ticks = 0;
    std::vector<std::pair<qint64, qint64>> longGaps;  // gap, end, in ms

    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kHeartbeatMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            if (last >= 0) largestGapMs = std::max(largestGapMs, now - last);
            if (last >= 0 && now - last > 25) longGaps.emplace_back(now - last, now);
            last = now;
            ++ticks;
        });
    }
    void start() {
        clock.start();
        last = -1;
        largestGapMs = 0;
        ticks = 0;
        longGaps.clear();
        timer.start();
    }
};

}  // namespace

int main(int argc, char** argv) {
    testenv::isolateUserEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SlowServer server;
    setenv("KELVO_SERVICE_BASE", server.base().c_str(), 1);
    mainWindow = createMainWindow();
    mainWindow->show();

    // Answers the welcome at once.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<kit::Form*>(w); f && f->objectName() == "MessageDialog" && f->isVisible())
                QTest::mouseClick(f->control<kit::Button>("按钮EX1"), Qt::LeftButton);
    });
    answer.start(20);

    Heartbeat beat;
    qint64 loginMs = 0;
    QTimer::singleShot(0, [&] {
        LoginWindow* w = currentLoginWindow();
        if (!w) return;
        w->control<kit::EditBox>(lw::编辑框_手机号)->setText("13800000001");
        w->control<kit::EditBox>(lw::编辑框_手机号1)->setText("secret");
        beat.start();
        QTest::mouseClick(w->control<kit::Button>(lw::按钮_云搜索1), Qt::LeftButton);
        loginMs = beat.clock.elapsed();
        beat.timer.stop();
    });
    openLoginWindow();
    const qint64 windowGap = beat.largestGapMs;
    const int windowTicks = beat.ticks;
    const auto loginGaps = beat.longGaps;

    // The same heartbeat with nothing else to do, for as long.
    beat.start();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < loginMs) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    beat.timer.stop();

    std::printf("phone login through the login window, server answering each request after %d ms:\n", kAnswerAfterMs);
    std::printf("  login (two requests and the welcome): %lld ms, %d heartbeats of %d ms\n",
                static_cast<long long>(loginMs), windowTicks, kHeartbeatMs);
    std::printf("  largest heartbeat gap on the window thread: %lld ms (goal < 50 ms)\n",
                static_cast<long long>(windowGap));
    for (const auto& [gap, end] : loginGaps)
        std::printf("    gap of %lld ms ending at %lld ms\n", static_cast<long long>(gap), static_cast<long long>(end));
    std::printf("  largest gap of the idle window thread over the same time: %lld ms\n",
                static_cast<long long>(beat.largestGapMs));
    std::printf("  a login request that simply blocked would stop the window for the whole %lld ms\n",
                static_cast<long long>(loginMs));
    stopAndJoinAllWorkers();
    std::fflush(nullptr);
    _exit(windowGap < 50 && loginMs >= 2 * kAnswerAfterMs ? 0 : 1);
}
