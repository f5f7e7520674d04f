#include "playback/lyric_display.h"

#include <QPointer>

#include <charconv>

#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "foundation/workers.h"
#include "kit/form.h"
#include "kit/geometry.h"

std::vector<LyricLine> lyricLines;
std::vector<LyricLine> translationLines;
int currentLyricIndex = 0;

namespace {
QPointer<kit::Form> boundWindow;
}

void bindLyricWindow(kit::Form* window) { boundWindow = window; }

kit::Form* lyricWindow() { return boundWindow.data(); }

QFont lyricRowFont(int pixelSize, bool bold) {
    QFont f(QString::fromStdString(readSetting("playPage\\font", "微软雅黑")));
    f.setPixelSize(pixelSize);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

std::vector<kit::LyricRow> lyricRowsOf(const std::vector<LyricLine>& lines, const std::vector<LyricLine>& translations,
                                       bool withTranslation, const QFont& font) {
    std::vector<kit::LyricRow> rows;
    rows.reserve(lines.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kit::LyricRow row;
        row.data = std::to_string(parseLrcTime(utf16ToText(lines[i].time)));
        row.title = wideTextToUtf8(lines[i].text);
        row.font = font;
        if (withTranslation && i < translations.size()) row.translation = wideTextToUtf8(translations[i].text);
        rows.push_back(std::move(row));
    }
    kit::LyricRow sentinel;
    sentinel.data = std::to_string(parseLrcTime(kLyricSentinelTime));
    rows.push_back(std::move(sentinel));
    return rows;
}

int lyricListHeight(int lineCount) { return (lineCount + 1) * 65 + 20; }

int lyricRowTenths(const kit::LyricList& list, int row) {
    if (row < 0 || row >= list.rowCount()) return -1;
    const std::string& data = list.row(row).data;
    int value = -1;
    auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), value);
    if (ec != std::errc() || end != data.data() + data.size()) return -1;
    return value;
}

void showLyrics(const Bytes& lyrics, const Bytes& translation, LyricEncoding encoding) {
    Q_ASSERT(onWindowThread());
    parseLrc(lyrics, lyricLines, encoding);
    parseLrc(translation, translationLines, encoding);
    currentLyricIndex = 0;

    kit::Form* w = lyricWindow();
    if (!w) return;
    auto* list = w->control<kit::LyricList>("列表_歌词");
    list->setUpdatesEnabled(false);
    list->deleteAllRows();
    if (lyricLines.empty()) {
        // No lyrics: the frame takes the whole space right of the cover.
        list->setCurrentRow(0);
        auto* frame = w->control<QWidget>("遮罩_歌词");
        auto* cover = w->control<QWidget>("图片_歌曲封面");
        kit::setTop(frame, 60);
        kit::setHeight(frame, w->height() - 165);
        kit::setLeft(frame, cover->x() + cover->width() + 60);
        kit::setWidth(frame, w->width() - frame->x() - 10);
        kit::setWidth(list, frame->width() - 5);
    } else {
        const bool withTranslation = isTrueText(readSetting("getTranslation", kTrueText));
        list->setRowPitch(kLyricRowPitch);
        list->setRows(lyricRowsOf(lyricLines, translationLines, withTranslation, lyricRowFont(20, false)));
        kit::setHeight(list, lyricListHeight(static_cast<int>(lyricLines.size())));
    }
    list->setUpdatesEnabled(true);
    list->update();
}
