#include "playback/play_list.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "platform/regular_file.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"

int playingRow = -1;

namespace {

inline constexpr int kRestoreRowPauseMs = 25;

// The restore in progress (window thread). View rows [0, cursor) are lines
// [0, cursor) of the saved text; view rows from cursor on are the lines after
// the `pending` lines still to be restored.
struct RestoreState {
    bool running = false;
    std::uint64_t generation = 0;
    int cursor = 0;
    int pending = 0;
};
RestoreState restore;

int lineOfViewRow(int row) { return (restore.running && row >= restore.cursor) ? row + restore.pending : row; }

int viewRowCount() {
    PlayListView* view = playListView();
    return view ? view->rowCount() : 0;
}

int atoiText(const std::string& text) { return std::atoi(text.c_str()); }

// Column 0 reads 1, 2, 3, ... from the top: after a row is inserted or
// deleted, the rows from there on take their new places' numbers.
void renumberFrom(PlayListView* view, int row) {
    if (!view) return;
    for (int i = std::max(row, 0); i < view->rowCount(); ++i) view->setRowNumber(i, std::to_string(i + 1));
}

// The saved point names a line; a line put in or taken out above it moves it
// with its row, so that the restore still finds the song that was played.
void keepPointOnItsRow(int changedLine, int delta) {
    const std::string saved = readSetting("basicPlayListPoint", "0");
    const int point = atoiText(saved);
    if (point < 0 || changedLine < 0) return;
    if (delta < 0 ? changedLine < point : changedLine <= point) {
        writeSetting("basicPlayListPoint", std::to_string(point + delta));
        if (playingRow >= 0) playingRow += delta;
    }
}

}  // namespace

void addToPlayList(std::string_view name, std::string_view artist, std::string_view record, bool show, int at) {
    PlayListView* view = playListView();
    const int count = viewRowCount();
    const int viewAt = (at < 0 || at >= count) ? count : at;

    std::string entry = makePlayListEntry(name, artist, record);
    std::string saved = readSetting("basicPlayList", "");
    const bool append = at < 0 || at >= count;
    int line = append ? -1 : lineOfViewRow(viewAt);
    writeSetting("basicPlayList", insertTextLine(saved, entry, line));
    if (!append) keepPointOnItsRow(line, +1);
    if (restore.running && viewAt < restore.cursor) ++restore.cursor;

    if (show && view) {
        view->insertRow(append ? -1 : viewAt, PlayListRow{std::to_string(viewAt + 1), std::string(name),
                                                          std::string(artist), std::string(record)});
        renumberFrom(view, viewAt + 1);
    }
}

void removeFromPlayList(int row) {
    PlayListView* view = playListView();
    if (row == -1) {
        writeSetting("basicPlayList", "");
        if (view) view->deleteRow(-1);
        if (restore.running) {
            // The lines the restore still had are gone with the rest.
            ++restore.generation;
            restore.cursor = 0;
            restore.pending = 0;
        }
        return;
    }
    std::string saved = readSetting("basicPlayList", "");
    const int line = lineOfViewRow(row);
    const std::vector<std::string> lines = splitCrLfLines(saved);
    writeSetting("basicPlayList", deleteTextLine(saved, line + 1));
    if (row >= 0 && line < static_cast<int>(lines.size())) keepPointOnItsRow(line, -1);
    if (view && row >= 0 && row < view->rowCount()) {
        view->deleteRow(row);
        if (restore.running && row < restore.cursor) --restore.cursor;
        renumberFrom(view, row);
    }
}

void clearPlayList() { removeFromPlayList(-1); }
void onPlayListItemDelete(int row) { removeFromPlayList(row); }

void addRowsToPlayList(const std::vector<PlayListSourceRow>& rows, bool clearFirst) {
    if (clearFirst) removeFromPlayList(-1);
    PlayListView* view = playListView();
    if (view) view->setUpdatesLocked(true);
    // One read and one write of the saved copy for the whole batch.
    std::string saved = readSetting("basicPlayList", "");
    for (const PlayListSourceRow& source : rows) {
        TitleArtist ta = splitTitleArtist(source.name);
        if (source.artist) ta.artist = *source.artist;
        std::string entry = makePlayListEntry(ta.title, ta.artist, source.record);
        saved = saved.empty() ? entry : saved + "\r\n" + entry;
        if (view) {
            int number = view->rowCount() + 1;
            view->insertRow(-1, PlayListRow{std::to_string(number), ta.title, ta.artist, source.record});
        }
    }
    writeSetting("basicPlayList", saved);
    if (view) view->setUpdatesLocked(false);
}

