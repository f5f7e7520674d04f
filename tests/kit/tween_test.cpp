/*
 * Drives kit::createTween through a real event loop and checks the callbacks it makes. A spec
 * holds per-index start and end values, a curve, a tick interval, a step in thousandths of
 * progress, a param and a callback; on each tick the callback receives a tick start, then one
 * value event per index, then a tick end, until progress reaches 1000. With wait set, createTween
 * returns only after the tween has ended, and the other tweens and timers keep running meanwhile;
 * without it, the caller pumps events until tweenRunning turns false. The file also checks
 * tweenValue's curve arithmetic, rejected specs and kit::Timer's interval rules.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <vector>

#include "kit/timer.h"
#include "kit/tween.h"
#include "tests/kit/kit_test_app.h"

namespace {

// Holds the callback's arguments after the task id, in call order.
struct Recorded {
    int event, index, value, progress, param;
};

// Runs one tween to its end and records every callback.
std::vector<Recorded> runTween(int start, int end, int intervalMs, int step, bool wait, int curve = kit::CurveCircularOut) {
    kittest::app();
    std::vector<Recorded> got;
    kit::TweenSpec s;
    s.curve = curve;
    s.starts = {start};
    s.ends = {end};
    s.intervalMs = intervalMs;
    s.step = step;
    // 7 is only a marker, checked to come back unchanged in each value event.
    s.param = 7;
    s.wait = wait;
    // got is captured by reference and filled only while this function waits inside createTween or
    // pumps below.
    s.callback = [&](int, int ev, int idx, int v, int pr, int param) { got.push_back({ev, idx, v, pr, param}); };
    int id = kit::createTween(s);
    // A started tween gets an id above zero; 0 marks a rejected spec.
    EXPECT_GT(id, 0);
    // A waiting tween has made every callback inside createTween; otherwise the events are pumped
    // here until the tween stops.
    if (!wait) {
        EXPECT_TRUE(kittest::pumpUntil([&] { return !kit::tweenRunning(id); }));
    }
    return got;
}

std::vector<int> valuesOf(const std::vector<Recorded>& r) {
    std::vector<int> v;
    for (const auto& e : r)
        if (e.event == kit::TweenValue) v.push_back(e.value);
    return v;
}

// The tween uses of the program: ticks = ceil(1000 / step), the last value is exactly the end.
struct TickCase {
    const char* use;
    int start, end, interval, step;
    size_t ticks;
};

// gtest calls PrintTo to show a parameter in failure output; the use text is shorter than a field
// dump.
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.use; }

class TweenTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(TweenTicks, TickCountAndExactEnd) {
    const auto& c = GetParam();
    auto rec = runTween(c.start, c.end, c.interval, c.step, true);
    auto values = valuesOf(rec);
    // The count follows ceil(1000 / step): the lyric scroll's step 75 gives 13.33, so 14 ticks,
    // the 14th clamped to progress 1000.
    ASSERT_EQ(values.size(), c.ticks) << c.use;
    EXPECT_EQ(values.back(), c.end);
    // Every tick: event 2, then 3 with the value, then 4.
    ASSERT_EQ(rec.size(), 3 * c.ticks);
    for (size_t i = 0; i < rec.size(); i += 3) {
        EXPECT_EQ(rec[i].event, kit::TweenTickStart);
        EXPECT_EQ(rec[i + 1].event, kit::TweenValue);
        EXPECT_EQ(rec[i + 2].event, kit::TweenTickEnd);
        EXPECT_EQ(rec[i + 1].param, 7);
    }
    // The last record is a tick end carrying progress 1000, also when the step does not divide
    // 1000 or exceeds it.
    EXPECT_EQ(rec.back().progress, 1000);
}

// Traced: the play page uses 580 / 90 = 6 ms and step 580 / 3 = 193, and 5 × 193 = 965 < 1000
// needs a sixth tick; the volume fade's 1000 / 40 = 25 exactly; steps of 1000 and 5000 both finish
// in one tick.
INSTANTIATE_TEST_SUITE_P(Uses, TweenTicks,
                         ::testing::Values(TickCase{"play page at height 580", 578, 1, 580 / 90, 580 / 3, 6},
                                           TickCase{"lyric scroll", 0, -550, 8, 75, 14},
                                           TickCase{"volume fade", 100, 0, 10, 40, 25},
                                           TickCase{"whole step", 0, 10, 1, 1000, 1},
                                           TickCase{"step beyond 1000", 0, 10, 1, 5000, 1}),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so every other character, spaces included, becomes
                             // '_'.
                             std::string n = info.param.use;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(Tween, PlayPageValuesFollowTheCircularCurve) {
    // Height 580: from 578 to 1, step 193; the values are cut toward zero.
    auto values = valuesOf(runTween(578, 1, 6, 193, true));
    std::vector<int> expected;
    // p runs 193, 386, 579, 772, 965, giving five curve values before the sixth tick passes 1000.
    for (int p = 193; p < 1000; p += 193) {
        double t = p / 1000.0;
        expected.push_back(static_cast<int>(578 + (1 - 578) * std::sqrt(1 - (t - 1) * (t - 1))));
    }
    // The final tick yields the end value itself rather than a curve value.
    expected.push_back(1);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(values.front(), 237);  // 578 - 577 * sqrt(1 - 0.807^2) = 237.25
}

TEST(Tween, CurveValuesAtTheEdges) {
    struct Case { int curve, start, end, progress, want; };
    // Traced: circular-out at 500 is sqrt(0.75) = 0.866, so 866, and 100 − 86.6 = 13.4 cuts to 13;
    // circular-in is 1000 × (1 − 0.866) = 133.97, cut to 133; −866.03 cuts toward zero to −866,
    // not −867.
    const Case cases[] = {
        {kit::CurveCircularOut, 0, 1000, 0, 0},     {kit::CurveCircularOut, 0, 1000, 500, 866},
        {kit::CurveCircularOut, 100, 0, 500, 13},   {kit::CurveCircularIn, 0, 1000, 500, 133},
        {kit::CurveLinear, 0, 1000, 250, 250},      {kit::CurveCircularOut, 0, -1000, 500, -866},
        {kit::CurveCircularOut, 0, 1000, 1000, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kit::tweenValue(c.curve, c.start, c.end, c.progress), c.want)
            << "curve " << c.curve << " progress " << c.progress;
}

TEST(Tween, FirstTickComesOneIntervalAfterTheStart) {
    kittest::app();
    QElapsedTimer clock;
    qint64 firstTickMs = -1;
    kit::TweenSpec s;
    s.starts = {0};
    s.ends = {10};
    s.intervalMs = 40;
    // Step 500 gives two ticks, so the call takes about two intervals.
    s.step = 500;
    s.wait = true;
    s.callback = [&](int, int ev, int, int, int, int) {
        if (ev == kit::TweenTickStart && firstTickMs < 0) firstTickMs = clock.elapsed();
    };
    clock.start();
    kit::createTween(s);
    // 35 rather than 40 leaves a few ms of timer slack while still proving the first tick waits an
    // interval instead of firing at once.
    EXPECT_GE(firstTickMs, 35);
    EXPECT_GE(clock.elapsed(), 75) << "two ticks of 40 ms";
}

TEST(Tween, WaitingTweenLetsTimersAndOtherTweensRun) {
    kittest::app();
    kit::Timer timer;
    int timerTicks = 0;
    timer.onTick = [&] { ++timerTicks; };
    timer.setInterval(5);

    std::vector<int> other;
    kit::TweenSpec background;
    background.starts = {0};
    background.ends = {100};
    background.intervalMs = 5;
    // Step 250 gives four ticks at 5 ms, about 20 ms, well inside the waiting tween's 100 ms.
    background.step = 250;
    background.callback = [&](int, int ev, int, int v, int, int) {
        if (ev == kit::TweenValue) other.push_back(v);
    };
    kit::createTween(background);

    int lastValue = -1;
    kit::TweenSpec waiting;
    waiting.starts = {0};
    waiting.ends = {50};
    waiting.intervalMs = 10;
    waiting.step = 100;  // 10 ticks, about 100 ms
    waiting.wait = true;
    waiting.callback = [&](int, int ev, int, int v, int, int) {
        if (ev == kit::TweenValue) lastValue = v;
    };
    int id = kit::createTween(waiting);
    // The call returned only after the last value was applied.
    EXPECT_EQ(lastValue, 50);
    EXPECT_FALSE(kit::tweenRunning(id));
    EXPECT_GE(timerTicks, 5) << "the timer ran while the tween waited";
    // Four values, 1000 / 250, show the background tween finished while createTween was blocked in
    // its wait.
    EXPECT_EQ(other.size(), 4u) << "the other tween ran to its end meanwhile";
    // Zero stops the timer, as the Timer test below checks.
    timer.setInterval(0);
}

TEST(Tween, InvalidSpecsStartNothing) {
    kittest::app();
    auto cb = [](int, int, int, int, int, int) {};
    kit::TweenSpec noValues;
    noValues.callback = cb;
    EXPECT_EQ(kit::createTween(noValues), 0);
    kit::TweenSpec zeroStep;
    zeroStep.starts = {0};
    zeroStep.ends = {1};
    zeroStep.step = 0;
    zeroStep.callback = cb;
    // A zero step would never bring progress to 1000, so the spec has to be refused before any
    // waiting starts.
    zeroStep.wait = true;  // must not hang
    EXPECT_EQ(kit::createTween(zeroStep), 0);
    kit::TweenSpec uneven;
    uneven.starts = {0, 1};
    uneven.ends = {1};
    uneven.callback = cb;
    EXPECT_EQ(kit::createTween(uneven), 0);
}

TEST(Tween, StopFromInsideTheCallbackEndsTheWait) {
    kittest::app();
    int values = 0;
    kit::TweenSpec s;
    s.starts = {0};
    s.ends = {100};
    s.intervalMs = 2;
    s.step = 10;
    s.wait = true;
    s.callback = [&](int task, int ev, int, int, int, int) {
        // The callback's first argument is the tween's own id, so it can stop itself; the wait
        // then ends after 3 values instead of the 100 that step 10 would give.
        if (ev == kit::TweenValue && ++values == 3) kit::stopTween(task);
    };
    int id = kit::createTween(s);
    EXPECT_EQ(values, 3);
    EXPECT_FALSE(kit::tweenRunning(id));
}

TEST(Tween, SeveralValuesMoveTogether) {
    kittest::app();
    std::vector<std::pair<int, int>> got;
    kit::TweenSpec s;
    s.starts = {0, 100};
    s.ends = {10, 0};
    s.intervalMs = 1;
    s.step = 500;
    s.wait = true;
    s.callback = [&](int, int ev, int idx, int v, int, int) {
        if (ev == kit::TweenValue) got.emplace_back(idx, v);
    };
    kit::createTween(s);
    // At progress 500 circular-out gives 0.866: index 0 is 10 × 0.866 = 8.66, cut to 8, and index
    // 1 is 100 − 86.6 = 13.4, cut to 13; within each tick the indexes come in order.
    std::vector<std::pair<int, int>> want = {{0, 8}, {1, 13}, {0, 10}, {1, 0}};
    EXPECT_EQ(got, want);
}

TEST(Timer, ZeroStopsAndTheSameIntervalDoesNotRestart) {
    kittest::app();
    kit::Timer t;
    int ticks = 0;
    t.onTick = [&] { ++ticks; };
    t.setInterval(0);
    EXPECT_FALSE(t.running());
    t.setInterval(60);
    EXPECT_TRUE(t.running());
    // Setting 60 again every 20 ms must not push the tick back.
    QElapsedTimer clock;
    clock.start();
    // Restarting on every call would reset the 60 ms wait each 20 ms and no tick would fire, so
    // two ticks in 200 ms prove the same interval leaves the pending tick alone.
    while (clock.elapsed() < 200) {
        t.setInterval(60);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_GE(ticks, 2);
    t.setInterval(0);
    EXPECT_FALSE(t.running());
    int stoppedAt = ticks;
    // The condition never holds, so this just pumps events for 100 ms; its false result is
    // ignored.
    kittest::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(ticks, stoppedAt);
    // A negative interval stops the timer just as zero does.
    t.setInterval(-5);
    EXPECT_FALSE(t.running());
}

}  // namespace
