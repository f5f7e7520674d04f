/*
 * Keeps the last error code per thread, so each thread reads only its own outcome.
 */
#include "engine/errors.h"

#include "engine/engine.h"

namespace engine {
namespace {
thread_local ErrorCode lastError = ErrorCode::kOk;
}  // namespace

void setLastError(ErrorCode code) { lastError = code; }

ErrorCode errorGetCode() { return lastError; }

}  // namespace engine
