#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/workers.h"
#include "tests/support/time_limit.h"

namespace {

using namespace std::chrono_literals;

class Workers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "workers_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { stopAndJoinAllWorkers(); }

    // Runs the window thread's queue until the condition holds or the wait hangs.
    static bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = testenv::kHangLimit) {
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    static QCoreApplication* app_;
};
QCoreApplication* Workers::app_ = nullptr;

TEST_F(Workers, EffectsRunOnTheWindowThread) {
    int value = 0;
    bool onWindow = false;
    auto h = startThread([&](const WorkerContext& ctx) {
        ctx.post([&] {
            value = 42;
            onWindow = onWindowThread();
        });
    });
    ASSERT_TRUE(pumpUntil([&] { return value == 42; }));
    EXPECT_TRUE(onWindow);
    EXPECT_TRUE(waitForWorker(h, testenv::kHangLimit));
}

TEST_F(Workers, StoppedWorkerWithQueuedEffectsChangesNothing) {
    int applied = 0;
    std::atomic<bool> queued{false};
    auto h = startThread([&](const WorkerContext& ctx) {
        for (int i = 0; i < 100; ++i) ctx.post([&] { ++applied; });
        queued = true;
        // Still running when it is stopped, however late that comes (a worker
        // that had ended is one killThread leaves alone); then it keeps going
        // after the stop request as a careless worker would.
        ctx.sleepFor(testenv::kHangLimit);
        for (int i = 0; i < 100; ++i) ctx.post([&] { ++applied; });
    });
    while (!queued) std::this_thread::sleep_for(1ms);
    killThread(h);  // on the window thread, before the queue ran
    EXPECT_TRUE(waitForWorker(h, testenv::kHangLimit));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}

TEST_F(Workers, StopWakesASleepingWorkerWithoutWaitingForIt) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> ended{false};
    // The woken worker cannot end until killThread has returned: a killThread
    // that waited for it would return only after the worker gave up waiting.
    auto killReturned = std::make_shared<std::promise<void>>();
    auto h = startThread([&, returned = killReturned->get_future().share()](const WorkerContext& ctx) {
        bool slept = ctx.sleepFor(testenv::kHangLimit);
        sawStop = !slept && ctx.stopRequested();
        returned.wait_for(testenv::kHangLimit);
        ended = true;
    });
    killThread(h);
    EXPECT_FALSE(ended) << "killThread waited for the worker";
    killReturned->set_value();
    EXPECT_TRUE(waitForWorker(h, testenv::kHangLimit));
    EXPECT_TRUE(sawStop);
}

// A worker blocked on a descriptor learns of its stop through the handler
// it set; one set after the stop runs at once.
TEST_F(Workers, StopHandlerWakesAWorkerBlockedOnADescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<bool> woke{false};
    auto h = startThread([&](const WorkerContext& ctx) {
        ctx.onStop([fd = fds[1]] { (void)!::write(fd, "x", 1); });
        pollfd p{fds[0], POLLIN, 0};
        woke = ::poll(&p, 1, 60000) == 1 && ctx.stopRequested();
    });
    killThread(h);
    EXPECT_TRUE(waitForWorker(h, testenv::kHangLimit));
    EXPECT_TRUE(woke);

    std::atomic<int> calls{0};
    auto late = startThread([&](const WorkerContext& ctx) {
        while (!ctx.stopRequested()) ctx.sleepFor(10ms);
        ctx.onStop([&] { ++calls; });
    });
    killThread(late);
    EXPECT_TRUE(waitForWorker(late, testenv::kHangLimit));
    EXPECT_EQ(calls.load(), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(Workers, SlotStopsThePreviousWorkerOfItsKind) {
    WorkerSlot slot;
    std::vector<int> shown;
    auto slowWorker = [&](int id, std::chrono::milliseconds delay) {
        return [&shown, id, delay](const WorkerContext& ctx) {
            ctx.sleepFor(delay);
            ctx.post([&shown, id] { shown.push_back(id); });
        };
    };
    // The first is still asleep when the second stops it, however busy the machine.
    auto first = slot.start(slowWorker(1, testenv::kHangLimit));
    auto second = slot.start(slowWorker(2, 10ms));
    EXPECT_EQ(slot.generation(), 2u);
    EXPECT_TRUE(workerStopped(first));
    ASSERT_TRUE(pumpUntil([&] { return workerFinished(first) && workerFinished(second); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, std::vector<int>{2});
}

TEST_F(Workers, RunOnWindowWaitsAndGivesUpWhenStopped) {
    std::atomic<int> result{0};
    auto h = startThread([&](const WorkerContext& ctx) {
        int v = 0;
        if (ctx.runOnWindow([&] { v = 7; })) result = v;
    });
    ASSERT_TRUE(pumpUntil([&] { return result.load() == 7; }));
    waitForWorker(h, testenv::kHangLimit);

    // A worker waiting on a window thread that never serves it is released by the stop.
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> asking{false};
    bool ran = false;
    auto waiting = startThread([&](const WorkerContext& ctx) {
        asking = true;
        gaveUp = !ctx.runOnWindow([&] { ran = true; });
    });
    while (!asking) std::this_thread::sleep_for(1ms);
    killThread(waiting);
    EXPECT_TRUE(waitForWorker(waiting, testenv::kHangLimit));
    EXPECT_TRUE(gaveUp);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(Workers, ExitJoinsEveryWorker) {
    std::atomic<int> ended{0};
    std::atomic<int> woken{0};
    for (int i = 0; i < 5; ++i)
        startThread([&](const WorkerContext& ctx) {
            if (!ctx.sleepFor(testenv::kHangLimit)) ++woken;
            ++ended;
        });
    stopAndJoinAllWorkers();
    EXPECT_EQ(ended.load(), 5);
    EXPECT_EQ(woken.load(), 5) << "the stop wakes them, rather than their sleep ending";
}

TEST_F(Workers, KillingAnEmptyHandleDoesNothing) { killThread(nullptr); }

// A worker whose last effects still wait in the queue when it is stopped: the
// window thread was busy while it ended (a song chosen while the previous
// one's worker had just finished). Stopped, it must change nothing.
TEST_F(Workers, AnEndedWorkerStoppedBeforeItsEffectsRanChangesNothing) {
    int applied = 0;
    auto h = startThread([&](const WorkerContext& ctx) {
        for (int i = 0; i < 100; ++i) ctx.post([&] { ++applied; });
    });
    ASSERT_TRUE(waitForWorker(h, testenv::kHangLimit));  // ended, its effects not yet run
    killThread(h);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(workerStopped(h));
}

TEST_F(Workers, ASlotStartDropsWhatItsEndedWorkerLeftQueued) {
    WorkerSlot slot;
    std::vector<int> shown;
    auto first = slot.start([&shown](const WorkerContext& ctx) { ctx.post([&shown] { shown.push_back(1); }); });
    ASSERT_TRUE(waitForWorker(first, testenv::kHangLimit));
    auto second = slot.start([&shown](const WorkerContext& ctx) { ctx.post([&shown] { shown.push_back(2); }); });
    ASSERT_TRUE(pumpUntil([&] { return workerFinished(second) && !shown.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, std::vector<int>{2});
}

}  // namespace
