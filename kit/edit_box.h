#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "kit/geometry.h"

class QLineEdit;
class QPlainTextEdit;

namespace kit {

struct EditSkin {
    Argb background = 0xFFF2F3F5;
    Argb text = 0xFF242424;
    Argb border = 0;
    Argb focusBorder = 0;
    int radius = 8;
    int padding = 10;
};

// An edit box, one line or multi-line; focus-changed reports getting (true)
// and losing (false) the keyboard focus.
class EditBox : public QWidget {
    Q_OBJECT
public:
    explicit EditBox(QWidget* parent = nullptr, bool multiLine = false);

    void setText(std::string_view text);
    std::string text() const;
    bool multiLine() const { return multi_ != nullptr; }
    void setReadOnly(bool on);
    void setSkin(const EditSkin& s);
    void setEditFont(const QFont& f);
    QWidget* editor() const;

    std::function<void(bool gotFocus)> onFocusChanged;
    std::function<void()> onReturn;
    // Any change of the text, by code or by the user.
    std::function<void()> onTextChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    EditSkin skin_;
};

}  // namespace kit
