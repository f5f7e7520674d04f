#pragma once

#include <QAbstractButton>
#include <QImage>

#include <functional>
#include <string>
#include <string_view>

#include "foundation/text.h"
#include "kit/geometry.h"

namespace kit {

// Colours of a button in its states (0 = transparent) and its corner radius.
struct ButtonSkin {
    Argb normal = 0;
    Argb hover = 0x14FFFFFF;
    Argb pressed = 0x22FFFFFF;
    Argb selected = 0;
    Argb text = 0xFF242424;
    Argb selectedText = 0;  // 0: same as text
    Argb border = 0;
    int radius = 6;
};

// Draws an icon into the rectangle in the given colour; hover and selected
// let an icon change with the state.
using IconPainter = std::function<void(QPainter&, const QRectF&, QColor, bool selected)>;

// A button or, with setToggle, a toggle button: caption, picture (PNG/JPEG
// bytes) or a drawn icon, and the selected state.
class Button : public QAbstractButton {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);

    void setCaption(std::string_view text);
    std::string caption() const { return text().toStdString(); }
    // The picture's bytes as given; an unreadable picture shows nothing.
    void setPicture(const Bytes& bytes);
    // A picture already in memory; it has no bytes to give back.
    void setImage(const QImage& image);
    const Bytes& picture() const { return pictureBytes_; }
    void setIcon(IconPainter painter, int iconSize = 18);
    void setSkin(const ButtonSkin& skin);
    const ButtonSkin& skin() const { return skin_; }
    // A toggle flips its selected state on every click.
    void setToggle(bool on);
    void setSelected(bool on);
    bool selected() const { return isChecked(); }

    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ButtonSkin skin_;
    Bytes pictureBytes_;
    QImage picture_;
    IconPainter icon_;
    int iconSize_ = 18;
};

// A plain container of buttons; a click on the group itself does nothing.
class ButtonGroup : public QWidget {
    Q_OBJECT
public:
    explicit ButtonGroup(QWidget* parent = nullptr) : QWidget(parent) {}
};

}  // namespace kit
