#pragma once
// Placing Perchlet's window between the wallpaper and the desktop icons: an
// X11 window of the desktop type, kept below the others, out of the taskbar
// and the pager, that the pointer passes through.

#include <optional>
#include <string_view>

class QWidget;

// Marks the window (made native here, before it is mapped) as part of the
// desktop, then lays it out again in place. False without an X server.
//
// Once the window manager has framed the window, the clicks must pass its
// frame too, and the window goes where the desktop icons stay usable: below
// the window of a desktop-icons program (which paints the wallpaper and the
// icons in one window) when no compositor runs, since without one the
// see-through parts of the window are drawn opaque; above it, seen through,
// when one runs. Either way it stays below every ordinary window.
bool attachBehindDesktopIcons(QWidget* window);

// Whether a compositing manager runs on the window's screen.
bool compositorRunning();

// Moves and sizes the window; an omitted value keeps the current one.
void moveWindowKeepRect(QWidget* window, std::optional<int> left = {}, std::optional<int> top = {},
                        std::optional<int> width = {}, std::optional<int> height = {});

// Writes a UTF-8 text property on the window (the test hook that lets a test
// read what the labels show).
void setWindowTextProperty(QWidget* window, std::string_view property, std::string_view text);
