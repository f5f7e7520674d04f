/*
 * Draws the label's text once into a cached image, keyed on everything that shapes the text, and
 * then only blends that image at the label's opacity.
 */
#include "widget/lyric_label.h"

#include <QPainter>

void LyricLabel::paintEvent(QPaintEvent*) {
    const Key key{qtext(), size(), font(), color(), alignment(), devicePixelRatioF()};
    // A change of text, size, font, colour, alignment or pixel ratio redraws the image; a change
    // of opacity alone just blends it again.
    if (!(key == key_) || image_.isNull()) {
        key_ = key;
        image_ = QImage(size() * key.ratio, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(key.ratio);
        image_.fill(Qt::transparent);
        QPainter p(&image_);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font());
        p.setPen(kit::argbColor(color()));
        p.drawText(rect(), static_cast<int>(alignment()) | Qt::TextWordWrap, qtext());
        ++renders_;
    }
    // Opacity runs 0 to 255, so 180 blends at about 0.71.
    if (opacity() == 0) return;
    QPainter p(this);
    p.setOpacity(opacity() / 255.0);
    p.drawImage(QPoint(0, 0), image_);
}
