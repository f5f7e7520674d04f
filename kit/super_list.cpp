/*
 * A vertically scrolled list that paints its own rows: an optional header of column titles, then
 * rows of left-to-right text cells or card rows with a round picture and wrapped text. Selection
 * and hover are row indexes that inserts and deletes shift to stay on the same row. updateScroll
 * derives the scroll range from the header and all row heights, and runs after changes in rows,
 * skin or size. Mouse events map points to rows through rowAt and hand indexes to the callbacks.
 */
#include "kit/super_list.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace kit {

SuperList::SuperList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(20);
}

void SuperList::setColumns(std::vector<ListElement> columns) {
    columns_ = std::move(columns);
    updateScroll();
}

void SuperList::fitToColumns(ListRow& row) const {
    // Only the first min(elements, columns) widths are copied; extra elements keep their own.
    for (size_t i = 0; i < row.elements.size() && i < columns_.size(); ++i) row.elements[i].width = columns_[i].width;
}

void SuperList::setRowsFollowColumns(bool on) {
    rowsFollowColumns_ = on;
    if (on)
        for (ListRow& r : rows_) fitToColumns(r);
    viewport()->update();
}

void SuperList::setColumnWidth(int column, int width) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    columns_[static_cast<size_t>(column)].width = width;
    if (rowsFollowColumns_)
        for (ListRow& r : rows_) fitToColumns(r);
    viewport()->update();
}

int SuperList::insertRow(int index, ListRow row) {
    if (index < 0 || index > rowCount()) index = rowCount();
    if (rowsFollowColumns_) fitToColumns(row);
    rows_.insert(rows_.begin() + index, std::move(row));
    // A selection at or after the insertion point moves down one to stay on the same row.
    if (selection_ >= index) ++selection_;
    updateScroll();
    return index;
}

bool SuperList::deleteRow(int index) {
    if (index < 0 || index >= rowCount()) return false;
    rows_.erase(rows_.begin() + index);
    // Deleting the selected row clears the selection; a selection below it moves up one.
    if (selection_ == index)
        selection_ = -1;
    else if (selection_ > index)
        --selection_;
    // Indexes below the deleted row shifted, so hover is cleared until the next mouse move.
    hover_ = -1;
    updateScroll();
    return true;
}

void SuperList::deleteAllRows() {
    rows_.clear();
    selection_ = hover_ = -1;
    updateScroll();
}

void SuperList::setRowText(int index, int element, std::string_view text) {
    if (index < 0 || index >= rowCount() || element < 0) return;
    auto& els = rows_[static_cast<size_t>(index)].elements;
    // Setting an element past the end grows the row with default elements up to it.
    if (element >= static_cast<int>(els.size())) els.resize(static_cast<size_t>(element) + 1);
    els[static_cast<size_t>(element)].text = std::string(text);
    viewport()->update();
}

void SuperList::setRowFontColor(int index, Argb normal, Argb selected) {
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].fontColor = normal;
    rows_[static_cast<size_t>(index)].selectedFontColor = selected;
    viewport()->update();
}

bool SuperList::setElemAttributeText(int index, int element, int width, int align) {
    if (index < 0 || index >= rowCount()) return false;
    auto& els = rows_[static_cast<size_t>(index)].elements;
    if (element < 0 || element >= static_cast<int>(els.size())) return false;
    els[static_cast<size_t>(element)].width = width;
    els[static_cast<size_t>(element)].align = align;
    viewport()->update();
    return true;
}

void SuperList::setSelection(int index) {
    selection_ = (index >= 0 && index < rowCount()) ? index : -1;
    viewport()->update();
}

void SuperList::setSkin(const SuperListSkin& s) {
    skin_ = s;
    updateScroll();
}

void SuperList::updateScroll() {
    // Example: header 32, three rows of 40 and a viewport 100 high give a total of 152 and a range
    // of 0 to 52.
    int total = header();
    for (const auto& r : rows_) total += r.height;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    viewport()->update();
}

void SuperList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScroll();
}

int SuperList::rowAt(QPoint p) const {
    // y becomes the offset into the rows below the header; the raw point is checked too, so a
    // point on the header hits nothing even when scrolled.
    int y = p.y() + verticalScrollBar()->value() - header();
    if (y < 0 || p.y() < header()) return -1;
    // Subtracts row heights in turn: heights 40 and 40 with y 55 leave 15 after row 0 and -25
    // after row 1, so row 1.
    for (int i = 0; i < rowCount(); ++i) {
        y -= rows_[static_cast<size_t>(i)].height;
        if (y < 0) return i;
    }
    return -1;
}

void SuperList::mousePressEvent(QMouseEvent* e) {
    setFocus();
    const int index = rowAt(e->position().toPoint());
    // A press outside any row clears the selection and does not call onClick.
    setSelection(index);
    if (index >= 0 && onClick) onClick(index);
}

namespace {
QRect cardTextRect(int listWidth, int top, int height) {
    // Card text starts 42 px down, below the picture and the two name lines that end at 40, takes
    // 47 px off the row's height, and splits the inset between left and right.
    return QRect(kCardTextInset / 2, top + 42, std::max(0, listWidth - kCardTextInset), std::max(0, height - 47));
}
}  // namespace

