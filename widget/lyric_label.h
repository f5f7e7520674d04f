#pragma once
// The lyric label: a kit label whose text is drawn once into an image and
// then only blended at the fade's opacity. The fades repaint it up to a
// display frame at a time; glyphs drawn at a partial opacity each cost a
// blend of their own, the image one blend per frame.

#include <QImage>

#include "kit/label.h"

class LyricLabel : public kit::Label {
public:
    explicit LyricLabel(QWidget* parent = nullptr) : kit::Label(parent) {}

    // How many times the text was laid out and drawn (not blended).
    int renders() const { return renders_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Key {
        QString text;
        QSize size;
        QFont font;
        kit::Argb color = 0;
        Qt::Alignment alignment;
        qreal ratio = 1;
        bool operator==(const Key&) const = default;
    };
    Key key_;
    QImage image_;
    int renders_ = 0;
};
