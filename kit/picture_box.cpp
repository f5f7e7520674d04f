/*
 * Shows a picture scaled to cover the widget, centred and cropped, optionally clipped to rounded
 * corners. setPicture decodes bytes and keeps them for picture(), setImage drops the bytes, and
 * each setter repaints; without an image the placeholder, if any, is drawn.
 */
#include "kit/picture_box.h"

#include <QPainter>
#include <QPainterPath>

namespace kit {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const Bytes& bytes) {
    bytes_ = bytes;
    // Bytes that fail to decode leave a null image, so hasPicture is false while picture() still
    // returns those bytes.
    image_ = bytes.empty() ? QImage() : QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    update();
}

void PictureBox::setImage(const QImage& image) {
    bytes_.clear();
    image_ = image;
    update();
}

void PictureBox::setCornerRadius(int r) {
    corner_ = r;
    update();
}

void PictureBox::setPlaceholder(std::function<void(QPainter&, const QRect&)> painter) {
    placeholder_ = std::move(painter);
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (image_.isNull() && !placeholder_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (corner_ > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), corner_, corner_);
        p.setClipPath(path);
    }
    if (image_.isNull()) {
        placeholder_(p, rect());
        return;
    }
    // Expanding makes the image cover the box: a 200x100 image in a 100x100 box stays 200x100 at x
    // -50, cropped equally on both sides.
    QSize s = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    QRect target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    p.drawImage(target, image_);
}

}  // namespace kit
