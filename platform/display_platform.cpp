#include "platform/display_platform.h"

#include <cstdlib>

namespace {
// Set and not empty, as Qt reads these variables.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

void chooseXcbUnderWayland() {
    if (isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
}
