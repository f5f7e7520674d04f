/*
 * Opens Qt's own font, file and folder dialogs and converts between the program's font records and
 * QFont. A FontRequest goes through fontForRequest to the dialog's starting font, and the
 * confirmed QFont goes back through fontValueOf, where the face is shortened by cutToGbkBytes and
 * the size is clamped to the dialog's range. The file and folder choosers share fitFileDialog,
 * which sizes the dialog and its detail columns before it is run modally.
 */
#include "app/common/common_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFontInfo>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "foundation/text.h"

// Walks the text one UTF-8 character at a time and stops before the first character whose GBK
// bytes would go past maxBytes. If each Chinese character counts 2 GBK bytes, a limit of 31 keeps
// 15 of them (30 bytes), because a 16th would make 32.
std::string cutToGbkBytes(std::string_view utf8, std::size_t maxBytes) {
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < utf8.size()) {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(utf8[end]);
        // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) or
        // ASCII counts as one byte.
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        // A sequence cut short at the end of the input is measured only as far as the bytes that
        // are there.
        len = std::min(len, utf8.size() - end);
        const std::size_t gbk = gbkByteLength(utf8.substr(end, len));
        if (used + gbk > maxBytes) break;
        used += gbk;
        end += len;
    }
    return std::string(utf8.substr(0, end));
}

QFont fontForRequest(const FontRequest& request) {
    QFont font;
    if (request.face) {
        // The face is shortened the same way as on the way back, so the dialog opens on a name it
        // could also return.
        const std::string face = cutToGbkBytes(*request.face, kFontFaceMaxGbkBytes);
        font.setFamilies({QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size()))});
    }
    // A size of zero or less, or a missing size, leaves QFont's own default size in place.
    if (request.size && *request.size > 0) font.setPointSize(*request.size);
    font.setWeight(request.bold.value_or(false) ? QFont::Bold : QFont::Normal);
    font.setItalic(request.italic.value_or(false));
    font.setUnderline(request.underline.value_or(false));
    font.setStrikeOut(request.strikeout.value_or(false));
    return font;
}

FontValue fontValueOf(const QFont& font) {
    FontValue v;
    // Falls back to family() when the families list is empty.
    const QString family = font.families().value(0, font.family());
    v.face = cutToGbkBytes(family.toStdString(), kFontFaceMaxGbkBytes);
    double points = font.pointSizeF();
    if (points <= 0) {
        // A font given in pixels: points at the screen's resolution.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // Converts pixels to points as pixels times 72 over dpi. For example, 24 pixels at 96 dpi
        // give 18 points.
        points = font.pixelSize() * 72.0 / dpi;
    }
    // Truncates, then clamps to 8..72, so 7.9 points becomes 7 and then 8, and 100 becomes 72.
    v.size = std::clamp(static_cast<int>(std::trunc(points)), kFontMinPoints, kFontMaxPoints);
    v.bold = font.weight() == QFont::Bold;
    v.italic = font.italic();
    v.underline = font.underline();
    v.strikeout = font.strikeOut();
    v.angle = 0;
    return v;
}

FontValue CommonDialog::chooseFont(const FontRequest& request, bool* confirmed) {
    if (confirmed) *confirmed = false;
    // Widgets need a QApplication and not only a QCoreApplication. Without one, the call gives the
    // default FontValue with confirmed left false.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    QFontDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFontDialog::DontUseNativeDialog, true);
    dialog.setCurrentFont(fontForRequest(request));
    // Qt's default size shows five faces at a time.
    dialog.resize(std::max(dialog.width(), 560), std::max(dialog.height(), 440));
    // A cancelled dialog returns the default FontValue, which is not the request's font.
    if (dialog.exec() != QDialog::Accepted) return {};
    if (confirmed) *confirmed = true;
    return fontValueOf(dialog.selectedFont());
}

void fitFileDialog(QFileDialog& dialog) {
    // Qt's default size leaves the size and date columns a few characters
    // wide ("46…iB"): the name takes what is left, the others their contents.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(std::max(dialog.width(), 820), std::max(dialog.height(), 500));
    // Qt's non-native dialog holds its detail list in a child called "treeView". If that child is
    // not found, only the view mode and size are set.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setMinimumSectionSize(60);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Column 0 (the name) stretches, and the other columns fit their contents with at least 60
        // pixels each.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

QString chooseOpenFile(QWidget* owner, const QString& title, const QString& startFolder, const QString& filter) {
    QFileDialog dialog(owner, title, startFolder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    fitFileDialog(dialog);
    // Accepted with nothing selected is treated like a cancel and returns an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString chooseFolder(QWidget* owner, const QString& title) {
    QFileDialog dialog(owner, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}
