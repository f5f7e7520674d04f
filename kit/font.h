#pragma once

#include <QFont>
#include <QString>

namespace kit {

// The interface font: a CJK sans face, so Chinese captions never fall back to
// a mismatched glyph set.
inline constexpr const char* kUiFontFamily = "Noto Sans CJK SC";

inline QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal, const QString& family = kUiFontFamily) {
    QFont f(family);
    f.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace kit
