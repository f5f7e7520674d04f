#include "playback/play_list.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "foundation/message_kinds.h"
#include "foundation/settings.h"
#include "foundation/slices.h"
#include "foundation/workers.h"
#include "platform/regular_file.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"

static_assert(kMaxPlayListRows == 10000, "kPlayListFullMessage names the bound");

int playingRow = -1;

namespace {

int rowBound = kMaxPlayListRows;  // window thread; setPlayListRowBound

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

// From the restore's start until another song starts or the point is
// forgotten, the saved position still belongs to the row the restore starts
// (window thread): an end that finds nothing open, that row not opened (the
// service away, its file gone) or not reached yet, keeps the position.
bool restoreHoldsPosition = false;
int songsStartedByRestore = 0;  // songsStarted() once the restore started its row

// Rows copied from other lists that are not in the play list yet, in order
// (window thread). A clear ends the copy by a new generation.
struct CopyState {
    std::deque<PlayListSourceRow> waiting;
    bool running = false;
    std::uint64_t generation = 0;
    // The saved list while a copy runs, every change made to it meanwhile
    // included: stored after the first slice and once the copy ends, rather
    // than rewritten whole after every slice.
    std::string text;
    int slices = 0;
};
CopyState copying;

// A saved list up to this size is written at once; the store takes a longer
// one (a full list is some 2 MB) longer than a turn of the window should
// last, so it is written on a worker, and until it is in the store the play
// list reads it from here.
inline constexpr std::size_t kListWrittenAtOnceBytes = 64 * 1024;

std::mutex unsavedMutex;
std::shared_ptr<const std::string> unsavedList;  // guarded by unsavedMutex; null once stored
std::uint64_t unsavedWrites = 0;                  // guarded by unsavedMutex
// Held by a worker while it writes: one write at a time, the newest list last.
std::mutex listWriteMutex;

void storeSavedList(std::string text) {
    std::unique_lock lock(unsavedMutex);
    // Behind a list still on its way, a short one waits its turn too.
    if (!unsavedList && text.size() <= kListWrittenAtOnceBytes) {
        lock.unlock();
        writeSetting("basicPlayList", text);
        return;
    }
    unsavedList = std::make_shared<const std::string>(std::move(text));
    ++unsavedWrites;
    lock.unlock();
    // Also at exit, when the workers are stopped and joined: the newest list
    // is written all the same.
    startThread([](const WorkerContext&) {
        std::lock_guard writing(listWriteMutex);
        std::shared_ptr<const std::string> newest;
        std::uint64_t writes = 0;
        {
            std::lock_guard guard(unsavedMutex);
            newest = unsavedList;
            writes = unsavedWrites;
        }
        if (!newest) return;  // an earlier worker wrote it
        writeSetting("basicPlayList", *newest);
        std::lock_guard guard(unsavedMutex);
        if (unsavedWrites == writes) unsavedList.reset();
    });
}

std::string storedSavedList() {
    {
        std::lock_guard lock(unsavedMutex);
        if (unsavedList) return *unsavedList;
    }
    return readSetting("basicPlayList", "");
}

std::string readSavedList() { return copying.running ? copying.text : storedSavedList(); }

void writeSavedList(std::string text) {
    if (copying.running)
        copying.text = std::move(text);
    else
        storeSavedList(std::move(text));
}

int lineOfViewRow(int row) { return (restore.running && row >= restore.cursor) ? row + restore.pending : row; }

int viewRowCount() {
    PlayListView* view = playListView();
    return view ? view->rowCount() : 0;
}

int atoiText(const std::string& text) { return std::atoi(text.c_str()); }

void showMessage(int iconKind, std::string_view text) {
    if (PlaybackWindow* window = playbackWindow()) window->showPlaybackMessage(iconKind, text);
}

// Column 0 reads 1, 2, 3, ... from the top: after a row is inserted or
// deleted, the rows from there on take their new places' numbers.
void renumberFrom(PlayListView* view, int row) {
    if (!view) return;
    for (int i = std::max(row, 0); i < view->rowCount(); ++i) view->setRowNumber(i, std::to_string(i + 1));
}

void forgetPlayingRow() {
    playingRow = -1;
    restoreHoldsPosition = false;
    writeSetting("basicPlayListPoint", std::to_string(kNoPlayListPoint));
}

// Before `count` lines are put in at `changedLine` (a negative count: taken
// out) of a saved list of `lines` lines: the point moves with its row, so
// that the restore still finds the song that was played. A point that names
// no line ("-1" named the last one) takes the line it names now or nothing,
// since the change would make it name another song.
void keepPointOnItsRow(int changedLine, int count, int lines) {
    const std::string saved = readSetting("basicPlayListPoint", "0");
    int point = atoiText(saved);
    if (point == -1) point = lines - 1;
    if (point < 0 || point >= lines) {
        if (saved != std::to_string(kNoPlayListPoint)) forgetPlayingRow();
        return;
    }
    if (count < 0 && changedLine <= point && point < changedLine - count) {
        forgetPlayingRow();
        return;
    }
    if (count < 0 ? changedLine < point : changedLine <= point) {
        point += count;
        if (playingRow >= 0) playingRow += count;
    }
    if (saved != std::to_string(point)) writeSetting("basicPlayListPoint", std::to_string(point));
}

// Rows of the saved list and of the copies under way, against the bound.
int roomLeft(int savedLines) {
    return rowBound - savedLines - static_cast<int>(copying.waiting.size());
}

}  // namespace

