#pragma once
// The tween: moves values from a start to an end over ticks of a timer.
//
// Each tick (the first one interval after the start) adds the step to the
// progress, which runs from 0 to 1000. While the progress is below 1000 a value
// is start + (end - start) * curve(progress / 1000), cut toward zero; the tick
// that reaches 1000 holds it there and gives exactly the end value, and the
// task ends after it. So a task takes ceil(1000 / step) ticks. Per tick the
// callback gets event 2 (tick starts), event 3 once per value with that value,
// then event 4 (tick done). Callbacks run on the window thread.
//
// A waiting tween runs a nested event loop until its task has ended, so the
// caller goes on only after the last value was applied, while timers and
// other window events keep running.

#include <functional>
#include <vector>

namespace kit {

enum TweenEvent { TweenTickStart = 2, TweenValue = 3, TweenTickEnd = 4 };

// Curves: 20 circular ease-out, 21 circular ease-in; any other number is linear.
enum TweenCurve { CurveLinear = 0, CurveCircularOut = 20, CurveCircularIn = 21 };

using TweenCallback = std::function<void(int task, int event, int index, int value, int progress, int param)>;

struct TweenSpec {
    int curve = CurveCircularOut;
    std::vector<int> starts;
    std::vector<int> ends;  // as many as starts
    int intervalMs = 10;
    int step = 100;  // progress per tick, out of 1000
    TweenCallback callback;
    int param = 0;
    bool wait = false;
    // Keep the finished task's record (tweenProgress stays readable) instead of freeing it.
    bool keep = false;
};

// Starts the task and gives its id (> 0). A spec without values, with unequal
// value lists, a step of 0 or less, a negative interval or no callback starts
// nothing and gives 0.
int createTween(const TweenSpec& spec);

// The value of a curve at a progress (0..1000), cut toward zero.
int tweenValue(int curve, int start, int end, int progress);

bool tweenRunning(int task);
// The progress of a running or kept task; -1 for an unknown one.
int tweenProgress(int task);
// Ends a task at once, without further callbacks; a waiting caller returns.
void stopTween(int task);

}  // namespace kit
