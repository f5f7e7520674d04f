/*
 * Blurs pictures with repeated box filters and lays a colour over them. boxPassTransposed averages
 * each row in a sliding window and writes the result transposed. Calling it twice therefore blurs
 * both directions and restores the orientation, and blurImage runs that pair three times.
 * applyImageEffect chooses by mode whether the picture is blurred before the colour is painted
 * over it.
 */
#include "kit/image_effect.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace kit {

namespace {
// One horizontal box pass over premultiplied ARGB rows, written transposed so
// the next call blurs the other direction.
QImage boxPassTransposed(const QImage& src, int r) {
    const int w = src.width(), h = src.height();
    QImage dst(h, w, QImage::Format_ARGB32_Premultiplied);
    const int window = 2 * r + 1;
    std::vector<int> acc(4);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        std::fill(acc.begin(), acc.end(), 0);
        auto add = [&](QRgb px, int sign) {
            acc[0] += sign * qAlpha(px);
            acc[1] += sign * qRed(px);
            acc[2] += sign * qGreen(px);
            acc[3] += sign * qBlue(px);
        };
        // The window is primed with samples -r to r, with edge pixels repeated by clamping, so the
        // first output already averages 2r+1 samples.
        for (int i = -r; i <= r; ++i) add(line[std::clamp(i, 0, w - 1)], 1);
        for (int x = 0; x < w; ++x) {
            QRgb* out = reinterpret_cast<QRgb*>(dst.scanLine(x));
            out[y] = qRgba(acc[1] / window, acc[2] / window, acc[3] / window, acc[0] / window);
            // The window slides by dropping its leftmost sample and adding the next one on the
            // right.
            add(line[std::clamp(x - r, 0, w - 1)], -1);
            add(line[std::clamp(x + r + 1, 0, w - 1)], 1);
        }
    }
    return dst;
}
}  // namespace

QImage blurImage(const QImage& image, int radius) {
    if (radius <= 0 || image.isNull()) return image;
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each of the three passes gets a third of the radius, at least 1. Radius 9 gives windows 7 px
    // wide.
    int r = std::max(1, radius / 3);
    for (int pass = 0; pass < 3; ++pass) img = boxPassTransposed(boxPassTransposed(img, r), r);
    return img;
}

QImage applyImageEffect(const QImage& image, int mode, int blur, Argb colour) {
    if (mode != 2 && mode != 3) return image;
    QImage img = mode == 3 ? blurImage(image, blur) : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(img.rect(), argbColor(colour));
    return img;
}

}  // namespace kit
