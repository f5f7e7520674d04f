/*
 * Checks that chooseXcbUnderWayland sets QT_QPA_PLATFORM to xcb exactly when WAYLAND_DISPLAY is
 * non-empty and QT_QPA_PLATFORM is absent or empty. In every other case both variables must stay
 * as they were. Each table case writes the two variables, calls the function and compares what get
 * then reads back. The starting values are restored at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/display_platform.h"

namespace {

// nullopt: the variable is not in the environment.
using Value = std::optional<std::string>;

// An empty string still sets the variable, which lets the table tell an empty value apart from an
// absent one.
void put(const char* name, const Value& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

Value get(const char* name) {
    const char* value = std::getenv(name);
    return value ? Value(value) : std::nullopt;
}

struct Case {
    const char* what;
    Value waylandDisplay;
    Value platform;   // QT_QPA_PLATFORM before
    Value expected;   // QT_QPA_PLATFORM after
};

TEST(ChooseXcbUnderWayland, OnlyAWaylandSessionWithoutTheUsersChoiceGetsXcb) {
    const Value savedWayland = get("WAYLAND_DISPLAY");
    const Value savedPlatform = get("QT_QPA_PLATFORM");
    const Case cases[] = {
        {"Wayland, nothing chosen", "wayland-0", std::nullopt, "xcb"},
        {"Wayland, chosen empty (Qt reads it as unset)", "wayland-0", "", "xcb"},
        {"Wayland, the user chose Wayland", "wayland-0", "wayland", "wayland"},
        {"Wayland, the user chose another platform", "wayland-1", "offscreen", "offscreen"},
        {"X11 session, nothing chosen", std::nullopt, std::nullopt, std::nullopt},
        {"X11 session, the user chose", std::nullopt, "offscreen", "offscreen"},
        {"empty WAYLAND_DISPLAY is no Wayland session", "", std::nullopt, std::nullopt},
        {"empty WAYLAND_DISPLAY, the user chose", "", "wayland", "wayland"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("WAYLAND_DISPLAY", c.waylandDisplay);
        put("QT_QPA_PLATFORM", c.platform);
        chooseXcbUnderWayland();
        EXPECT_EQ(get("QT_QPA_PLATFORM"), c.expected);
        EXPECT_EQ(get("WAYLAND_DISPLAY"), c.waylandDisplay) << "left as it was";
    }
    // Putting back a saved nullopt unsets the variable again.
    put("WAYLAND_DISPLAY", savedWayland);
    put("QT_QPA_PLATFORM", savedPlatform);
}

}  // namespace
