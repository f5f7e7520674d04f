/*
 * Draws a vertical list of items at a fixed pitch and turns the mouse into hover and selection.
 * itemAt maps a point to a row by dividing its y by the skin's item height. A press selects that
 * row and calls onItemClick, while moves and leaves update hover_. Any change to items, selection,
 * hover or skin only schedules a repaint, and paintEvent draws each row's highlight, optional icon
 * and text from that state.
 */
#include "kit/icon_list.h"

#include <QMouseEvent>
#include <QPainter>

namespace kit {

IconList::IconList(QWidget* parent) : QWidget(parent) {
    // Tracking delivers moves with no button held, so the hover row follows the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

int IconList::addItem(IconListItem item) {
    items_.push_back(std::move(item));
    update();
    return itemCount() - 1;
}

void IconList::clearItems() {
    items_.clear();
    selection_ = hover_ = -1;
    update();
}

void IconList::setSelection(int index) {
    selection_ = (index >= 0 && index < itemCount()) ? index : -1;
    update();
}

void IconList::setSkin(const IconListSkin& s) {
    skin_ = s;
    update();
}

int IconList::itemAt(QPoint p) const {
    // A point outside the list's width or above it, or a non-positive item height, gives -1. With
    // height 40, y 85 gives row 2, but only if at least three rows exist.
    if (p.x() < 0 || p.x() >= width() || p.y() < 0 || skin_.itemHeight <= 0) return -1;
    int i = p.y() / skin_.itemHeight;
    return i < itemCount() ? i : -1;
}

void IconList::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    int i = itemAt(e->position().toPoint());
    if (i < 0) return;
    setSelection(i);
    if (onItemClick) onItemClick(i);
}

void IconList::mouseMoveEvent(QMouseEvent* e) {
    int i = itemAt(e->position().toPoint());
    if (i != hover_) {
        hover_ = i;
        update();
    }
}

void IconList::leaveEvent(QEvent*) {
    hover_ = -1;
    update();
}

void IconList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    for (int i = 0; i < itemCount(); ++i) {
        QRectF r(0, i * skin_.itemHeight, width(), skin_.itemHeight);
        QRectF inner = r.adjusted(8, 3, -8, -3);
        const bool sel = i == selection_;
        if (sel || i == hover_) {
            p.setPen(Qt::NoPen);
            p.setBrush(argbColor(sel ? skin_.selected : skin_.hover));
            p.drawRoundedRect(inner, skin_.radius, skin_.radius);
        }
        QColor fg = argbColor(sel ? skin_.selectedText : skin_.text);
        const auto& it = items_[static_cast<size_t>(i)];
        double x = inner.left() + 12;
        if (it.icon) {
            // The icon gets an 18 px square, centred vertically, and the text starts 12 px past
            // it.
            QRectF ir(x, inner.center().y() - 9, 18, 18);
            it.icon(p, ir, fg, sel);
            x = ir.right() + 12;
        }
        p.setPen(fg);
        p.drawText(QRectF(x, inner.top(), inner.right() - x, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(it.text));
    }
}

}  // namespace kit
