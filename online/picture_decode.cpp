/*
 * Decodes pictures from outside while refusing any whose header size exceeds kMaxPicturePixels,
 * before a pixel is read. Both functions read the caller's bytes in place through BoundedReader,
 * which also caps Qt's allocation. Where the picture is larger than needed, they set a scaled size
 * so it is decoded small.
 */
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

// A reader over the bytes (not copied), bounded in what it may allocate.
struct BoundedReader {
    // Members start in declaration order: buffer needs data, and reader needs buffer. The bytes
    // are viewed, not copied, so they must outlive the reader.
    explicit BoundedReader(const Bytes& bytes) : data(viewOf(bytes)), buffer(&data), reader(&buffer) {
        buffer.open(QIODevice::ReadOnly);
        reader.setAllocationLimit(kAllocationLimitMb);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

}  // namespace

QImage decodePicture(const Bytes& bytes, QSize drawn) {
    if (bytes.empty()) return {};
    BoundedReader bounded(bytes);
    QImageReader& reader = bounded.reader;
    const QSize size = reader.size();
    if (!withinPixelBound(size)) return {};
    // This covers the drawn box and only ever shrinks: 1000x500 drawn at 100x100 gives 200x100,
    // while 50x50 stays as it is.
    const QSize wanted = size.scaled(drawn, Qt::KeepAspectRatioByExpanding);
    if (wanted.width() < size.width() && !wanted.isEmpty()) reader.setScaledSize(wanted);
    return reader.read();
}

Bytes pictureForDisplay(const Bytes& bytes, QSize bound) {
    if (bytes.empty()) return {};
    BoundedReader bounded(bytes);
    QImageReader& reader = bounded.reader;
    if (!reader.canRead()) return bytes;
    const QSize size = reader.size();
    if (!withinPixelBound(size)) return {};
    const bool fits = size.width() <= bound.width() && size.height() <= bound.height();
    // 300x200 within the bound (60000 pixels) passes through unchanged; 400x300 within it is
    // re-encoded as BMP at full size.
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
