#pragma once

#include <QWidget>

#include "kit/geometry.h"

class QTimer;

namespace kit {

// A loading spinner: an arc that turns while the spinner is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void setColor(Argb c) { color_ = c; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
    Argb color_ = 0xFF3D8BFF;
};

}  // namespace kit
