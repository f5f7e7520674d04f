#include "online/picture_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace {

// Qt's own limit on one decoded image, in MB; set here so that a change of
// Qt's default never widens it.
constexpr int kAllocationLimitMb = 256;

QByteArray viewOf(const Bytes& bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool withinPixelBound(QSize size) {
    return size.isValid() && static_cast<std::int64_t>(size.width()) * size.height() <= kMaxPicturePixels;
}

}  // namespace

QImage decodePicture(const Bytes& bytes, QSize drawn) {
    if (bytes.empty()) return {};
    QByteArray data = viewOf(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMb);
    const QSize size = reader.size();
    if (!withinPixelBound(size)) return {};
    const QSize wanted = size.scaled(drawn, Qt::KeepAspectRatioByExpanding);
    if (wanted.width() < size.width() && !wanted.isEmpty()) reader.setScaledSize(wanted);
    return reader.read();
}

Bytes pictureForDisplay(const Bytes& bytes, QSize bound) {
    if (bytes.empty()) return {};
    QByteArray data = viewOf(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!reader.canRead()) return bytes;
    const QSize size = reader.size();
    if (!withinPixelBound(size)) return {};
    const bool fits = size.width() <= bound.width() && size.height() <= bound.height();
    if (fits && static_cast<std::int64_t>(size.width()) * size.height() <= kPassThroughPixels) return bytes;
    if (!fits) reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return {};
    QByteArray bmp;
    QBuffer out(&bmp);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "BMP")) return {};
    return Bytes(bmp.begin(), bmp.end());
}
