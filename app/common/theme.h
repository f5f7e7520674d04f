#pragma once
// Kelvo's look: a dark theme with one blue accent.

#include <QPalette>
#include <QString>

#include "kit/geometry.h"

namespace theme {

inline constexpr kit::Argb kWindow = 0xFF15171C;
inline constexpr kit::Argb kSideBar = 0xFF1B1E25;
inline constexpr kit::Argb kSurface = 0xFF20242C;
inline constexpr kit::Argb kSurfaceRaised = 0xFF272C36;
inline constexpr kit::Argb kBorder = 0xFF2C313B;
inline constexpr kit::Argb kText = 0xFFECEFF4;
inline constexpr kit::Argb kTextDim = 0xFF9AA3B2;
inline constexpr kit::Argb kTextFaint = 0xFF667085;
inline constexpr kit::Argb kAccent = 0xFF3D8BFF;
inline constexpr kit::Argb kAccentSoft = 0x333D8BFF;
inline constexpr kit::Argb kHover = 0x14FFFFFF;
inline constexpr kit::Argb kPressed = 0x24FFFFFF;
inline constexpr kit::Argb kDanger = 0xFFE5484D;

// Qt's own controls (scroll bars, radio buttons, check boxes, spin boxes,
// menus, the standard dialogs) in the dark theme: the palette and the style
// sheet every window of the program starts with.
QPalette darkPalette();
QString darkStyleSheet();
// Fusion with the palette, for the whole application.
void applyDarkPalette();
// The style sheet, for the whole application. Setting it polishes every
// widget made so far again, and only scroll bars, check boxes, menus and
// Qt's dialogs show it, none of them on the main window's first frame: the
// program sets it once that frame is drawn, or before a window that shows it.
void applyDarkStyleSheet();
// Both, as the program looks once it has started.
void applyDarkTheme();

}  // namespace theme
