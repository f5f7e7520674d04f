#include "kit/color_picker.h"

#include <QColorDialog>

namespace kit {

ColorPicker::ColorPicker(QWidget* parent) : QWidget(parent), dialog_(new QColorDialog(this)) {
    dialog_->setWindowFlags(Qt::Widget);
    dialog_->setOptions(QColorDialog::NoButtons | QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
    dialog_->show();
    connect(dialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
        if (!settingByCode_ && onColorChanged) onColorChanged(c.rgba());
    });
}

void ColorPicker::setColor(Argb c) {
    settingByCode_ = true;
    dialog_->setCurrentColor(QColor::fromRgba(c));
    settingByCode_ = false;
}

Argb ColorPicker::color() const { return dialog_->currentColor().rgba(); }

void ColorPicker::resizeEvent(QResizeEvent*) { dialog_->setGeometry(rect()); }

}  // namespace kit