int SuperList::cardRowHeight(std::string_view text, int extra) const {
    // A box 1 << 20 px tall lets only the width limit the wrapping; extra is added as given,
    // beside the 47 px the card layout keeps outside its text.
    const QRect box = cardTextRect(width(), 0, 1 << 20);
    const QRect used = QFontMetrics(font()).boundingRect(QRect(0, 0, box.width(), box.height()),
                                                         Qt::TextWordWrap, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return used.height() + extra;
}

void SuperList::mouseDoubleClickEvent(QMouseEvent* e) {
    int r = rowAt(e->position().toPoint());
    if (r >= 0 && onActivate) onActivate(r);
}

void SuperList::mouseMoveEvent(QMouseEvent* e) {
    int r = rowAt(e->position().toPoint());
    if (r != hover_) {
        hover_ = r;
        viewport()->update();
    }
}

void SuperList::leaveEvent(QEvent*) {
    hover_ = -1;
    viewport()->update();
}

void SuperList::keyPressEvent(QKeyEvent* e) {
    // Enter and Delete are consumed only with a selected row and a callback set; otherwise the
    // scroll area handles the key.
    if (selection_ >= 0 && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onActivate) {
        onActivate(selection_);
        return;
    }
    if (selection_ >= 0 && e->key() == Qt::Key_Delete && onDelete) {
        onDelete(selection_);
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void SuperList::drawCard(QPainter& p, const ListRow& row, QRect r, QColor colour) const {
    auto text = [&](size_t element) {
        return element < row.elements.size() ? QString::fromStdString(row.elements[element].text) : QString();
    };
    const QRect avatar(r.left() + 12, r.top() + 4, 36, 36);
    if (!row.picture.isNull()) {
        p.save();
        QPainterPath clip;
        clip.addEllipse(QRectF(avatar));
        // IntersectClip keeps the painter's row clip while cutting the picture to a circle;
        // restore then drops the circle.
        p.setClipPath(clip, Qt::IntersectClip);
        p.drawImage(avatar, row.picture);
        p.restore();
    }
    const int x = avatar.right() + 10;
    QFontMetrics metrics(p.font());
    p.setPen(colour);
    p.drawText(QRect(x, r.top() + 4, r.width() - x - 8, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text(1), Qt::ElideRight, std::max(0, r.width() - x - 8)));
    QColor faint = colour;
    faint.setAlphaF(colour.alphaF() * 0.6f);
    p.setPen(faint);
    p.drawText(QRect(x, r.top() + 22, r.width() - x - 8, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text(2));
    p.setPen(colour);
    p.drawText(cardTextRect(width(), r.top(), r.height()), Qt::TextWordWrap, text(3));
}

void SuperList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    const int w = viewport()->width();
    auto drawElements = [&](const std::vector<ListElement>& els, QRect r, QColor colour) {
        int x = r.left() + 12;
        p.setPen(colour);
        for (const auto& el : els) {
            QRect cell(x, r.top(), el.width, r.height());
            QString t = QFontMetrics(p.font()).elidedText(QString::fromStdString(el.text), Qt::ElideRight, std::max(0, el.width - 8));
            p.drawText(cell.adjusted(0, 0, -8, 0), static_cast<int>(alignmentOfCode(el.align)) | Qt::TextSingleLine, t);
            x += el.width;
        }
    };
    // y is the first row's top in viewport coordinates: below the header, moved up by the scroll
    // value.
    int y = header() - verticalScrollBar()->value();
    // Rows are clipped below the header so a scrolled row never paints over it; the header is
    // drawn once clipping is off.
    p.setClipRect(QRect(0, header(), w, viewport()->height() - header()));
    for (int i = 0; i < rowCount(); ++i) {
        const auto& row = rows_[static_cast<size_t>(i)];
        QRect r(0, y, w, row.height);
        y += row.height;
        // Rows wholly above the header or below the viewport are skipped, but y has already
        // advanced past them.
        if (r.bottom() < header() || r.top() > viewport()->height()) continue;
        // Selection wins over hover, hover over the stripe on odd rows; a fully transparent colour
        // draws no background.
        Argb bg = i == selection_ ? skin_.selected : i == hover_ ? skin_.hover : (i % 2 ? skin_.stripe : 0);
        if (qAlpha(bg)) {
            p.setPen(Qt::NoPen);
            p.setBrush(argbColor(bg));
            p.drawRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 6, 6);
        }
        // A row colour of 0 falls back to the skin's text colour; the selected colour applies only
        // when set.
        Argb fg = (i == selection_ && row.selectedFontColor) ? row.selectedFontColor : row.fontColor;
        if (row.card)
            drawCard(p, row, r, argbColor(fg ? fg : skin_.text));
        else
            drawElements(row.elements, r, argbColor(fg ? fg : skin_.text));
    }
    p.setClipping(false);
    if (!columns_.empty()) {
        if (qAlpha(skin_.headerBackground)) p.fillRect(QRect(0, 0, w, header()), argbColor(skin_.headerBackground));
        drawElements(columns_, QRect(0, 0, w, header()), argbColor(skin_.headerText));
    }
}

}  // namespace kit
