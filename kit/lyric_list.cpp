/*
 * Holds lyric rows and paints the ones that fall in the dirty area, at a fixed pitch. Changes to
 * the row count or pitch go through fitHeight, which resizes the widget to rows times pitch; the
 * other setters only repaint. paintEvent takes each row's font and colour from the current index,
 * the row's own overrides and the skin. It splits a row with a translation into two lines, and
 * drawFitted shrinks or elides each line to fit its rectangle.
 */
#include "kit/lyric_list.h"

#include <QFontMetrics>

#include <QPaintEvent>
#include <QPainter>

#include "kit/font.h"

namespace kit {

LyricList::LyricList(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void LyricList::setRows(std::vector<LyricRow> rows) {
    rows_ = std::move(rows);
    // The old current index could point past the new rows.
    current_ = -1;
    fitHeight();
}

int LyricList::insertRow(int index, LyricRow row) {
    // An out-of-range index appends: with 5 rows, index -1 or 9 inserts at 5.
    if (index < 0 || index > rowCount()) index = rowCount();
    rows_.insert(rows_.begin() + index, std::move(row));
    fitHeight();
    return index;
}

void LyricList::deleteAllRows() {
    rows_.clear();
    current_ = -1;
    fitHeight();
}

void LyricList::setRowTitle(int index, std::string title) {
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].title = std::move(title);
    update();
}

void LyricList::setRowFont(int index, const QFont& f) {
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].font = f;
    update();
}

void LyricList::setRowColor(int index, Argb c) {
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].color = c;
    update();
}

void LyricList::setCurrentRow(int index) {
    current_ = (index >= 0 && index < rowCount()) ? index : -1;
    update();
}

void LyricList::setRowPitch(int px) {
    // A pitch of at least 1 keeps the divisions in paintEvent valid.
    pitch_ = px > 0 ? px : 1;
    fitHeight();
}
void LyricList::setRowWidth(int px) {
    rowWidth_ = px;
    update();
}
void LyricList::setSecondDisplayFlag(int flag) {
    secondFlag_ = flag;
    update();
}
void LyricList::setTextElement(int width, int align) {
    textWidth_ = width;
    textAlign_ = align;
    update();
}
void LyricList::setSkin(const LyricListSkin& s) {
    skin_ = s;
    update();
}

void LyricList::fitHeight() {
    resize(width(), std::max(1, rowCount() * pitch_));
    update();
}

namespace {
// A line wider than its row is drawn smaller (down to 10 px) and, when still
// too wide, cut with an ellipsis: the list's edges would clip it otherwise.
void drawFitted(QPainter& p, QFont f, const QRect& r, int flags, const QString& text) {
    const int room = std::max(1, r.width() - 4);
    int advance = QFontMetrics(f).horizontalAdvance(text);
    if (advance > room && f.pixelSize() > 10) {
        // The size scales by room over advance, with a floor of 10 px. At 20 px, a room of 200 and
        // an advance of 400 gives 10 px.
        f.setPixelSize(std::max(10, f.pixelSize() * room / advance));
        advance = QFontMetrics(f).horizontalAdvance(text);
    }
    p.setFont(f);
    const QString shown = advance > room ? QFontMetrics(f).elidedText(text, Qt::ElideRight, room) : text;
    p.drawText(r.adjusted(2, 0, -2, 0), flags, shown);
}
}  // namespace

void LyricList::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int tw = textWidth_ > 0 ? textWidth_ : width();
    // Codes 1 and 3 centre the text element in the list; other codes start it at the left edge.
    const int left = (textAlign_ == 3 || textAlign_ == 1) ? (width() - tw) / 2 : 0;
    const Qt::Alignment h = alignmentOfCode(textAlign_) & Qt::AlignHorizontal_Mask;
    // With pitch 55, a dirty area from y 100 to 300 draws rows 1 to 5.
    int first = std::max(0, e->rect().top() / pitch_);
    int last = std::min(rowCount() - 1, e->rect().bottom() / pitch_);
    for (int i = first; i <= last; ++i) {
        const auto& r = rows_[static_cast<size_t>(i)];
        const bool cur = i == current_;
        // A row without its own font uses 19 px demibold when current and 16 px otherwise.
        QFont f = r.font ? *r.font : uiFont(cur ? 19 : 16, cur ? QFont::DemiBold : QFont::Normal);
        if (cur && secondFlag_ == 1) f.setPixelSize(f.pixelSize() + 4);
        QRect row(left, i * pitch_, tw, pitch_);
        const bool two = !r.translation.empty();
        // The title sits in the upper part, bottom-aligned. The translation starts 2 px below the
        // middle, top-aligned, 4 px smaller but at least 10 px.
        QRect main = two ? row.adjusted(0, 4, 0, -pitch_ / 2 + 4) : row;
        // A row colour of 0 means the skin's text colour, and the current row always takes the
        // skin's current colour.
        p.setPen(argbColor(cur ? skin_.current : (r.color ? r.color : skin_.text)));
        drawFitted(p, f, main, static_cast<int>(h | (two ? Qt::AlignBottom : Qt::AlignVCenter)),
                   QString::fromStdString(r.title));
        if (two) {
            QFont tf = f;
            tf.setPixelSize(std::max(10, f.pixelSize() - 4));
            tf.setWeight(QFont::Normal);
            p.setPen(argbColor(skin_.translation));
            drawFitted(p, tf, row.adjusted(0, pitch_ / 2 + 2, 0, 0), static_cast<int>(h | Qt::AlignTop),
                       QString::fromStdString(r.translation));
        }
    }
}

}  // namespace kit
