#pragma once
// Kelvo's icons, drawn in code so they stay sharp at any size and follow the
// colour of the control that shows them.

#include <QIcon>
#include <QImage>

#include <string_view>

#include "kit/button.h"

namespace icons {

// The mark's name in the icon theme (share/icons/hicolor/SIZE/apps/kelvo.png).
inline constexpr std::string_view kProgramIconName = "kelvo";
// The sizes installed there, in pixels.
inline constexpr int kThemeIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

enum class Glyph {
    Play, Pause, Previous, Next, RepeatOne, Lyrics, Volume, PlayList, Device, Settings, MiniWindow, Minimize,
    Maximize, Restore, Close, Search, Home, LocalMusic, ChevronDown, FullScreen, Translate, MusicNote, Heart, Folder
};

kit::IconPainter painter(Glyph g);
void draw(QPainter& p, Glyph g, const QRectF& r, QColor c);

// The program's mark: a rounded square in the accent gradient with a note.
QImage logo(int size);
// The tray icon: the mark at 16 and 32 pixels.
QIcon programIcon();
// The message dialog's 60 by 60 icons: 0 question, 1 information, 2 success,
// 3 warning, 4 error; other kinds give a null image.
QImage messageIcon(int kind);
// A placeholder cover: a soft gradient with a note.
QImage placeholderCover(int size);

}  // namespace icons
