// The spectrum panel: values come from the recording thread, bars are painted
// on the window thread.

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>

#include "widget/spectrum/spectrum.h"

namespace {
constexpr QRgb kBarTop = 0xFF00FA9A;
constexpr QRgb kBarBottom = 0xFF3CB371;
constexpr float kPixelsPerUnit = 80.0f;
}  // namespace

SpectrumPanel::SpectrumPanel(QWidget* parent) : QWidget(parent), pacer_(this, [this] { update(); }) {}

void SpectrumPanel::drawSpectrum(const float* values128) {
    {
        std::lock_guard lock(mutex_);
        std::copy(values128, values128 + kSpectrumBands, values_.begin());
    }
    // Blocks come about 17 times a second; a repaint still queued covers the
    // newer values too.
    if (repaintPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintPending_.store(false);
            pacer_.request();
        },
        Qt::QueuedConnection);
}

void SpectrumPanel::paintEvent(QPaintEvent*) {
    std::array<float, kSpectrumBands> values;
    {
        std::lock_guard lock(mutex_);
        values = values_;
    }
    QPainter painter(this);
    const double w = width() / 128.0;
    const double bottom = height();
    for (int i = 1; i <= kSpectrumBands; ++i) {
        const double barHeight = static_cast<double>(values[i - 1] * kPixelsPerUnit);
        if (!(barHeight > 0)) continue;
        const double x = i * w + 1 - w;
        const double y = bottom - barHeight;
        // Each bar shades from the lighter green at its top to the darker one
        // on the ground, like the kit's gradient rectangles.
        QLinearGradient shade(0, y, 0, bottom);
        shade.setColorAt(0, QColor::fromRgba(kBarTop));
        shade.setColorAt(1, QColor::fromRgba(kBarBottom));
        painter.fillRect(QRectF(x, y, w, barHeight), shade);
    }
}
