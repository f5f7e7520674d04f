/*
 * Tests the download helpers: SpeedMeter's mean over its recent samples, CriticalSectionLock's
 * re-entrance, and TimerThread's start, stop, suspend and resume. TimerThread.start takes the tick
 * callback, the interval, the first delay, a parameter passed to each tick and a flag; with the
 * flag false, ticks run detached and may overlap, and stop joins them. stop returns 0 once the
 * timer has stopped, kNotRunning when nothing runs, and kWaitTimeout when a tick outlasts the wait
 * it was given. Waits poll a condition under the shared hang limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "online/download_lock.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;

namespace {
// Polls until the condition holds; false when it did not within the limit.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = testenv::kHangLimit) {
    // Sleeps 2 ms between checks; returns false once the deadline has passed with the condition
    // still false.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
}  // namespace

TEST(SpeedMeter, MeanCoversTheLastSixtySamples) {
    SpeedMeter empty;
    // An empty meter reports 0 rather than dividing by zero.
    EXPECT_EQ(empty.average(), 0.0f);

    SpeedMeter two;
    two.addSample(1.0f);
    two.addSample(2.0f);
    EXPECT_FLOAT_EQ(two.average(), 1.5f);

    SpeedMeter full;
    for (int i = 1; i <= 61; ++i) full.addSample(static_cast<float>(i));
    EXPECT_EQ(full.count(), 60);
    // Sample 1 drops out: the mean of 2..61 is (2 + 61) / 2 = 31.5.
    EXPECT_FLOAT_EQ(full.average(), 31.5f);  // samples 2..61
}

TEST(CriticalSectionLock, ReentrantForItsOwnerExclusiveForOthers) {
    CriticalSectionLock lock;
    lock.enter();
    // The owner may enter again, so two leaves are needed before another thread gets in.
    EXPECT_TRUE(lock.tryEnter());
    bool otherGotIt = true;
    // Another thread's tryEnter fails while the lock is held.
    std::thread([&] { otherGotIt = lock.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    lock.leave();
    lock.leave();
    std::thread([&] {
        otherGotIt = lock.tryEnter();
        // The other thread leaves what it entered, so the lock ends free.
        if (otherGotIt) lock.leave();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(TimerThread, StopDuringTheFirstDelayMeansNoTick) {
    TimerThread timer;
    std::atomic<int> ticks{0};
    // A first delay of ten minutes: a stop that waited for it is told from a
    // prompt one on any machine.
    ASSERT_NE(timer.start([&](std::int32_t) { ++ticks; }, 495, 600000, 2, false), 0u);
    // 100 ms puts the timer well inside its first delay before the stop.
    std::this_thread::sleep_for(100ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(timer.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit);
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_FALSE(timer.running());
}

TEST(TimerThread, TicksAtTheIntervalWithTheParameter) {
    TimerThread timer;
    std::atomic<int> ticks{0};
    std::atomic<int> param{0};
    const auto start = std::chrono::steady_clock::now();
    timer.start([&](std::int32_t p) { param = p; ++ticks; }, 50, 20, 7, true);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(timer.stop(), 0);
    const int seen = ticks.load();
    // Never faster than the interval: one tick after the first delay, then
    // one per 50 ms at most (a busy machine only brings them later).
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // At most one tick after the first delay plus one per 50 ms, with one spare: after 130 ms that
    // is 1 + 2 + 1 = 4.
    EXPECT_LE(seen, 1 + (ran.count() - 20) / 50 + 1) << ran.count() << " ms";
    EXPECT_EQ(param.load(), 7);
    // 120 ms is more than two intervals, time enough for a stray tick to show.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(ticks.load(), seen) << "no tick after stop";
}

TEST(TimerThread, StartOnARunningTimerKeepsItAndStopCodes) {
    TimerThread timer;
    EXPECT_EQ(timer.stop(), TimerThread::kNotRunning);
    std::atomic<int> first{0}, second{0};
    auto id = timer.start([&](std::int32_t) { ++first; }, 20, 0, 0, true);
    // A start on a running timer returns the same id and keeps the first callback, so second never
    // counts.
    EXPECT_EQ(timer.start([&](std::int32_t) { ++second; }, 1, 0, 0, true), id);
    EXPECT_TRUE(waitUntil([&] { return first > 0; }));
    EXPECT_EQ(timer.stop(1000, true), 0);
    EXPECT_GT(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
    // A tick that runs longer than the time-out makes the wait give up: it
    // runs on until the give-up has been seen.
    TimerThread slow;
    std::atomic<bool> ticking{false};
    std::atomic<bool> release{false};
    slow.start([&](std::int32_t) {
        ticking = true;
        waitUntil([&] { return release.load(); });
    }, 10, 0, 0, true);
    ASSERT_TRUE(waitUntil([&] { return ticking.load(); }));
    // The tick is blocked past the 50 ms wait, so stop reports kWaitTimeout.
    EXPECT_EQ(slow.stop(50), TimerThread::kWaitTimeout);
    release = true;
    // Once the tick is released, a second stop with a long wait succeeds, so the timer can still
    // be stopped after a timeout.
    EXPECT_EQ(slow.stop(static_cast<int>(std::chrono::milliseconds(testenv::kHangLimit).count())), 0);
}

TEST(TimerThread, DetachedTicksOverlapAndAreJoinedByStop) {
    TimerThread timer;
    std::atomic<int> active{0}, maxActive{0}, finished{0};
    timer.start(
        [&](std::int32_t) {
            int now = ++active;
            int m = maxActive.load();
            // Raises maxActive to now unless it is already higher; a failed compare_exchange_weak
            // reloads m and the loop tries again.
            while (now > m && !maxActive.compare_exchange_weak(m, now)) {
            }
            // Sleeping 120 ms against a 20 ms interval forces ticks to overlap.
            std::this_thread::sleep_for(120ms);
            --active;
            ++finished;
        },
        20, 0, 0, false);
    EXPECT_TRUE(waitUntil([&] { return maxActive >= 2; }));
    EXPECT_EQ(timer.stop(), 0);
    EXPECT_GE(maxActive.load(), 2);
    // active back at zero right after stop shows it waited for every tick thread.
    EXPECT_EQ(active.load(), 0) << "stop joined every tick thread";
}

TEST(TimerThread, SuspendHoldsTicksAndResumeLetsThemGo) {
    TimerThread timer;
    std::atomic<int> ticks{0};
    timer.start([&](std::int32_t) { ++ticks; }, 20, 0, 0, true);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 2; }));
    // suspend is true only for a running timer not already suspended, so the second call gives
    // false.
    EXPECT_TRUE(timer.suspend());
    EXPECT_FALSE(timer.suspend());
    // A tick already under way may still land.
    std::this_thread::sleep_for(200ms);
    int held = ticks.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), held);
    EXPECT_TRUE(timer.resume());
    EXPECT_FALSE(timer.resume());
    EXPECT_TRUE(timer.suspend()) << "a second suspend after resume suspends again";
    EXPECT_TRUE(timer.resume());
    EXPECT_TRUE(waitUntil([&] { return ticks > held; }));
    EXPECT_EQ(timer.stop(), 0);
}
