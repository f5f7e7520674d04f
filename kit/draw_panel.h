#pragma once

#include <QImage>
#include <QWidget>

#include "kit/geometry.h"

namespace kit {

// A drawing panel: drawing goes into an off-screen picture of the panel's
// size and appears when refresh is called, so a frame is never half drawn.
class DrawPanel : public QWidget {
    Q_OBJECT
public:
    explicit DrawPanel(QWidget* parent = nullptr);

    // Fills the whole picture with the colour (0 = transparent).
    void clear(Argb colour = 0);
    // A rectangle filled with a vertical gradient from top to bottom colour.
    void fillRect(int x, int y, int w, int h, Argb top, Argb bottom);
    void refresh();
    const QImage& picture() const { return image_; }
    QRect clientRect() const { return rect(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage image_;
    QImage shown_;
};

}  // namespace kit
