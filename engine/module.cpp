// The engine module's one exported symbol: the table of its operations.

#include "engine/api.h"

namespace {
const engine::Operations kOperations = {
    engine::kOperationsVersion,
    &engine::errorGetCode,
#define KELVO_ENGINE_ENTRY(ret, name, params, args, failed) &engine::name,
    KELVO_ENGINE_OPERATIONS(KELVO_ENGINE_ENTRY)
#undef KELVO_ENGINE_ENTRY
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const engine::Operations* kelvoEngineOperations() {
    return &kOperations;
}
