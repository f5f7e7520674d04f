#pragma once
// The per-thread error code behind errorGetCode(), shared by every part of
// the engine a program links (the recording, the engine itself, the module
// loader), so that each call reports its outcome in the same place.

#include "engine/result.h"

namespace engine {

void setLastError(ErrorCode code);

inline bool fail(ErrorCode code) {
    setLastError(code);
    return false;
}

template <typename T>
T failWith(ErrorCode code, T value) {
    setLastError(code);
    return value;
}

inline bool succeed() {
    setLastError(ErrorCode::kOk);
    return true;
}

}  // namespace engine
