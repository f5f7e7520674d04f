#pragma once

#include <QStackedWidget>

namespace kit {

// A tab: pages stacked in one place; exactly the current page is shown.
class Tab : public QStackedWidget {
    Q_OBJECT
public:
    explicit Tab(QWidget* parent = nullptr) : QStackedWidget(parent) {}
    // Adds an empty page and gives it for its controls.
    QWidget* addPage() {
        auto* page = new QWidget(this);
        addWidget(page);
        return page;
    }
    int page() const { return currentIndex(); }
    // An index outside the pages changes nothing. The keyboard of a control
    // on the page left goes to the window: the stack would hand it to the
    // first control of the new page, a text box the user never chose.
    void setPage(int index) {
        if (index < 0 || index >= count()) return;
        QWidget* focus = window()->focusWidget();
        if (index != currentIndex() && currentWidget() && currentWidget()->isAncestorOf(focus))
            window()->setFocus(Qt::OtherFocusReason);
        setCurrentIndex(index);
    }
    QWidget* pageWidget(int index) const { return widget(index); }
};

}  // namespace kit