bool addToPlayList(std::string_view name, std::string_view artist, std::string_view record, bool show, int at) {
    PlayListView* view = playListView();
    const int count = viewRowCount();
    const int viewAt = (at < 0 || at >= count) ? count : at;

    std::string saved = readSavedList();
    const int lines = countCrLfLines(saved);
    // The rows a copy has yet to put in keep their places.
    if (roomLeft(lines) <= 0) return false;
    std::string entry = makePlayListEntry(name, artist, record);
    const bool append = at < 0 || at >= count;
    const int line = append ? lines : lineOfViewRow(viewAt);
    keepPointOnItsRow(line, +1, lines);
    writeSavedList(insertTextLine(saved, entry, append ? -1 : line));
    if (restore.running && viewAt < restore.cursor) ++restore.cursor;

    if (show && view) {
        view->insertRow(append ? -1 : viewAt, PlayListRow{std::to_string(viewAt + 1), std::string(name),
                                                          std::string(artist), std::string(record)});
        renumberFrom(view, viewAt + 1);
    }
    return true;
}

void removeFromPlayList(int row) {
    PlayListView* view = playListView();
    if (row == -1) {
        if (view) view->deleteRow(-1);
        if (restore.running) {
            // The lines the restore still had are gone with the rest.
            ++restore.generation;
            restore.cursor = 0;
            restore.pending = 0;
        }
        // So are the rows still to be copied in.
        ++copying.generation;
        copying.running = false;
        copying.waiting.clear();
        copying.text.clear();
        storeSavedList("");
        forgetPlayingRow();
        return;
    }
    std::string saved = readSavedList();
    const int line = lineOfViewRow(row);
    const int lines = countCrLfLines(saved);
    if (row >= 0 && line < lines) keepPointOnItsRow(line, -1, lines);
    writeSavedList(deleteTextLine(saved, line + 1));
    if (view && row >= 0 && row < view->rowCount()) {
        view->deleteRow(row);
        if (restore.running && row < restore.cursor) --restore.cursor;
        renumberFrom(view, row);
    }
}

void clearPlayList() { removeFromPlayList(-1); }
void onPlayListItemDelete(int row) { removeFromPlayList(row); }

