#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "kit/button.h"
#include "kit/geometry.h"

namespace kit {

struct IconListItem {
    std::string text;
    IconPainter icon;  // may be empty
};

struct IconListSkin {
    Argb text = 0xFF4A4A4A;
    Argb selectedText = 0xFF2190FF;
    Argb hover = 0x0F000000;
    Argb selected = 0x1A2190FF;
    int itemHeight = 40;
    int radius = 8;
};

// A vertical list of icon items with one selection (-1 = none); a click on an
// item selects it and runs item-click with its index.
class IconList : public QWidget {
    Q_OBJECT
public:
    explicit IconList(QWidget* parent = nullptr);

    int addItem(IconListItem item);
    void clearItems();
    int itemCount() const { return static_cast<int>(items_.size()); }
    const IconListItem& item(int i) const { return items_.at(static_cast<size_t>(i)); }
    void setSelection(int index);
    int selection() const { return selection_; }
    void setSkin(const IconListSkin& s);
    int itemAt(QPoint p) const;

    std::function<void(int index)> onItemClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::vector<IconListItem> items_;
    int selection_ = -1;
    int hover_ = -1;
    IconListSkin skin_;
};

}  // namespace kit
