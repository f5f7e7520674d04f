#include "widget/desktop_layer.h"

#include <QWidget>

#include <vector>
#include <xcb/xcb.h>

#include "widget/x11.h"

namespace {

void setAtomList(xcb_connection_t* c, std::uint32_t window, const char* property, const std::vector<const char*>& names) {
    std::vector<std::uint32_t> atoms;
    for (const char* n : names) atoms.push_back(x11Atom(n));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x11Atom(property), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

}  // namespace

bool attachBehindDesktopIcons(QWidget* window) {
    xcb_connection_t* c = perchletX11Connection();
    if (!c || !window) return false;
    // Before the window is mapped, so the window manager takes it as a desktop from the start.
    const auto id = static_cast<std::uint32_t>(window->winId());
    setAtomList(c, id, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    setAtomList(c, id, "_NET_WM_STATE",
                {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
    moveWindowKeepRect(window);
    return true;
}

void moveWindowKeepRect(QWidget* window, std::optional<int> left, std::optional<int> top, std::optional<int> width,
                        std::optional<int> height) {
    const QRect r = window->geometry();
    window->setGeometry(left.value_or(r.x()), top.value_or(r.y()), width.value_or(r.width()),
                        height.value_or(r.height()));
}

void setWindowTextProperty(QWidget* window, std::string_view property, std::string_view text) {
    xcb_connection_t* c = perchletX11Connection();
    if (!c || !window) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<std::uint32_t>(window->winId()), x11Atom(property),
                        x11Atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(text.size()), text.data());
    xcb_flush(c);
}
