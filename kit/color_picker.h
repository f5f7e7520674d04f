#pragma once

#include <QWidget>

#include <functional>

#include "kit/geometry.h"

class QColorDialog;

namespace kit {

// A colour picker laid into a form (no dialog buttons of its own): the
// chosen colour as ARGB, and an event when the user changes it. Its controls
// are made when it is first shown: a window that starts with the picker out
// of sight does not wait for them.
class ColorPicker : public QWidget {
    Q_OBJECT
public:
    explicit ColorPicker(QWidget* parent = nullptr);
    void setColor(Argb c);
    Argb color() const;

    std::function<void(Argb)> onColorChanged;

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QColorDialog* dialog_ = nullptr;
    Argb color_ = 0xFFFFFFFF;
    bool settingByCode_ = false;
};

}  // namespace kit
