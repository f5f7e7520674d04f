#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry.h"

class QPainter;

namespace kit {

// One text element of a row: its text, width in px and alignment code
// (geometry.h). Elements are laid out left to right.
struct ListElement {
    std::string text;
    int width = 100;
    int align = 0;
};

// A row: its height, its elements, a hidden record (never shown; the program
// keeps a row's data in it) and its font colours, normal and while selected
// (0 = the list's own).
struct ListRow {
    int height = 40;
    std::vector<ListElement> elements;
    std::string record;
    Argb fontColor = 0;
    Argb selectedFontColor = 0;
    // A card row: the picture (36 by 36) at its top left, elements 1 and 2 on
    // the line beside it, element 3 wrapped under them at the list's width
    // less kCardTextInset. Element 0 is the picture's place and is not drawn.
    bool card = false;
    QImage picture;
};

inline constexpr int kCardTextInset = 42;

struct SuperListSkin {
    Argb text = 0xFF333333;
    Argb headerText = 0xFF8A8A8A;
    Argb stripe = 0x08000000;
    Argb hover = 0x10000000;
    Argb selected = 0x1F2190FF;
    Argb headerBackground = 0;
    int headerHeight = 32;
};

// A list of rows with text elements, scrolled vertically. Click runs on a
// press on a row, activate on a double click or Enter, delete on the Delete
// key, each with the row index.
class SuperList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SuperList(QWidget* parent = nullptr);

    // Column titles with widths; no columns means no header.
    void setColumns(std::vector<ListElement> columns);
    const std::vector<ListElement>& columns() const { return columns_; }
    // With rows following the columns, a row's elements take the widths of
    // the columns above them, when inserted and whenever a column changes.
    void setRowsFollowColumns(bool on);
    // The width of one column (and, with rows following, of its elements).
    void setColumnWidth(int column, int width);
    // Inserts at index (-1 or past the end: at the end); gives the row's index.
    int insertRow(int index, ListRow row);
    bool deleteRow(int index);
    void deleteAllRows();
    int rowCount() const { return static_cast<int>(rows_.size()); }
    const ListRow& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
    ListRow& row(int index) { return rows_.at(static_cast<size_t>(index)); }
    void setRowText(int index, int element, std::string_view text);
    void setRowFontColor(int index, Argb normal, Argb selected = 0);
    // Width and alignment of one element of one row; false when out of range.
    bool setElemAttributeText(int index, int element, int width, int align);
    void setSelection(int index);
    int selection() const { return selection_; }
    void setSkin(const SuperListSkin& s);
    int rowAt(QPoint viewportPoint) const;

    // The height a card row needs for its wrapped text (element 3).
    int cardRowHeight(std::string_view text, int extra) const;

    std::function<void(int row)> onClick;
    std::function<void(int row)> onActivate;
    std::function<void(int row)> onDelete;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void updateScroll();
    void drawCard(QPainter& p, const ListRow& row, QRect r, QColor colour) const;
    int header() const { return columns_.empty() ? 0 : skin_.headerHeight; }

    std::vector<ListElement> columns_;
    std::vector<ListRow> rows_;
    void fitToColumns(ListRow& row) const;

    bool rowsFollowColumns_ = false;
    int selection_ = -1;
    int hover_ = -1;
    SuperListSkin skin_;
};

}  // namespace kit
