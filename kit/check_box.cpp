#include "kit/check_box.h"

namespace kit {

// Like the kit's buttons, the boxes never take the keyboard.
CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

}  // namespace kit
