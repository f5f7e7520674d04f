#pragma once
// The engine's recordings (recordInit .. channelGetData), kept apart from
// streams and output: they need only SDL's capture and kissfft, so a program
// that only records links this part (engine_recording) and none of FFmpeg or
// libcurl.

#include "engine/engine.h"

namespace engine {

// Recording handles have the top bit set and stream handles never have it,
// so the two can never be taken for one another.
inline constexpr Handle kRecordingHandleBit = 0x80000000u;

// Ends every recording and recordInit's effect, as recordFree does; false when
// recording was not initialised. Once it returns no recording procedure runs
// again.
bool releaseRecordings();

}  // namespace engine
