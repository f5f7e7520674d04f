#pragma once
// Placing Perchlet's window between the wallpaper and the desktop icons: an
// X11 window of the desktop type, kept below the others, out of the taskbar
// and the pager, that the pointer passes through.

#include <optional>
#include <string_view>

class QWidget;

// Marks the window (made native here, before it is mapped) as part of the
// desktop, then lays it out again in place. False without an X server.
bool attachBehindDesktopIcons(QWidget* window);

// Moves and sizes the window; an omitted value keeps the current one.
void moveWindowKeepRect(QWidget* window, std::optional<int> left = {}, std::optional<int> top = {},
                        std::optional<int> width = {}, std::optional<int> height = {});

// Writes a UTF-8 text property on the window (the test hook that lets a test
// read what the labels show).
void setWindowTextProperty(QWidget* window, std::string_view property, std::string_view text);
