// Recording handles and their spectrum data. Recorders stop their capture
// thread when destroyed, and that thread may be inside a call to
// channelGetData: they are always destroyed outside RecordingState::mutex.

#include "engine/recording.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/errors.h"
#include "engine/recorder.h"

namespace engine {
namespace {

struct RecordingState {
    std::mutex mutex;  // protects everything below
    bool ready = false;
    int device = 0;
    Handle nextHandle = kRecordingHandleBit | 1;
    std::map<Handle, std::shared_ptr<Recorder>> recorders;
};

RecordingState& state() {
    static RecordingState* s = new RecordingState;  // never destroyed: capture threads may outlive static teardown
    return *s;
}

Handle newHandleLocked(RecordingState& s) {
    Handle h = s.nextHandle++;
    if (s.nextHandle == 0) s.nextHandle = kRecordingHandleBit | 1;
    return h;
}

}  // namespace

bool recordInit(int device) {
    if (device < -1) return fail(ErrorCode::kDriver);
    RecordingState& s = state();
    std::lock_guard lock(s.mutex);
    s.ready = true;
    s.device = device;
    return succeed();
}

Handle recordStart(int frequency, int channels, std::uint32_t flags, RecordProc proc) {
    (void)flags;  // accepted; no flag changes how recording works
    RecordingState& s = state();
    Handle h = 0;
    int device = 0;
    {
        std::lock_guard lock(s.mutex);
        if (!s.ready) return failWith(ErrorCode::kInit, Handle{0});
        h = newHandleLocked(s);
        device = s.device;
    }
    auto recorder = Recorder::start(h, device, frequency, channels, std::move(proc));
    if (!recorder) return failWith(recorder.error().code, Handle{0});
    std::shared_ptr<Recorder> shared = recorder.take();
    std::unique_lock lock(s.mutex);
    if (!s.ready) {
        lock.unlock();
        shared.reset();
        return failWith(ErrorCode::kInit, Handle{0});
    }
    s.recorders[h] = std::move(shared);
    setLastError(ErrorCode::kOk);
    return h;
}

bool releaseRecordings() {
    RecordingState& s = state();
    std::map<Handle, std::shared_ptr<Recorder>> recorders;
    bool wasReady = false;
    {
        std::lock_guard lock(s.mutex);
        wasReady = std::exchange(s.ready, false);
        recorders.swap(s.recorders);
    }
    recorders.clear();
    return wasReady;
}

bool recordFree() { return releaseRecordings() ? succeed() : fail(ErrorCode::kInit); }

int channelGetData(Handle channel, float* buffer, std::uint32_t flags) {
    if (flags != kDataFft256 || !buffer) return failWith(ErrorCode::kIllegalParam, -1);
    // Done under the lock (a few microseconds) so that the recording thread,
    // which calls this from its procedure, never holds the last reference.
    RecordingState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.recorders.find(channel);
    if (it == s.recorders.end()) return failWith(ErrorCode::kHandle, -1);
    it->second->fft256(buffer);
    setLastError(ErrorCode::kOk);
    return Spectrum::kPoints * static_cast<int>(sizeof(float));
}

}  // namespace engine
