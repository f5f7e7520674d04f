#pragma once
// The X connection Perchlet works on: Qt's own under the xcb platform, else
// one of its own to $DISPLAY (null without an X server).

#include <cstdint>
#include <string>
#include <string_view>

struct xcb_connection_t;

xcb_connection_t* perchletX11Connection();
std::uint32_t x11Atom(std::string_view name);
// A text property of a window as UTF-8 ("" when missing).
std::string x11TextProperty(std::uint32_t window, std::string_view property);
