#pragma once
// The common dialogs: the font dialog (the settings page's lyric font) and
// Qt's own file and folder choosers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QFont>
#include <QString>

class QFileDialog;
class QWidget;

// What the font dialog gives back. A fresh value, and the value of a
// cancelled dialog, is angle 0, no styles, size 9, face "宋体".
struct FontValue {
    int angle = 0;
    bool bold = false;
    bool italic = false;
    bool strikeout = false;
    bool underline = false;
    int size = 9;  // points
    std::string face = "宋体";
};

// Every field may be left out: a missing size opens the dialog at its default
// size, a missing style is off.
struct FontRequest {
    std::optional<std::string> face;
    std::optional<int> size;  // points
    std::optional<std::uint32_t> colour;  // ARGB; the dialog offers no colour and returns none
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> strikeout;
    std::optional<bool> underline;
};

// A face name keeps at most this many GBK bytes (the dialog's face field).
inline constexpr std::size_t kFontFaceMaxGbkBytes = 31;
// The dialog offers sizes 8 to 72 points.
inline constexpr int kFontMinPoints = 8;
inline constexpr int kFontMaxPoints = 72;

class CommonDialog {
public:
    // The font dialog (Qt's own, not the desktop's, so that underline and
    // strikeout are offered), modal over the active window. `confirmed` tells
    // whether the user pressed OK; callers must look at it, not at the face.
    // A dialog that cannot be shown answers like a cancelled one.
    static FontValue chooseFont(const FontRequest& request = {}, bool* confirmed = nullptr);
};

// The text cut to at most maxBytes GBK bytes, never inside a character.
std::string cutToGbkBytes(std::string_view utf8, std::size_t maxBytes);
// The font the dialog opens on for a request.
QFont fontForRequest(const FontRequest& request);
// The dialog's result for a font the user confirmed.
FontValue fontValueOf(const QFont& font);

// Qt's own file chooser for one existing file, and its folder chooser; "" when
// cancelled. Sized so that the detail view's columns show their values whole.
QString chooseOpenFile(QWidget* owner, const QString& title, const QString& startFolder, const QString& filter);
QString chooseFolder(QWidget* owner, const QString& title);
// Gives a file dialog of Qt's own its size and column widths.
void fitFileDialog(QFileDialog& dialog);
