#pragma once

#include <QWidget>

#include <string>
#include <string_view>

#include "kit/geometry.h"

namespace kit {

// A text label: font, ARGB colour, alignment code, opacity 0-255, word wrap.
class Label : public QWidget {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);

    void setText(std::string_view text);
    std::string text() const { return text_.toStdString(); }
    QString qtext() const { return text_; }
    void setColor(Argb c);
    Argb color() const { return color_; }
    void setAlignment(Qt::Alignment a);
    // The kit's label alignment codes, a 3 by 3 grid read row by row:
    // 0 top left, 1 left, 2 bottom left, 3 top centre, 4 centre, 5 bottom
    // centre, 6 top right, 7 right, 8 bottom right. Other codes: left.
    void setAlignmentCode(int code);
    Qt::Alignment alignment() const { return align_; }
    void setOpacity(int alpha0to255);
    int opacity() const { return opacity_; }
    void setWordWrap(bool on);
    // A text too wide ends with "…" inside the part of the label that the
    // controls holding it show (on by default).
    void setElide(bool on);
    // That part, in the label's coordinates: the controls between the label
    // and its form's frame clip it; the frame does not, so a panel sliding in
    // at the window's edge keeps its texts whole.
    QRect shownRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Argb color_ = 0xFF242424;
    Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
    int opacity_ = 255;
    bool wrap_ = false;
    bool elide_ = true;
};

// The height of the text laid out in the font with at most `maxWidth` px per line.
int measureTextHeight(const QString& text, const QFont& font, int maxWidth);

}  // namespace kit
