#include "kit/check_box.h"

namespace kit {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

}  // namespace kit
