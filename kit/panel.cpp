#include "kit/panel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "kit/image_effect.h"

namespace kit {

Panel::Panel(QWidget* parent) : QWidget(parent) {}

void Panel::setBackgroundPicture(const Bytes& bytes) {
    pictureBytes_ = bytes;
    picture_ = bytes.empty() ? QImage() : QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    rebuildCache();
}

void Panel::setBackgroundImage(const QImage& image) {
    pictureBytes_.clear();
    picture_ = image;
    rebuildCache();
}

void Panel::setFillColor(Argb c) {
    fill_ = c;
    update();
}
void Panel::setBlurRadius(int r) {
    blur_ = r < 0 ? 0 : r;
    rebuildCache();
}
void Panel::setCornerRadius(int r) {
    corner_ = r;
    update();
}
void Panel::setBorderColor(Argb c) {
    border_ = c;
    update();
}

void Panel::resizeEvent(QResizeEvent*) { rebuildCache(); }

// The scaled, blurred picture is made when it is first painted at a size, so
// a hidden panel costs nothing and a run of resizes costs one blur.
void Panel::rebuildCache() {
    cache_ = QImage();
    update();
}

void Panel::paintEvent(QPaintEvent* event) {
    if (cache_.isNull() && !picture_.isNull() && width() > 0 && height() > 0) {
        // A strong blur is made at a quarter of the size and scaled up: the
        // same look for a fraction of the work.
        const int f = blur_ >= 8 ? 4 : 1;
        QSize small = (size() / f).expandedTo(QSize(1, 1));
        QImage scaled = picture_.scaled(small, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QRect crop((scaled.width() - small.width()) / 2, (scaled.height() - small.height()) / 2, small.width(),
                   small.height());
        cache_ = blurImage(scaled.copy(crop), blur_ / f);
        if (f > 1) cache_ = cache_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!qAlpha(fill_) && cache_.isNull() && !qAlpha(border_)) return;
    QPainter p(this);
    // Most redraws are a small control changing on top: away from the edge
    // only the dirty part is drawn, without the clip path.
    const QRect dirty = event->rect();
    if ((corner_ <= 0 && !qAlpha(border_)) || clearOfRoundedEdge(rect(), dirty, corner_)) {
        if (!cache_.isNull()) p.drawImage(dirty.topLeft(), cache_, dirty);
        if (qAlpha(fill_)) p.fillRect(dirty, argbColor(fill_));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (corner_ > 0)
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner_, corner_);
    else
        path.addRect(QRectF(rect()));
    p.setClipPath(path);
    if (!cache_.isNull()) p.drawImage(0, 0, cache_);
    if (qAlpha(fill_)) p.fillPath(path, argbColor(fill_));
    if (qAlpha(border_)) {
        p.setClipping(false);
        p.setPen(QPen(argbColor(border_), 1));
        p.drawPath(path);
    }
}

BlurFilter::BlurFilter(QWidget* parent) : QWidget(parent) {}

void BlurFilter::setBlurStrength(int s) {
    strength_ = s < 0 ? 0 : s;
    refresh();
}

void BlurFilter::refresh() {
    QWidget* parent = parentWidget();
    if (!parent || sampling_ || width() <= 0 || height() <= 0) return;
    sampling_ = true;
    const bool wasVisible = isVisible();
    if (wasVisible) setVisible(false);
    QImage under = parent->grab(geometry()).toImage();
    if (wasVisible) setVisible(true);
    sampling_ = false;
    sample_ = blurImage(under, strength_);
    update();
}

void BlurFilter::showEvent(QShowEvent*) {
    if (!sampling_) QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void BlurFilter::paintEvent(QPaintEvent*) {
    if (sample_.isNull()) return;
    QPainter p(this);
    p.drawImage(rect(), sample_);
}

}  // namespace kit
