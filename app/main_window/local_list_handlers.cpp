// The open-file button and the local list's double-click and copy buttons.

#include <QDir>

#include <deque>
#include <memory>
#include <optional>

#include "app/common/common_dialog.h"
#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/super_list.h"
#include "platform/regular_file.h"
#include "playback/audio_player.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"

namespace {

inline constexpr std::string_view kAudioFilter =
    "音频文件(.mp3/.wav/.flac/.wma/.m4a/.ogg/.ape)|*.mp3*;*.wav*;*.flac*;*.wma;*.m4a;*.ogg;*.ape;";

// "name|a;b;|name|c" as Qt's filter list "name (a b)": Qt reads the patterns
// from the last bracket group, so the display name's own brackets stay apart.
QString qtFilterOf(std::string_view filter) {
    QStringList parts = QString::fromUtf8(filter.data(), filter.size()).split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        entries << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

std::vector<PlayListSourceRow> localRows() {
    auto* list = mainWindow->control<kit::SuperList>(mw::超级列表框EX1);
    std::vector<PlayListSourceRow> rows;
    for (int i = 0; i < list->rowCount(); ++i) {
        const kit::ListRow& r = list->row(i);
        rows.push_back({r.elements.size() > 1 ? r.elements[1].text : std::string(), std::nullopt, r.record});
    }
    return rows;
}

}  // namespace

std::function<std::string(std::string_view startFolder)> audioFilePicker = [](std::string_view startFolder) {
    return showOpenFileDialog(mainWindow, startFolder, "请选择音乐文件[单选]", kAudioFilter);
};

std::string showOpenFileDialog(QWidget* owner, std::string_view startFolder, std::string_view title,
                               std::string_view filter) {
    QString start = startFolder.empty() ? QDir::currentPath() : QString::fromUtf8(startFolder.data(), startFolder.size());
    QString file = chooseOpenFile(owner, QString::fromUtf8(title.data(), title.size()), start,
                                  qtFilterOf(filter.empty() ? "所有文件(*.*)|*.*" : filter));
    return file.toStdString();
}

namespace {

// A played file's play-list row, waiting for the artist from its tags.
struct PendingRow {
    std::string name;
    std::string record;
    int startedAfter = 0;  // songsStarted() once this file had started
    WorkerHandle reader;
    std::optional<std::string> artist;
};
// In the order the files were played; window thread only.
std::deque<std::shared_ptr<PendingRow>> pendingRows;

// Appends the rows whose tags have been read, in order. A row whose reader
// was stopped (the program's end) will get no artist and is let go.
void appendReadyRows() {
    while (!pendingRows.empty()) {
        const std::shared_ptr<PendingRow> row = pendingRows.front();
        if (!row->artist && !workerStopped(row->reader)) return;
        pendingRows.pop_front();
        if (!row->artist) continue;
        // The row is the playing song's unless another song started since.
        if (songsStarted() == row->startedAfter)
            appendPlayingSong(row->name, *row->artist, row->record);
        else
            addToPlayList(row->name, *row->artist, row->record, true, -1);
    }
}

}  // namespace

void playAndQueueLocalFile(const std::string& path) {
    if (playRequestWaiting()) return;
    std::string record = makeSongRecord(kTypeBasic, path);
    // Until its row is in, the song has no row the saved point could name.
    playWithoutRow(record);
    // The tags are read beside the window thread: a tag can hold a picture
    // or a text of hundreds of MB. The row follows when the artist is known.
    auto row = std::make_shared<PendingRow>();
    row->name = fileNameOfPath(path, true);
    row->record = record;
    row->startedAfter = songsStarted();
    pendingRows.push_back(row);
    std::weak_ptr<PendingRow> waiting = row;
    row->reader = startThread([path, waiting](const WorkerContext& worker) {
        std::string artist = audioPlayer.readTags(path).artist;
        worker.post([waiting, artist = std::move(artist)] {
            if (const std::shared_ptr<PendingRow> row = waiting.lock()) row->artist = artist;
            appendReadyRows();
        });
    });
}

void openAudioFile() {
    std::string path = audioFilePicker ? audioFilePicker(firstMusicDirectory) : std::string();
    std::erase(path, '\r');
    std::erase(path, '\n');
    if (path.empty()) return;
    // The same check as for paths from outside: a kernel file picked in the
    // dialog must not enter the saved play list.
    if (isStoredRegularFile(path))
        playAndQueueLocalFile(path);
    else
        showPlayFailedMessage();
}

void onLocalSongActivated(int row) {
    if (playRequestWaiting()) return;
    auto* list = mainWindow->control<kit::SuperList>(mw::超级列表框EX1);
    if (row < 0 || row >= list->rowCount()) return;
    const kit::ListRow& r = list->row(row);
    TitleArtist ta = splitTitleArtist(r.elements.size() > 1 ? r.elements[1].text : std::string());
    playAfterSelection(ta.title, ta.artist, r.record);
}

void onLocalPlayAllClicked() {
    if (playRequestWaiting()) return;
    if (addRowsToPlayList(localRows(), true)) playRow(0);
}

void onLocalAppendAllClicked() { (void)addRowsToPlayList(localRows(), false); }