namespace {

// One slice of the copy: its rows into the view and their lines into the
// saved list, in one turn. False once nothing waits or the copy was ended.
bool copySlice(std::uint64_t generation) {
    if (copying.generation != generation) return false;
    std::string& saved = copying.text;
    const int lines = countCrLfLines(saved);
    const int take = std::min({kRowsPerSlice, static_cast<int>(copying.waiting.size()),
                               std::max(rowBound - lines, 0)});
    if (take > 0) {
        keepPointOnItsRow(lines, take, lines);
        PlayListView* view = playListView();
        // The restore holds the view's redrawing off until it ends.
        const bool lock = view && !restore.running;
        if (lock) view->setUpdatesLocked(true);
        // One read of the setting for the slice, not one per row.
        const bool autoTitle = isTrueText(readSetting("autoTitle", "真"));
        for (int i = 0; i < take; ++i) {
            PlayListSourceRow source = std::move(copying.waiting.front());
            copying.waiting.pop_front();
            TitleArtist ta = splitTitleArtist(source.name, autoTitle);
            if (source.artist) ta.artist = *source.artist;
            std::string entry = makePlayListEntry(ta.title, ta.artist, source.record);
            if (!saved.empty()) saved += "\r\n";
            saved += entry;
            if (view)
                view->insertRow(-1, PlayListRow{std::to_string(view->rowCount() + 1), std::move(ta.title),
                                                std::move(ta.artist), std::move(source.record)});
        }
        if (lock) view->setUpdatesLocked(false);
    }
    // Rows that single additions left no room for are not added either.
    if (take == 0 || lines + take >= rowBound) copying.waiting.clear();
    // The first slice is stored at once: row 0, which the play-all buttons
    // play, is then saved with the point that names it.
    if (!copying.waiting.empty()) {
        if (++copying.slices == 1) storeSavedList(saved);
        return true;
    }
    copying.running = false;
    storeSavedList(std::move(copying.text));
    copying.text = std::string();
    return false;
}

}  // namespace

bool addRowsToPlayList(std::vector<PlayListSourceRow> rows, bool clearFirst) {
    // Replacing the user's list with nothing would lose it.
    if (rows.empty()) return false;
    if (clearFirst) removeFromPlayList(-1);
    const int room = std::max(roomLeft(countCrLfLines(readSavedList())), 0);
    const bool cut = static_cast<int>(rows.size()) > room;
    if (cut) rows.resize(static_cast<std::size_t>(room));
    for (PlayListSourceRow& row : rows) copying.waiting.push_back(std::move(row));
    if (!copying.running && !copying.waiting.empty()) {
        copying.text = storedSavedList();
        copying.slices = 0;
        copying.running = true;
        const std::uint64_t generation = copying.generation;
        runInSlices(nullptr, [generation] { return copySlice(generation); });
    }
    if (cut) showMessage(MessageIcon::Information, kPlayListFullMessage);
    return true;
}

int playListRowsWaiting() { return static_cast<int>(copying.waiting.size()); }

void setPlayListRowBound(int rows) { rowBound = std::clamp(rows, 0, kMaxPlayListRows); }

void selectPlayingRow(int row) {
    playingRow = row;
    if (PlayListView* view = playListView()) view->setSelection(row);
    // The point is a line of the saved list: while the restore still inserts
    // rows above, a row's line lies below its place in the view.
    writeSetting("basicPlayListPoint", std::to_string(row >= 0 ? lineOfViewRow(row) : row));
}

namespace {

// Plays the row's record; true when a song started. A row the service
// refuses, a row that is gone or one that holds no song leaves the song
// before playing on.
bool dispatchRow(int row) {
    PlayListView* view = playListView();
    const std::string record = view ? view->rowRecord(row) : std::string();
    const int startedBefore = songsStarted();
    playSongRecord(record);
    return songsStarted() != startedBefore;
}

// A row that started nothing takes the selection, so that next and previous
// go on from it, but the song before is still the one playing: the point and
// playingRow stay on it for the next start's restore.
void selectRowNotStarted(int row) {
    if (PlayListView* view = playListView()) view->setSelection(row);
}

}  // namespace

