#include "kit/label.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "kit/form.h"

namespace kit {

Label::Label(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents, false); }

// A label set to what it shows already is not drawn again: the position
// label is set on every tick of the engine clock, and its text changes once
// a second.
void Label::setText(std::string_view text) {
    QString next = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (next == text_) return;
    text_ = std::move(next);
    update();
}
void Label::setColor(Argb c) {
    if (c == color_) return;
    color_ = c;
    update();
}
void Label::setAlignment(Qt::Alignment a) {
    align_ = a;
    update();
}
void Label::setAlignmentCode(int code) {
    if (code < 0 || code > 8) code = 1;
    static const Qt::Alignment h[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment v[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    setAlignment(h[code / 3] | v[code % 3]);
}

void Label::setOpacity(int a) {
    opacity_ = std::clamp(a, 0, 255);
    update();
}
void Label::setWordWrap(bool on) {
    wrap_ = on;
    update();
}
void Label::setElide(bool on) {
    elide_ = on;
    update();
}

QRect Label::shownRect() const {
    QRect shown = rect();
    QPoint origin;  // this label's top left in the coordinates of `holder`
    const QWidget* child = this;
    for (const QWidget* holder = parentWidget(); holder && !child->isWindow() && !qobject_cast<const Frame*>(holder);
         child = holder, holder = holder->parentWidget()) {
        origin += child->pos();
        shown &= holder->rect().translated(-origin);
    }
    return shown;
}

void Label::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(opacity_ / 255.0);
    p.setFont(font());
    p.setPen(argbColor(color_));
    if (wrap_) {
        p.drawText(rect(), static_cast<int>(align_) | Qt::TextWordWrap, text_);
        return;
    }
    if (!elide_) {
        p.drawText(rect(), static_cast<int>(align_), text_);
        return;
    }
    // Elided within the part that is shown: cut at the label's own end, the
    // text would lose its last characters and the ellipsis under its holder's
    // edge, through the middle of a glyph.
    const QRect shown = shownRect();
    if (shown.width() <= 0) return;
    const QRect box(shown.x(), 0, shown.width(), height());
    p.drawText(box, static_cast<int>(align_), QFontMetrics(font()).elidedText(text_, Qt::ElideRight, box.width()));
}

int measureTextHeight(const QString& text, const QFont& font, int maxWidth) {
    QFontMetrics fm(font);
    return fm.boundingRect(QRect(0, 0, std::max(1, maxWidth), 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text).height();
}

}  // namespace kit
