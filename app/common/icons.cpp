/*
 * Draws each Glyph with QPainter paths whose points are fractions of the target rectangle, so one
 * description scales to any size and takes the colour it is given. draw is the single renderer,
 * and painter wraps it as a kit::IconPainter for buttons. The note outline shared by two glyphs,
 * the logo and the placeholder cover comes from noteShape. logo, programIcon, messageIcon and
 * placeholderCover paint fixed images into QImage buffers.
 */
#include "app/common/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

#include "kit/font.h"

namespace icons {

namespace {

// The line width follows the rectangle's width, with 1.2 pixels as the floor. An 18-pixel icon at
// 0.09 gets 1.62 pixels, and a 10-pixel icon would get 0.9, which is raised to 1.2.
QPen strokePen(QColor c, const QRectF& r, double weight = 0.09) {
    QPen pen(c, std::max(1.2, r.width() * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// Maps fractions of the rectangle to a point. In a 20 by 20 rectangle at the origin, (0.28, 0.16)
// becomes (5.6, 3.2).
QPointF at(const QRectF& r, double fx, double fy) { return {r.left() + r.width() * fx, r.top() + r.height() * fy}; }

// One outline filled once: with a translucent colour, a stroked stem drawn
// over the filled heads would show brighter where the two overlap.
void noteShape(QPainter& p, const QRectF& r, QColor c) {
    QPainterPath stem;
    stem.moveTo(at(r, 0.38, 0.72));
    stem.lineTo(at(r, 0.38, 0.18));
    stem.lineTo(at(r, 0.80, 0.10));
    stem.lineTo(at(r, 0.80, 0.62));
    // The stroker turns the open stem polyline into a filled outline, so it can be merged with the
    // two head ellipses into one path.
    QPainterPathStroker stroker(strokePen(c, r, 0.08));
    QPainterPath heads;
    heads.addEllipse(QRectF(at(r, 0.16, 0.62), QSizeF(r.width() * 0.25, r.height() * 0.2)));
    heads.addEllipse(QRectF(at(r, 0.58, 0.52), QSizeF(r.width() * 0.25, r.height() * 0.2)));
    QPainterPath note = stroker.createStroke(stem).united(heads);
    p.fillPath(note, c);
}

}  // namespace

void draw(QPainter& p, Glyph g, const QRectF& r, QColor c) {
    // save and restore wrap every glyph, so the caller's pen, brush, font and transform come back
    // unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // This is the default outline pen with no fill. The cases that fill, or change the pen weight,
    // set their own.
    p.setPen(strokePen(c, r));
    p.setBrush(Qt::NoBrush);
    switch (g) {
    case Glyph::Play: {
        QPainterPath t;
        t.moveTo(at(r, 0.28, 0.16));
        t.lineTo(at(r, 0.86, 0.5));
        t.lineTo(at(r, 0.28, 0.84));
        t.closeSubpath();
        // A thin round-joined pen over the filled triangle softens its corners.
        p.setPen(QPen(c, r.width() * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(c);
        p.drawPath(t);
        break;
    }
    case Glyph::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(at(r, 0.24, 0.16), QSizeF(r.width() * 0.17, r.height() * 0.68)), 2, 2);
        p.drawRoundedRect(QRectF(at(r, 0.59, 0.16), QSizeF(r.width() * 0.17, r.height() * 0.68)), 2, 2);
        break;
    case Glyph::Previous:
    case Glyph::Next: {
        // Previous is Next mirrored about the rectangle's centre: translate there, flip x, and
        // translate back. The inner save and restore undo the flip.
        p.save();
        if (g == Glyph::Previous) {
            p.translate(r.center());
            p.scale(-1, 1);
            p.translate(-r.center());
        }
        QPainterPath t;
        t.moveTo(at(r, 0.2, 0.2));
        t.lineTo(at(r, 0.68, 0.5));
        t.lineTo(at(r, 0.2, 0.8));
        t.closeSubpath();
        p.setPen(QPen(c, r.width() * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(c);
        p.drawPath(t);
        p.setPen(strokePen(c, r, 0.1));
        p.drawLine(at(r, 0.8, 0.2), at(r, 0.8, 0.8));
        p.restore();
        break;
    }
    case Glyph::RepeatOne: {
        // Two open L-shaped strokes with rounded corners run in opposite directions. The pairs of
        // short lines below add an arrowhead at each end, and a bold "1" sits in the middle.
        QPainterPath loop;
        loop.moveTo(at(r, 0.2, 0.55));
        loop.lineTo(at(r, 0.2, 0.35));
        loop.quadTo(at(r, 0.2, 0.22), at(r, 0.34, 0.22));
        loop.lineTo(at(r, 0.84, 0.22));
        loop.moveTo(at(r, 0.8, 0.45));
        loop.lineTo(at(r, 0.8, 0.65));
        loop.quadTo(at(r, 0.8, 0.78), at(r, 0.66, 0.78));
        loop.lineTo(at(r, 0.16, 0.78));
        p.drawPath(loop);
        p.drawLine(at(r, 0.72, 0.1), at(r, 0.84, 0.22));
        p.drawLine(at(r, 0.72, 0.34), at(r, 0.84, 0.22));
        p.drawLine(at(r, 0.28, 0.66), at(r, 0.16, 0.78));
        p.drawLine(at(r, 0.28, 0.9), at(r, 0.16, 0.78));
        // The digit is 38% of the height, with 6 as the floor. At 16 pixels, 6.08 truncates to 6.
        QFont f = kit::uiFont(std::max(6, static_cast<int>(r.height() * 0.38)), QFont::Bold);
        p.setFont(f);
        p.setPen(c);
        p.drawText(r, Qt::AlignCenter, "1");
        break;
    }
    case Glyph::Lyrics:
    case Glyph::Translate: {
        // The box is inset by 8% at the sides and 12% at the top and bottom, and the character
        // inside is half the height.
        p.drawRoundedRect(r.adjusted(r.width() * 0.08, r.height() * 0.12, -r.width() * 0.08, -r.height() * 0.12), 3, 3);
        QFont f = kit::uiFont(std::max(6, static_cast<int>(r.height() * 0.5)), QFont::Bold);
        p.setFont(f);
        p.setPen(c);
        p.drawText(r, Qt::AlignCenter, g == Glyph::Lyrics ? QStringLiteral("词") : QStringLiteral("译"));
        break;
    }
    case Glyph::Volume: {
        QPainterPath s;
        s.moveTo(at(r, 0.12, 0.38));
        s.lineTo(at(r, 0.3, 0.38));
        s.lineTo(at(r, 0.52, 0.18));
        s.lineTo(at(r, 0.52, 0.82));
        s.lineTo(at(r, 0.3, 0.62));
        s.lineTo(at(r, 0.12, 0.62));
        s.closeSubpath();
        p.setBrush(c);
        p.drawPath(s);
        p.setBrush(Qt::NoBrush);
        // drawArc takes 1/16 degrees. Starting at -60 degrees with a 120-degree span draws the
        // right-facing part of each sound wave, and the second arc is larger.
        p.drawArc(QRectF(at(r, 0.46, 0.3), QSizeF(r.width() * 0.28, r.height() * 0.4)), -60 * 16, 120 * 16);
        p.drawArc(QRectF(at(r, 0.44, 0.14), QSizeF(r.width() * 0.46, r.height() * 0.72)), -60 * 16, 120 * 16);
        break;
    }
    case Glyph::PlayList:
        for (int i = 0; i < 3; ++i) p.drawLine(at(r, 0.14, 0.25 + i * 0.22), at(r, i == 2 ? 0.52 : 0.86, 0.25 + i * 0.22));
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        {
            QPainterPath t;
            t.moveTo(at(r, 0.66, 0.6));
            t.lineTo(at(r, 0.9, 0.76));
            t.lineTo(at(r, 0.66, 0.92));
            t.closeSubpath();
            p.drawPath(t);
        }
        break;
    case Glyph::Device:
        // An upright rounded body with a round speaker and a dot above it.
        p.drawRoundedRect(QRectF(at(r, 0.22, 0.1), QSizeF(r.width() * 0.56, r.height() * 0.8)), 3, 3);
        p.drawEllipse(QRectF(at(r, 0.37, 0.45), QSizeF(r.width() * 0.26, r.height() * 0.26)));
        p.drawPoint(at(r, 0.5, 0.26));
        break;
    case Glyph::Settings: {
        QPointF ctr = r.center();
        const double ro = r.width() * 0.42, ri = r.width() * 0.31;
        QPainterPath gear;
        // Sixteen steps of pi/8 alternate between outer radius 0.42w and inner radius 0.31w. Each
        // step adds two points at plus and minus pi/16 from its angle, so the outline forms 8
        // flat-topped teeth.
        for (int i = 0; i < 16; ++i) {
            double a0 = i * M_PI / 8;
            double rad = (i % 2 == 0) ? ro : ri;
            QPointF pt(ctr.x() + rad * std::cos(a0 - M_PI / 16), ctr.y() + rad * std::sin(a0 - M_PI / 16));
            QPointF pt2(ctr.x() + rad * std::cos(a0 + M_PI / 16), ctr.y() + rad * std::sin(a0 + M_PI / 16));
            if (i == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
            gear.lineTo(pt2);
        }
        gear.closeSubpath();
        p.setPen(strokePen(c, r, 0.07));
        p.drawPath(gear);
        p.drawEllipse(ctr, r.width() * 0.12, r.width() * 0.12);
        break;
    }
    case Glyph::MiniWindow:
        p.drawRoundedRect(r.adjusted(r.width() * 0.1, r.height() * 0.18, -r.width() * 0.1, -r.height() * 0.18), 2, 2);
        p.setBrush(c);
        // A filled small rectangle in the lower right quarter of the outlined window.
        p.drawRect(QRectF(at(r, 0.5, 0.5), QSizeF(r.width() * 0.25, r.height() * 0.16)));
        break;
    case Glyph::Minimize: p.drawLine(at(r, 0.2, 0.55), at(r, 0.8, 0.55)); break;
    case Glyph::Maximize:
        p.setPen(strokePen(c, r, 0.075));
        p.drawRoundedRect(r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2), 2, 2);
        break;
    case Glyph::Restore:
        p.setPen(strokePen(c, r, 0.075));
        p.drawRoundedRect(QRectF(at(r, 0.2, 0.32), QSizeF(r.width() * 0.48, r.height() * 0.48)), 2, 2);
        // The rounded square sits lower left, and the polyline draws the top and right edges of
        // the window behind it.
        p.drawPolyline(QPolygonF({at(r, 0.34, 0.2), at(r, 0.8, 0.2), at(r, 0.8, 0.66)}));
        break;
    case Glyph::Close:
        p.setPen(strokePen(c, r, 0.075));
        p.drawLine(at(r, 0.24, 0.24), at(r, 0.76, 0.76));
        p.drawLine(at(r, 0.76, 0.24), at(r, 0.24, 0.76));
        break;
    case Glyph::Search:
        p.drawEllipse(QRectF(at(r, 0.14, 0.14), QSizeF(r.width() * 0.56, r.height() * 0.56)));
        p.drawLine(at(r, 0.64, 0.64), at(r, 0.86, 0.86));
        break;
    case Glyph::Home: {
        QPainterPath h;
        h.moveTo(at(r, 0.12, 0.46));
        h.lineTo(at(r, 0.5, 0.14));
        h.lineTo(at(r, 0.88, 0.46));
        h.moveTo(at(r, 0.22, 0.38));
        h.lineTo(at(r, 0.22, 0.86));
        h.lineTo(at(r, 0.78, 0.86));
        h.lineTo(at(r, 0.78, 0.38));
        p.drawPath(h);
        p.drawLine(at(r, 0.5, 0.62), at(r, 0.5, 0.86));
        break;
    }
    case Glyph::LocalMusic:
    case Glyph::MusicNote: noteShape(p, r, c); break;
    case Glyph::ChevronDown:
        // Two strokes meeting at the bottom middle.
        p.drawPolyline(QPolygonF({at(r, 0.22, 0.38), at(r, 0.5, 0.66), at(r, 0.78, 0.38)}));
        break;
    case Glyph::FullScreen:
        p.drawPolyline(QPolygonF({at(r, 0.16, 0.38), at(r, 0.16, 0.16), at(r, 0.38, 0.16)}));
        p.drawPolyline(QPolygonF({at(r, 0.62, 0.16), at(r, 0.84, 0.16), at(r, 0.84, 0.38)}));
        p.drawPolyline(QPolygonF({at(r, 0.84, 0.62), at(r, 0.84, 0.84), at(r, 0.62, 0.84)}));
        p.drawPolyline(QPolygonF({at(r, 0.38, 0.84), at(r, 0.16, 0.84), at(r, 0.16, 0.62)}));
        break;
    case Glyph::Heart: {
        QPainterPath h;
        h.moveTo(at(r, 0.5, 0.84));
        // Four cubic curves trace the left lobe down into the middle notch and the right lobe back
        // to the bottom point. The heart is stroked, not filled.
        h.cubicTo(at(r, 0.1, 0.56), at(r, 0.04, 0.2), at(r, 0.3, 0.18));
        h.cubicTo(at(r, 0.42, 0.17), at(r, 0.5, 0.28), at(r, 0.5, 0.32));
        h.cubicTo(at(r, 0.5, 0.28), at(r, 0.58, 0.17), at(r, 0.7, 0.18));
        h.cubicTo(at(r, 0.96, 0.2), at(r, 0.9, 0.56), at(r, 0.5, 0.84));
        p.drawPath(h);
        break;
    }
    case Glyph::Folder: {
        QPainterPath f;
        f.moveTo(at(r, 0.1, 0.8));
        f.lineTo(at(r, 0.1, 0.22));
        f.lineTo(at(r, 0.4, 0.22));
        f.lineTo(at(r, 0.48, 0.32));
        f.lineTo(at(r, 0.9, 0.32));
        f.lineTo(at(r, 0.9, 0.8));
        f.closeSubpath();
        p.drawPath(f);
        break;
    }
    }
    p.restore();
}

kit::IconPainter painter(Glyph g) {
    // The lambda ignores the IconPainter's boolean argument, and every glyph is drawn the same
    // whatever that flag is.
    return [g](QPainter& p, const QRectF& r, QColor c, bool) { draw(p, g, r, c); };
}

QImage logo(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so only the rounded square is opaque.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, QColor(0x5B, 0xA8, 0xFF));
    g.setColorAt(1, QColor(0x6E, 0x4B, 0xFF));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The corner radius is 26% of the size. The white note fills the middle 60%.
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.26, size * 0.26);
    noteShape(p, QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6), Qt::white);
    return img;
}

QIcon programIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(logo(16)));
    icon.addPixmap(QPixmap::fromImage(logo(32)));
    return icon;
}

QImage messageIcon(int kind) {
    static const QColor discs[] = {QColor(0xF5, 0xB7, 0x00), QColor(0x2F, 0x80, 0xED), QColor(0x22, 0xB5, 0x73),
                                   QColor(0xF2, 0x8C, 0x28), QColor(0xE5, 0x48, 0x4D)};
    // Kinds outside 0..4 give a null QImage, which the message dialog uses to drop the icon's
    // column.
    if (kind < 0 || kind > 4) return {};
    QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // One disc colour per kind, indexed by kind. The white mark drawn next is a question mark for
    // 0, an "i" for 1, a tick for 2, an exclamation mark for 3 and a cross for 4.
    p.setBrush(discs[kind]);
    p.drawEllipse(QRectF(4, 4, 52, 52));
    QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: {
        QPainterPath q;
        q.moveTo(22, 24);
        q.cubicTo(22, 14, 38, 14, 38, 24);
        q.cubicTo(38, 31, 30, 31, 30, 37);
        p.drawPath(q);
        p.drawPoint(QPointF(30, 45));
        break;
    }
    case 1:
        p.drawPoint(QPointF(30, 18));
        p.drawLine(QPointF(30, 27), QPointF(30, 43));
        break;
    case 2: p.drawPolyline(QPolygonF({QPointF(19, 31), QPointF(27, 39), QPointF(42, 22)})); break;
    case 3:
        p.drawLine(QPointF(30, 16), QPointF(30, 34));
        p.drawPoint(QPointF(30, 43));
        break;
    case 4:
        p.drawLine(QPointF(21, 21), QPointF(39, 39));
        p.drawLine(QPointF(39, 21), QPointF(21, 39));
        break;
    }
    return img;
}

QImage placeholderCover(int size) {
    // The image is not cleared first: fillRect covers every pixel with the gradient.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, QColor(0x2B, 0x3A, 0x55));
    g.setColorAt(1, QColor(0x3A, 0x2B, 0x55));
    p.fillRect(img.rect(), g);
    // The note is white at alpha 160 over the middle 40%. noteShape fills a single outline, so no
    // overlap shows brighter.
    noteShape(p, QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4), QColor(255, 255, 255, 160));
    return img;
}

}  // namespace icons