void playRowItem(int row) {
    if (playRequestWaiting()) return;
    if (dispatchRow(row))
        selectPlayingRow(row);
    else
        selectRowNotStarted(row);
}

void playRow(int row, bool resume) {
    if (playRequestWaiting()) return;
    resumeOnNextPlay = resume;
    const int target = row == -1 ? viewRowCount() - 1 : row;
    if (!dispatchRow(target)) {
        // The saved position must not then wait for whatever song the user
        // starts next.
        resumeOnNextPlay = false;
        selectRowNotStarted(target);
        return;
    }
    selectPlayingRow(target);
    writeSetting("basicPlayListPoint", std::to_string(row >= 0 ? lineOfViewRow(row) : row));
}

void playAfterSelection(std::string_view name, std::string_view artist, std::string_view record) {
    PlayListView* view = playListView();
    if (!view) return;
    if (!addToPlayList(name, artist, record, true, view->selection() + 1)) {
        playWithoutRow(record);
        return;
    }
    playRow(view->selection() + 1);
}

void appendPlayingSong(std::string_view name, std::string_view artist, std::string_view record) {
    if (!addToPlayList(name, artist, record, true, -1)) {
        forgetPlayingRow();
        return;
    }
    // The selection stays: next and previous go on from it as before.
    playingRow = viewRowCount() - 1;
    writeSetting("basicPlayListPoint", std::to_string(lineOfViewRow(playingRow)));
}

void playWithoutRow(std::string_view record) {
    const int startedBefore = songsStarted();
    playSongRecord(record);
    if (songsStarted() != startedBefore) forgetPlayingRow();
}

bool playListRestoreRunning() { return restore.running; }

bool restoreHoldsSavedPosition() { return restoreHoldsPosition && songsStarted() == songsStartedByRestore; }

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

// Whether the row holds the song last shown, as the `PlayInfo` value kept
// it. A point saved by an older version may name another row than the song
// that played (after a list replaced or a row deleted); that row's song is
// never started in its place.
bool rowHoldsTheSongLastShown(int row) {
    PlayListView* view = playListView();
    if (!view || row < 0 || row >= view->rowCount()) return false;
    const std::optional<TitleArtist> shown = shownTitleArtist(view->rowRecord(row));
    return shown && readRegistryText(kProgramKey, "PlayInfo") == playInfoText(shown->title, shown->artist);
}

// The end of the restore: the saved row starts, paused at the saved position
// unless autoplay is on, when it holds the song that played last.
void startSavedRow() {
    const int point = atoiText(readSetting("basicPlayListPoint", "0"));
    const int row = point == -1 ? viewRowCount() - 1 : point;
    if (!rowHoldsTheSongLastShown(row)) {
        if (point != kNoPlayListPoint) forgetPlayingRow();
        return;
    }
    selectPlayingRow(point);
    const bool autoPlay = isTrueText(readSetting("play/autoPlay", "假"));
    if (savedRowCanStart(row)) playRow(point, !autoPlay);
    songsStartedByRestore = songsStarted();
}

}  // namespace

void loadSavedPlayList(const WorkerContext& worker) {
    std::string saved;
    std::uint64_t generation = 0;
    const bool started = worker.runOnWindow([&] {
        saved = readSavedList();
        nowPlaying().setLoading("载入播放列表");
        if (PlayListView* view = playListView()) {
            view->setUpdatesLocked(true);
            view->deleteRow(-1);
        }
        restore.running = true;
        restoreHoldsPosition = true;
        songsStartedByRestore = songsStarted();
        generation = ++restore.generation;
        restore.cursor = 0;
        restore.pending = countCrLfLines(saved);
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
        if (current && hadLines && songsStarted() == 0)
            startSavedRow();
        else if (!hadLines)
            restoreHoldsPosition = false;
        if (PlayListView* view = playListView()) view->setUpdatesLocked(false);
        nowPlaying().setLoading("");
    });
}
