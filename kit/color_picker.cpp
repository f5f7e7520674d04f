/*
 * Embeds a QColorDialog without buttons as a child widget, made on first show, and mirrors its
 * current colour in color_, so setColor and color work both before and after the dialog exists.
 */
#include "kit/color_picker.h"

#include <QColorDialog>

namespace kit {

ColorPicker::ColorPicker(QWidget* parent) : QWidget(parent) {}

void ColorPicker::showEvent(QShowEvent*) {
    if (dialog_) return;
    dialog_ = new QColorDialog(this);
    dialog_->setWindowFlags(Qt::Widget);
    dialog_->setOptions(QColorDialog::NoButtons | QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
    dialog_->show();
    dialog_->setGeometry(rect());
    connect(dialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
        color_ = c.rgba();
        if (!settingByCode_ && onColorChanged) onColorChanged(color_);
    });
    setColor(color_);
}

void ColorPicker::setColor(Argb c) {
    color_ = c;
    if (!dialog_) return;
    // The flag holds back onColorChanged while the code sets the colour, so the callback runs only
    // for changes the user makes.
    settingByCode_ = true;
    dialog_->setCurrentColor(QColor::fromRgba(c));
    settingByCode_ = false;
}

Argb ColorPicker::color() const { return color_; }

void ColorPicker::resizeEvent(QResizeEvent*) {
    if (dialog_) dialog_->setGeometry(rect());
}

}  // namespace kit
