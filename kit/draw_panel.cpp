/*
 * Keeps two images: drawing calls paint into image_, refresh copies it to shown_, and paintEvent
 * draws only shown_.
 */
#include "kit/draw_panel.h"

#include <QLinearGradient>
#include <QPainter>

namespace kit {

DrawPanel::DrawPanel(QWidget* parent) : QWidget(parent) {}

void DrawPanel::resizeEvent(QResizeEvent*) {
    // The new image keeps what was drawn at its top-left, and a zero size becomes 1x1 so the image
    // is never null.
    QImage next(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    next.fill(Qt::transparent);
    QPainter(&next).drawImage(0, 0, image_);
    image_ = next;
}

void DrawPanel::clear(Argb colour) {
    // Drawing before the first resize makes the picture now, at the widget's current size.
    if (image_.isNull()) resizeEvent(nullptr);
    image_.fill(argbColor(colour));
}

void DrawPanel::fillRect(int x, int y, int w, int h, Argb top, Argb bottom) {
    if (image_.isNull()) resizeEvent(nullptr);
    QPainter p(&image_);
    QLinearGradient g(0, y, 0, y + h);
    g.setColorAt(0, argbColor(top));
    g.setColorAt(1, argbColor(bottom));
    p.fillRect(QRect(x, y, w, h), g);
}

void DrawPanel::refresh() {
    shown_ = image_;
    update();
}

void DrawPanel::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, shown_);
}

}  // namespace kit
