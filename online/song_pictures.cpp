// The built-in pictures.

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "online/song_info.h"

namespace {

// A 200 by 200 square in a diagonal gradient with a white glyph: a note for
// songs, three list lines and a note for playlists. Drawn without text, so the
// bytes are the same on every machine.
Bytes drawPicture(QColor from, QColor to, bool playlist) {
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 200, 200);
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillRect(image.rect(), g);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        if (playlist) {
            for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(44, 56 + i * 26, 70, 10), 5, 5);
        }
        const qreal dx = playlist ? 30 : 0;
        // Note head, stem and flag.
        p.drawEllipse(QRectF(70 + dx, 118, 38, 30));
        p.drawRect(QRectF(100 + dx, 50, 8, 84));
        QPainterPath flag;
        flag.moveTo(104 + dx, 50);
        flag.cubicTo(124 + dx, 56, 138 + dx, 70, 132 + dx, 92);
        flag.cubicTo(128 + dx, 78, 118 + dx, 72, 104 + dx, 70);
        flag.closeSubpath();
        p.drawPath(flag);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

}  // namespace

const Bytes& defaultCoverPicture() {
    static const Bytes picture = drawPicture(QColor(0x3A, 0x7B, 0xF0), QColor(0x8E, 0x44, 0xD8), false);
    return picture;
}

const Bytes& defaultPlaylistCoverPicture() {
    static const Bytes picture = drawPicture(QColor(0x16, 0xA0, 0x85), QColor(0x2C, 0x6E, 0xD8), true);
    return picture;
}
