#pragma once
// Asking an X11 window manager to bring a top-level window back. A toolkit
// activates a window only once it is mapped; a window the window manager
// itself took off the screen while the program still shows it (the desktop
// shown, openbox's Super+D) is never mapped by the program again, so the
// window manager is asked for it (EWMH _NET_ACTIVE_WINDOW), which maps it,
// raises it and ends the shown desktop.

#include <cstdint>

struct xcb_connection_t;

// When the window is not viewable on the server, sends the window manager the
// request to activate it and returns true; a viewable window (or no
// connection) is left alone. The request is marked as the user's own (a click
// on the program's tray icon, a start of the program) and carries no timestamp.
bool requestX11ActivationWhenOffScreen(xcb_connection_t* connection, std::uint32_t window);
