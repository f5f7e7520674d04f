#pragma once
// Kelvo and Perchlet place their own windows and hand each other X11 window
// ids, neither of which a Wayland client can do. In a Wayland session they
// therefore run through XWayland: when WAYLAND_DISPLAY is set and the user
// set no QT_QPA_PLATFORM, this sets QT_QPA_PLATFORM to "xcb". Call it before
// the application object is made. Without XWayland (no DISPLAY) Qt then ends
// with its own "could not connect to display" error; QT_QPA_PLATFORM=wayland
// runs natively instead.
void chooseXcbUnderWayland();
