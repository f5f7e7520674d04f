/*
 * Wraps either a QLineEdit or a QPlainTextEdit, chosen once at construction, in a widget that
 * paints a rounded background and border behind it. Just one of line_ and multi_ is set and
 * editor() returns it, so each method branches on which one exists. The editor is made transparent
 * and frameless so the wrapper's painting shows through, and an event filter on it repaints the
 * border on focus changes and reports them.
 */
#include "kit/edit_box.h"

#include <QEvent>
#include <QPainter>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kit {


EditBox::EditBox(QWidget* parent, bool multiLine) : QWidget(parent) {
    if (multiLine) {
        multi_ = new QPlainTextEdit(this);
        multi_->installEventFilter(this);
        // A multi-line box connects no return callback; onReturn is used only by a single-line
        // box.
        connect(multi_, &QPlainTextEdit::textChanged, this, [this] {
            if (onTextChanged) onTextChanged();
        });
    } else {
        line_ = new QLineEdit(this);
        line_->installEventFilter(this);
        connect(line_, &QLineEdit::returnPressed, this, [this] {
            if (onReturn) onReturn();
        });
        connect(line_, &QLineEdit::textChanged, this, [this] {
            if (onTextChanged) onTextChanged();
        });
    }
    // Applying the default skin here sets the editor's palette and margins before the first paint.
    setSkin(skin_);
}

QWidget* EditBox::editor() const { return multi_ ? static_cast<QWidget*>(multi_) : line_; }

void EditBox::setText(std::string_view t) {
    QString s = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    if (multi_) {
        multi_->setPlainText(s);
        return;
    }
    line_->setText(s);
    // The line box scrolls to its cursor, which setText puts at the end; a box
    // only read shows the start of a text too long for it.
    if (line_->isReadOnly()) line_->setCursorPosition(0);
}

// toStdString gives UTF-8, the same encoding setText reads.
std::string EditBox::text() const { return (multi_ ? multi_->toPlainText() : line_->text()).toStdString(); }

void EditBox::setReadOnly(bool on) {
    if (multi_)
        multi_->setReadOnly(on);
    else
        line_->setReadOnly(on);
}

void EditBox::setEditFont(const QFont& f) { editor()->setFont(f); }

void EditBox::setSkin(const EditSkin& s) {
    skin_ = s;
    // Colours through the palette: a style sheet would cost the style-sheet
    // engine at start-up for a plain rounded box.
    QPalette pal = editor()->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, argbColor(s.text));
    pal.setColor(QPalette::Highlight, QColor(33, 144, 255, 120));
    editor()->setPalette(pal);
    editor()->setAutoFillBackground(false);
    if (line_) {
        line_->setFrame(false);
        // The padding keeps the text clear of the rounded left and right edges.
        line_->setTextMargins(s.padding, 0, s.padding, 0);
    } else {
        multi_->setFrameShape(QFrame::NoFrame);
        multi_->viewport()->setAutoFillBackground(false);
        multi_->document()->setDocumentMargin(8);
    }
    update();
}

void EditBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(argbColor(skin_.background));
    // The focus border is used only when it is nonzero; otherwise the normal border shows in both
    // states, and a fully transparent border draws no outline.
    const Argb border = editor()->hasFocus() && skin_.focusBorder ? skin_.focusBorder : skin_.border;
    if (qAlpha(border))
        p.setPen(QPen(argbColor(border), 1));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, skin_.radius, skin_.radius);
}

// The editor always covers the whole wrapper; the rounded look comes from the wrapper's painting
// behind the editor's transparent background.
void EditBox::resizeEvent(QResizeEvent*) { editor()->setGeometry(rect()); }

bool EditBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();  // the border follows the focus
        if (onFocusChanged) onFocusChanged(event->type() == QEvent::FocusIn);
    }
    // Returning false lets the editor still handle its own focus events.
    return false;
}

}  // namespace kit
