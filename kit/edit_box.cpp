#include "kit/edit_box.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kit {

namespace {
QString hex(Argb c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}
}  // namespace

EditBox::EditBox(QWidget* parent, bool multiLine) : QWidget(parent) {
    if (multiLine) {
        multi_ = new QPlainTextEdit(this);
        multi_->installEventFilter(this);
    } else {
        line_ = new QLineEdit(this);
        line_->installEventFilter(this);
        connect(line_, &QLineEdit::returnPressed, this, [this] {
            if (onReturn) onReturn();
        });
    }
    setSkin(skin_);
}

QWidget* EditBox::editor() const { return multi_ ? static_cast<QWidget*>(multi_) : line_; }

void EditBox::setText(std::string_view t) {
    QString s = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    if (multi_)
        multi_->setPlainText(s);
    else
        line_->setText(s);
}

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
    const char* cls = multi_ ? "QPlainTextEdit" : "QLineEdit";
    QString css = QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px; padding: 0 %6px; "
                                 "selection-background-color: rgba(33,144,255,120); }"
                                 "%1:focus { border: 1px solid %7; }")
                      .arg(cls, hex(s.background), hex(s.text), hex(s.border))
                      .arg(s.radius)
                      .arg(multi_ ? 4 : s.padding)
                      .arg(hex(s.focusBorder ? s.focusBorder : s.border));
    editor()->setStyleSheet(css);
}

void EditBox::resizeEvent(QResizeEvent*) { editor()->setGeometry(rect()); }

bool EditBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor() && onFocusChanged) {
        if (event->type() == QEvent::FocusIn) onFocusChanged(true);
        if (event->type() == QEvent::FocusOut) onFocusChanged(false);
    }
    return false;
}

}  // namespace kit
