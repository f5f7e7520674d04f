/*
 * Turns a 100-degree arc over a faint full circle, 8 degrees every 16 ms; the timer runs only
 * between show and hide, so no ticks happen while hidden.
 */
#include "kit/spinner.h"

#include <QPainter>
#include <QTimer>

namespace kit {

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 8) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(2.0, width() / 10.0);
    QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = argbColor(color_);
    track.setAlpha(40);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    p.setPen(QPen(argbColor(color_), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree; the negated angle turns the arc clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

}  // namespace kit
