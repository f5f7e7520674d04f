#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

#include "foundation/text.h"

namespace kit {

// A picture box: shows PNG/JPEG bytes (or an image) scaled to cover the box,
// with optional rounded corners. Unreadable bytes show nothing.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    void setPicture(const Bytes& bytes);
    const Bytes& picture() const { return bytes_; }
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    bool hasPicture() const { return !image_.isNull(); }
    void setCornerRadius(int r);
    // Drawn (clipped to the corners) while the box has no picture.
    void setPlaceholder(std::function<void(QPainter&, const QRect&)> painter);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Bytes bytes_;
    QImage image_;
    int corner_ = 0;
    std::function<void(QPainter&, const QRect&)> placeholder_;
};

}  // namespace kit
