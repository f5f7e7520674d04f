/*
 * Paints a rounded, skinned button whose fill follows its pressed, hover and selected states, with
 * an optional picture clipped to the rounded shape, a drawn icon and a caption. Each setter stores
 * its value and asks for a repaint, and the click signal is handed on to the onClick callback.
 */
#include "kit/button.h"

#include <QPainter>
#include <QPainterPath>

namespace kit {

Button::Button(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Kit buttons answer the mouse only: a focused button would take Space
    // and Enter from the window's own key handler.
    setFocusPolicy(Qt::NoFocus);
    // onClick is looked up at each click, so it may be set or cleared at any time after
    // construction.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

void Button::setCaption(std::string_view t) { setText(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()))); }

void Button::setPicture(const Bytes& bytes) {
    pictureBytes_ = bytes;
    // Empty or unreadable bytes give a null image, which paintEvent skips, while picture() still
    // returns the bytes as given.
    picture_ = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    update();
}

void Button::setImage(const QImage& image) {
    // The bytes are cleared so picture() gives back nothing rather than the bytes of an earlier
    // picture that no longer matches what is shown.
    pictureBytes_.clear();
    picture_ = image;
    update();
}

void Button::setIcon(IconPainter painter, int size) {
    icon_ = std::move(painter);
    iconSize_ = size;
    update();
}

void Button::setSkin(const ButtonSkin& skin) {
    skin_ = skin;
    update();
}

void Button::setToggle(bool on) { setCheckable(on); }

void Button::setSelected(bool on) {
    // setChecked does nothing on a button that is not checkable, so selecting makes it checkable
    // first.
    if (!isCheckable()) setCheckable(true);
    setChecked(on);
    update();
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool sel = isChecked();
    // Fill order: normal, then the selected colour if the skin has one, then pressed overrides
    // everything; hover applies only when the button is not down and is not showing a selected
    // colour.
    Argb fill = skin_.normal;
    if (sel && skin_.selected) fill = skin_.selected;
    if (isDown() && skin_.pressed)
        fill = skin_.pressed;
    else if (underMouse() && skin_.hover && !(sel && skin_.selected))
        fill = skin_.hover;  // a selected button keeps its colour under the pointer
    // Moving half a pixel in on each side puts the one-pixel border on whole pixels instead of
    // smearing it over two.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, skin_.radius, skin_.radius);
    if (qAlpha(fill)) p.fillPath(path, argbColor(fill));
    if (qAlpha(skin_.border)) {
        p.setPen(QPen(argbColor(skin_.border), 1));
        p.drawPath(path);
    }
    QColor fg = argbColor(sel && skin_.selectedText ? skin_.selectedText : skin_.text);
    // A disabled button draws its icon and caption at 40% opacity; the fill and border keep their
    // colours.
    if (!isEnabled()) fg.setAlphaF(0.4f);
    if (!picture_.isNull()) {
        p.save();
        p.setClipPath(path);
        p.drawImage(rect(), picture_);
        p.restore();
    }
    QRectF content = rect();
    if (icon_) {
        if (text().isEmpty()) {
            // With no caption the icon is centred, e.g. a 40x32 button with an 18 px icon draws it
            // at (11, 7).
            QRectF ir((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
            icon_(p, ir, fg, sel);
            return;
        }
        // With a caption the icon sits 10 px from the left, and the text starts 6 px right of the
        // icon, left-aligned and vertically centred.
        QRectF ir(10, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
        icon_(p, ir, fg, sel);
        content.setLeft(ir.right() + 6);
    }
    if (!text().isEmpty()) {
        p.setPen(fg);
        p.setFont(font());
        p.drawText(content, icon_ ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter, text());
    }
}

}  // namespace kit
