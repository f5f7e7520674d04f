/*
 * Paints a horizontal slider and a progress bar with one shared track painter: a rounded track, a
 * fill proportional to value over maximum, and for the slider a round knob at the fill's end while
 * hovered or pressed. A value set by code repaints only when the fill's end changes pixel; mouse
 * presses and drags go through userSet, the only path that calls onValueChanged.
 */
#include "kit/slider.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kit {

namespace {
// A zero maximum gives fraction 0 instead of dividing by zero.
double fractionOf(int value, int maximum) { return maximum ? static_cast<double>(value) / maximum : 0.0; }

// Where the filled part ends, in pixels from the left.
double fillEnd(int width, bool knob, double fraction) {
    // The 6 px margin keeps the knob, radius 6, inside the widget at both ends.
    const double margin = knob ? 6 : 0;
    return margin + std::max(0.0, width - 2 * margin) * std::clamp(fraction, 0.0, 1.0);
}

// A new value is drawn when the filled part then ends in another pixel: a
// position that moves every 50 ms over a long song changes no pixel most of
// the time, and the window thread need not repaint for it.
bool movesAPixel(int width, bool knob, double from, double to) {
    // Example: width 212 with the knob leaves 200 px; fractions 0.500 and 0.502 end at 106 and
    // 106.4, the same pixel, so no repaint.
    return std::floor(fillEnd(width, knob, from)) != std::floor(fillEnd(width, knob, to));
}

void paintTrack(QPainter& p, const QRect& r, const SliderSkin& skin, double fraction, bool knob) {
    p.setRenderHint(QPainter::Antialiasing);
    const double th = skin.trackHeight;
    const double margin = knob ? 6 : 0;
    QRectF track(margin, (r.height() - th) / 2.0, std::max(0.0, r.width() - 2 * margin), th);
    p.setPen(Qt::NoPen);
    p.setBrush(argbColor(skin.track));
    p.drawRoundedRect(track, th / 2, th / 2);
    QRectF done = track;
    done.setWidth(track.width() * std::clamp(fraction, 0.0, 1.0));
    p.setBrush(argbColor(skin.fill));
    p.drawRoundedRect(done, th / 2, th / 2);
    if (knob) {
        p.setBrush(argbColor(skin.knob));
        p.drawEllipse(QPointF(done.right(), r.height() / 2.0), 6, 6);
    }
}
}  // namespace

Slider::Slider(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void Slider::setMaximum(int m) {
    maximum_ = std::max(0, m);
    value_ = std::clamp(value_, 0, maximum_);
    update();
}

void Slider::setValue(int v) {
    const int before = value_;
    value_ = std::clamp(v, 0, maximum_);
    // The knob state given here must match the one paintEvent uses, or the pixel test would
    // measure a different track.
    if (movesAPixel(width(), underMouse() || pressed_, fractionOf(before, maximum_), fractionOf(value_, maximum_)))
        update();
}

void Slider::setSkin(const SliderSkin& s) {
    skin_ = s;
    update();
}

int Slider::valueAtX(double x) const {
    // Always takes the 6 px knob margin from each side, at least 1 px so a narrow widget never
    // divides by zero; width 212, maximum 100 and x 106 give (106 - 6) / 200 = 0.5, value 50.
    const double usable = std::max(1, width() - 12);
    double f = std::clamp((x - 6) / usable, 0.0, 1.0);
    return truncToInt(f * maximum_);
}

void Slider::userSet(int v) {
    v = std::clamp(v, 0, maximum_);
    // An unchanged value neither repaints nor reports, so a drag within one step stays silent.
    if (v == value_) return;
    value_ = v;
    update();
    if (onValueChanged) onValueChanged(value_);
}

void Slider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    int x = e->position().toPoint().x();
    // onPressed sees the press position before the value jumps there.
    if (onPressed) onPressed(x);
    userSet(valueAtX(x));
}

void Slider::mouseMoveEvent(QMouseEvent* e) {
    if (pressed_) userSet(valueAtX(e->position().x()));
}

void Slider::mouseReleaseEvent(QMouseEvent* e) {
    // A release of another button, or one without a matching press, is ignored.
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (onReleased) onReleased();
}

void Slider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTrack(p, rect(), skin_, fractionOf(value_, maximum_), underMouse() || pressed_);
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {}

void ProgressBar::setMaximum(int m) {
    maximum_ = std::max(0, m);
    value_ = std::clamp(value_, 0, maximum_);
    update();
}

void ProgressBar::setValue(int v) {
    const int before = value_;
    value_ = std::clamp(v, 0, maximum_);
    if (movesAPixel(width(), false, fractionOf(before, maximum_), fractionOf(value_, maximum_))) update();
}

void ProgressBar::setSkin(const SliderSkin& s) {
    skin_ = s;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTrack(p, rect(), skin_, fractionOf(value_, maximum_), false);
}

}  // namespace kit
