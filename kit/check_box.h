#pragma once

#include <QCheckBox>
#include <QRadioButton>

#include <functional>
#include <string_view>

namespace kit {

// Check box and radio button: a caption, the checked state and a click event
// that runs only when the user clicks.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    void setCaption(std::string_view text) { setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }
    std::function<void()> onClick;
};

class RadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit RadioButton(QWidget* parent = nullptr);
    void setCaption(std::string_view text) { setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }
    std::function<void()> onClick;
};

}  // namespace kit
