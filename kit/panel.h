#pragma once

#include <QImage>
#include <QWidget>

#include "foundation/text.h"
#include "kit/geometry.h"

namespace kit {

// A panel (mask): a container with a fill colour, a background picture drawn
// to cover it, an optional blur of that picture and rounded corners. A blur
// layer is a panel with a blur radius; a colour layer is a panel with a fill.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);

    // PNG/JPEG bytes; empty bytes remove the picture.
    void setBackgroundPicture(const Bytes& bytes);
    void setBackgroundImage(const QImage& image);
    const Bytes& backgroundPicture() const { return pictureBytes_; }
    bool hasBackgroundPicture() const { return !picture_.isNull(); }
    void setFillColor(Argb c);
    Argb fillColor() const { return fill_; }
    void setBlurRadius(int r);
    int blurRadius() const { return blur_; }
    void setCornerRadius(int r);
    void setBorderColor(Argb c);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildCache();

    Bytes pictureBytes_;
    QImage picture_;
    QImage cache_;  // picture scaled to cover and blurred, for the current size
    Argb fill_ = 0;
    Argb border_ = 0;
    int blur_ = 0;
    int corner_ = 0;
};

// A blur filter: shows what lies beneath it in its parent, blurred by the
// strength. It samples the parent when shown, moved or asked to refresh.
class BlurFilter : public QWidget {
    Q_OBJECT
public:
    explicit BlurFilter(QWidget* parent = nullptr);
    void setBlurStrength(int s);
    int blurStrength() const { return strength_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QImage sample_;
    int strength_ = 0;
    bool sampling_ = false;
};

}  // namespace kit
