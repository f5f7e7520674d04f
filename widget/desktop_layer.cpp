#include "widget/desktop_layer.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "widget/x11.h"

namespace {

// The screen of $DISPLAY (0 when it names none).
int screenNumber() {
    int screen = 0;
    const char* display = std::getenv("DISPLAY");
    char* host = nullptr;
    int number = 0;
    if (display && xcb_parse_display(display, &host, &number, &screen)) std::free(host);
    return screen;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber(); i > 0 && it.rem > 1; --i) xcb_screen_next(&it);
    return it.data ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

// A window manager learns a window's input shape from the shape events that
// follow its own interest in them, which it takes when it frames the window:
// a shape set before that (Qt sets it before mapping) never reaches the frame,
// and the frame then takes every click on the desktop. So the empty shape is
// set again once the window has been framed.
class FramedWatch : public QAbstractNativeEventFilter {
public:
    explicit FramedWatch(QWidget* window) : window_(window), id_(static_cast<std::uint32_t>(window->winId())) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_) return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY) return false;
        auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        if (reparent->window != id_) return false;
        xcb_connection_t* c = perchletX11Connection();
        if (!c || reparent->parent == rootOf(c)) return false;
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id_, 0, 0, 0,
                             nullptr);
        xcb_flush(c);
        if (compositorRunning())
            window_->raise();
        else
            window_->lower();
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::uint32_t id_;
};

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
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(new FramedWatch(window));
    moveWindowKeepRect(window);
    return true;
}

bool compositorRunning() {
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return false;
    const xcb_window_t owner = [&] {
        auto cookie = xcb_get_selection_owner(c, x11Atom("_NET_WM_CM_S" + std::to_string(screenNumber())));
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
        const xcb_window_t w = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return w;
    }();
    return owner != XCB_WINDOW_NONE;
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
