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
    // An index outside the pages changes nothing.
    void setPage(int index) {
        if (index >= 0 && index < count()) setCurrentIndex(index);
    }
    QWidget* pageWidget(int index) const { return widget(index); }
};

}  // namespace kit
