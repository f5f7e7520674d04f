#pragma once
// The desktop's wallpaper, as the desktop's own settings name it: GNOME (and
// Unity, Budgie) through gsettings, XFCE and KDE through their configuration
// files under $XDG_CONFIG_HOME. The desktop is told by $XDG_CURRENT_DESKTOP.

#include <string>

// The wallpaper file's path; "" when none can be read.
std::string desktopWallpaperPath();
// That file's bytes; empty when there is none.
std::string desktopWallpaper();
