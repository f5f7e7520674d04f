#include "playback/play_list.h"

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
    if (restore.running && viewAt < restore.cursor) ++restore.cursor;

    if (show && view) {
        // Column 0 is the row count right after the insertion; other rows keep their numbers.
        view->insertRow(append ? -1 : viewAt, PlayListRow{std::to_string(count + 1), std::string(name),
                                                          std::string(artist), std::string(record)});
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
    writeSetting("basicPlayList", deleteTextLine(saved, lineOfViewRow(row) + 1));
    if (view && row >= 0 && row < view->rowCount()) {
        view->deleteRow(row);
        if (restore.running && row < restore.cursor) --restore.cursor;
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
    writeSetting("basicPlayListPoint", std::to_string(row));
}

void playRowItem(int row) {
    if (playRequestWaiting()) return;
    PlayListView* view = playListView();
    std::string record = view ? view->rowRecord(row) : std::string();
    playSongRecord(record);
    selectPlayingRow(row);
}

void playRow(int row, bool resume) {
    if (playRequestWaiting()) return;
    resumeOnNextPlay = resume;
    const int target = row == -1 ? viewRowCount() - 1 : row;
    const bool exists = target >= 0 && target < viewRowCount();
    playRowItem(target);
    // A row that does not exist plays nothing; the saved position must not
    // then wait for whatever song the user starts next.
    if (!exists) resumeOnNextPlay = false;
    selectPlayingRow(target);
    writeSetting("basicPlayListPoint", std::to_string(row));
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
            if (PlayListView* view = playListView()) view->insertRow(restore.cursor, row);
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
