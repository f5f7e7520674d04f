/*
 * Gives the process an X connection, interns atom names through it and reads 8-bit text properties
 * of windows. Each call goes down to perchletX11Connection, so with no X server they yield
 * XCB_ATOM_NONE or an empty string.
 */
#include "widget/x11.h"

#include <QGuiApplication>

#include <cstdlib>
#include <map>
#include <xcb/xcb.h>

xcb_connection_t* perchletX11Connection() {
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->connection();
    // This is opened once and kept, null included, so a failed connect is never retried.
    // xcb_connect always returns an object, which must be disconnected when it reports an error.
    static xcb_connection_t* own = [] () -> xcb_connection_t* {
        if (!std::getenv("DISPLAY")) return nullptr;
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        return c;
    }();
    return own;
}

std::uint32_t x11Atom(std::string_view name) {
    // std::less<> lets a string_view look up the cache without building a string. Failed lookups
    // are not cached, so they are asked again.
    static std::map<std::string, std::uint32_t, std::less<>> known;
    if (auto it = known.find(name); it != known.end()) return it->second;
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return static_cast<std::uint32_t>(XCB_ATOM_NONE);
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    std::uint32_t atom = reply ? static_cast<std::uint32_t>(reply->atom) : static_cast<std::uint32_t>(XCB_ATOM_NONE);
    std::free(reply);
    if (atom != XCB_ATOM_NONE) known.emplace(std::string(name), atom);
    return atom;
}

std::string x11TextProperty(std::uint32_t window, std::string_view property) {
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return {};
    // The length is in 32-bit units, so at most 16384 bytes are read. Properties of any format
    // other than 8 give an empty string.
    auto cookie = xcb_get_property(c, 0, window, x11Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return {};
    std::string text;
    if (reply->format == 8)
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}