void selectPlayingRow(int row) {
    playingRow = row;
    if (PlayListView* view = playListView()) view->setSelection(row);
    // The point is a line of the saved list: while the restore still inserts
    // rows above, a row's line lies below its place in the view.
    writeSetting("basicPlayListPoint", std::to_string(row >= 0 ? lineOfViewRow(row) : row));
}

void markLastRowPlaying() {
    // The selection stays: next and previous go on from it as before.
    PlayListView* view = playListView();
    if (!view || view->rowCount() == 0) return;
    playingRow = view->rowCount() - 1;
    writeSetting("basicPlayListPoint", std::to_string(lineOfViewRow(playingRow)));
}

namespace {

// Plays the row's record; false when the service refused the song, which
// leaves the song before playing on.
bool dispatchRow(int row) {
    PlayListView* view = playListView();
    const std::string record = view ? view->rowRecord(row) : std::string();
    const int startedBefore = songsStarted();
    playSongRecord(record);
    return !(readSongRecord(record).type == kTypeNetease && songsStarted() == startedBefore);
}

// A refused row takes the selection, so that next and previous go on from
// it, but the song before is still the one last played: the point and
// playingRow stay on it for the next start's restore.
void selectRefusedRow(int row) {
    if (PlayListView* view = playListView()) view->setSelection(row);
}

}  // namespace

void playRowItem(int row) {
    if (playRequestWaiting()) return;
    if (dispatchRow(row))
        selectPlayingRow(row);
    else
        selectRefusedRow(row);
}

void playRow(int row, bool resume) {
    if (playRequestWaiting()) return;
    resumeOnNextPlay = resume;
    const int target = row == -1 ? viewRowCount() - 1 : row;
    const bool exists = target >= 0 && target < viewRowCount();
    const bool accepted = dispatchRow(target);
    // A row that does not exist plays nothing; the saved position must not
    // then wait for whatever song the user starts next.
    if (!exists) resumeOnNextPlay = false;
    if (!accepted) {
        selectRefusedRow(target);
        return;
    }
    selectPlayingRow(target);
    writeSetting("basicPlayListPoint", std::to_string(row >= 0 ? lineOfViewRow(row) : row));
}

bool playListRestoreRunning() { return restore.running; }

namespace {

// A saved local file that is gone, or never was a file (a kernel file that
// an older version let in), is left selected but not started: otherwise its
// failure message would greet every start.
bool savedRowCanStart(int row) {
    PlayListView* view = playListView();
    if (!view || row < 0 || row >= view->rowCount()) return true;
    const SongRecordFields song = readSongRecord(view->rowRecord(row));
    return song.type != kTypeBasic || isStoredRegularFile(song.direct);
}

}  // namespace

void loadSavedPlayList(const WorkerContext& worker) {
    std::string saved;
    std::uint64_t generation = 0;
    const bool started = worker.runOnWindow([&] {
        saved = readSetting("basicPlayList", "");
        nowPlaying().setLoading("载入播放列表");
        if (PlayListView* view = playListView()) {
            view->setUpdatesLocked(true);
            view->deleteRow(-1);
        }
        restore.running = true;
        generation = ++restore.generation;
        restore.cursor = 0;
        restore.pending = static_cast<int>(splitCrLfLines(saved).size());
    });
    if (!started) return;

    const std::vector<std::string> lines = splitCrLfLines(saved);
    for (size_t i = 0; i < lines.size(); ++i) {
        PlayListEntryFields entry = readPlayListEntry(lines[i]);
        PlayListRow row{std::to_string(i + 1), entry.name, entry.artist, entry.playInfo};
        worker.post([row = std::move(row), generation] {
            if (restore.generation != generation) return;
            if (PlayListView* view = playListView()) {
                view->insertRow(restore.cursor, row);
                renumberFrom(view, restore.cursor);
            }
            ++restore.cursor;
            --restore.pending;
        });
        if (!worker.sleepFor(std::chrono::milliseconds(kRestoreRowPauseMs))) return;
    }

    const bool hadLines = !lines.empty();
    worker.post([generation, hadLines] {
        const bool current = restore.generation == generation;
        restore.running = false;
        restore.cursor = 0;
        restore.pending = 0;
        // Only when nothing was started meanwhile (a command-line file, the
        // pipe, the user) does the saved row start.
        if (current && hadLines && songsStarted() == 0) {
            int point = atoiText(readSetting("basicPlayListPoint", "0"));
            selectPlayingRow(point);
            bool autoPlay = isTrueText(readSetting("play/autoPlay", "假"));
            if (savedRowCanStart(point)) playRow(point, !autoPlay);
        }
        if (PlayListView* view = playListView()) view->setUpdatesLocked(false);
        nowPlaying().setLoading("");
    });
}
