/*
 * Asks the window manager to activate a window that is not viewable. Both queries are sent before
 * either reply is awaited, so they share one round trip; the atom is interned only once the window
 * is known to be off screen.
 */
#include "platform/x11_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// xcb replies are allocated with malloc and must be released with free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, std::uint16_t length) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, length, name), nullptr));
    // No reply (an error or a broken connection) gives XCB_ATOM_NONE, which the caller takes as no
    // way to ask.
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

bool requestX11ActivationWhenOffScreen(xcb_connection_t* c, std::uint32_t window) {
    if (!c || window == 0 || xcb_connection_has_error(c)) return false;
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    // A failed query also leaves the window alone.
    if (!attributes || !geometry || attributes->map_state == XCB_MAP_STATE_VIEWABLE) return false;
    static constexpr char kActiveWindow[] = "_NET_ACTIVE_WINDOW";
    // The length excludes the terminating null.
    const xcb_atom_t activeWindow = internAtom(c, kActiveWindow, sizeof kActiveWindow - 1);
    if (activeWindow == XCB_ATOM_NONE) return false;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeWindow;
    message.data.data32[0] = 2;  // source indication: a request of the user's
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;  // the active window the request comes from: none of ours
    // Client messages meant for the window manager go to the root window with the substructure
    // masks, without propagation.
    xcb_send_event(c, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // True means the request was sent, not that the window manager acted on it.
    xcb_flush(c);
    return true;
}
