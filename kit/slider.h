#pragma once

#include <QWidget>

#include <functional>

#include "kit/geometry.h"

namespace kit {

struct SliderSkin {
    Argb track = 0x33FFFFFF;
    Argb fill = 0xFF2190FF;
    Argb knob = 0xFFFFFFFF;
    int trackHeight = 4;
};

// A horizontal slider from 0 to its maximum. Value-changed runs only for a
// change the user made with the mouse, never for setValue by code.
class Slider : public QWidget {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);

    void setMaximum(int m);
    int maximum() const { return maximum_; }
    void setValue(int v);
    int value() const { return value_; }
    bool pressed() const { return pressed_; }
    void setSkin(const SliderSkin& s);

    std::function<void(int value)> onValueChanged;
    std::function<void(int x)> onPressed;
    std::function<void()> onReleased;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    int valueAtX(double x) const;
    void userSet(int v);

    int maximum_ = 100;
    int value_ = 0;
    bool pressed_ = false;
    SliderSkin skin_;
};

// A progress bar from 0 to its maximum.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setMaximum(int m);
    int maximum() const { return maximum_; }
    void setValue(int v);
    int value() const { return value_; }
    void setSkin(const SliderSkin& s);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int maximum_ = 100;
    int value_ = 0;
    SliderSkin skin_;
};

}  // namespace kit
