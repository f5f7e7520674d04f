#pragma once
// Absolute placement helpers: layouts set one side of a rectangle at a time,
// and arithmetic done in floating point is cut toward zero.

#include <QWidget>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kit {

// ARGB colour as the controls take it (0xAARRGGBB).
using Argb = std::uint32_t;

inline QColor argbColor(Argb c) { return QColor::fromRgba(c); }

// Truncation toward zero; NaN gives 0 and values outside int are clamped.
inline int truncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

inline void setLeft(QWidget* w, int v) { w->move(v, w->y()); }
inline void setTop(QWidget* w, int v) { w->move(w->x(), v); }
inline void setWidth(QWidget* w, int v) { w->resize(v < 0 ? 0 : v, w->height()); }
inline void setHeight(QWidget* w, int v) { w->resize(w->width(), v < 0 ? 0 : v); }
inline void setRect(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(left, top, width < 0 ? 0 : width, height < 0 ? 0 : height);
}

// Whether a redraw of dirty stays clear of the rounded corners and the
// one-pixel edge of area: there a rounded, antialiased outline covers every
// pixel, and a plain fill of dirty paints the same.
inline bool clearOfRoundedEdge(const QRect& area, const QRect& dirty, int radius) {
    const int r = radius > 1 ? radius : 1;
    return area.adjusted(r, 1, -r, -1).contains(dirty) || area.adjusted(1, r, -1, -r).contains(dirty);
}

// The per-control mouse-through flag: the control and its children let every
// mouse event pass to what lies below, without looking disabled. Such a
// control lies under something else: it gives up the keyboard too, to its
// window.
inline void setMouseThrough(QWidget* w, bool on) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    QWidget* focus = w->window()->focusWidget();
    if (on && focus && (focus == w || w->isAncestorOf(focus))) w->window()->setFocus(Qt::OtherFocusReason);
}
inline bool mouseThrough(const QWidget* w) { return w->testAttribute(Qt::WA_TransparentForMouseEvents); }

// Text alignment codes of labels and list elements: 0 left, 1 top centre,
// 2 right, 3 centre; each vertically centred unless it says top.
inline Qt::Alignment alignmentOfCode(int code) {
    switch (code) {
    case 1: return Qt::AlignHCenter | Qt::AlignTop;
    case 2: return Qt::AlignRight | Qt::AlignVCenter;
    case 3: return Qt::AlignCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace kit
