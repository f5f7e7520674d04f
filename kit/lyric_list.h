#pragma once

#include <QFont>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "kit/geometry.h"

namespace kit {

// One lyric row: the lyric text (title element), a data element the program
// keeps (such as the time tag), an optional translation, a colour (0 = the
// list's) and an optional font of its own.
struct LyricRow {
    std::string title;
    std::string data;
    std::string translation;
    Argb color = 0;
    std::optional<QFont> font;
};

struct LyricListSkin {
    Argb text = 0x99FFFFFF;
    Argb current = 0xFFFFFFFF;
    Argb translation = 0x80FFFFFF;
};

// The lyric list: rows at a fixed pitch, one current row drawn highlighted.
// The list grows to hold all rows; a viewport panel around it scrolls it by
// moving its top. The row width is the width a row's text may use (the
// marquee compares against it). The second display flag 1 draws the current row
// larger, for the full-screen layout.
class LyricList : public QWidget {
    Q_OBJECT
public:
    explicit LyricList(QWidget* parent = nullptr);

    void setRows(std::vector<LyricRow> rows);
    int insertRow(int index, LyricRow row);
    void deleteAllRows();
    int rowCount() const { return static_cast<int>(rows_.size()); }
    const LyricRow& row(int i) const { return rows_.at(static_cast<size_t>(i)); }
    void setRowTitle(int index, std::string title);
    void setRowFont(int index, const QFont& f);
    void setRowColor(int index, Argb c);
    void setCurrentRow(int index);
    int currentRow() const { return current_; }
    void setRowPitch(int px);
    int rowPitch() const { return pitch_; }
    void setRowWidth(int px);
    int rowWidth() const { return rowWidth_; }
    void setSecondDisplayFlag(int flag);
    int secondDisplayFlag() const { return secondFlag_; }
    // The title element's width and alignment code for every row.
    void setTextElement(int width, int align);
    int textElementWidth() const { return textWidth_; }
    int textElementAlign() const { return textAlign_; }
    void setSkin(const LyricListSkin& s);
    const LyricListSkin& skin() const { return skin_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void fitHeight();

    std::vector<LyricRow> rows_;
    int current_ = -1;
    int pitch_ = 55;
    int rowWidth_ = 0;
    int secondFlag_ = 0;
    int textWidth_ = 0;
    int textAlign_ = 0;
    LyricListSkin skin_;
};

}  // namespace kit
