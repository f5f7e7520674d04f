#pragma once

#include <QWidget>

#include <functional>

#include "kit/geometry.h"

class QColorDialog;

namespace kit {

// A colour picker laid into a form (no dialog buttons of its own): the
// chosen colour as ARGB, and an event when the user changes it.
class ColorPicker : public QWidget {
    Q_OBJECT
public:
    explicit ColorPicker(QWidget* parent = nullptr);
    void setColor(Argb c);
    Argb color() const;

    std::function<void(Argb)> onColorChanged;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QColorDialog* dialog_;
    bool settingByCode_ = false;
};

}  // namespace kit
