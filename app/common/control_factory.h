#pragma once
// Small makers for the named controls of Kelvo's windows, in the program's look.

#include <QRect>
#include <QString>
#include <QWidget>

#include <string_view>

#include "app/common/icons.h"
#include "kit/button.h"
#include "kit/label.h"

template <class T>
T* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* c = new T(parent);
    c->setObjectName(QString::fromUtf8(name));
    c->setGeometry(x, y, w, h);
    return c;
}

kit::Label* label(QWidget* parent, const char* name, QRect r, std::string_view text, int px, kit::Argb colour,
                  QFont::Weight weight = QFont::Normal);
kit::ButtonSkin iconSkin();
kit::Button* iconButton(QWidget* parent, const char* name, QRect r, icons::Glyph g, int iconSize = 18);
kit::Button* textButton(QWidget* parent, const char* name, QRect r, std::string_view caption, bool primary);
// The round white 40 x 40 play/pause button of the transport rows, showing "play".
kit::Button* playPauseButton(QWidget* parent, const char* name, int x, int y);
