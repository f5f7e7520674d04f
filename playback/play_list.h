#pragma once
// The play list: the rows of the play-list view and their saved copy, the
// setting `basicPlayList` (one PlayListEntry line per row, CR LF between) and
// `basicPlayListPoint` (the row of the song playing, "-1" for the last row).
//
// Every change of the rows and of `basicPlayList` runs on the window thread.
// The start-up restore parses on its worker and posts its rows one by one;
// while it runs, rows the window thread adds are mapped around the lines not
// restored yet, so a row appended meanwhile ends up after the restored rows
// with its line last. Rows copied from another list go in a slice at a time,
// each slice putting its rows into the view and their lines into the saved
// copy together, so the two never differ between turns of the event loop.
//
// The saved point names the playing song's row in the saved list, or
// nothing (kNoPlayListPoint): a song that has no row (handed over from
// another program, its row deleted, the list cleared or replaced) leaves
// nothing to restore rather than another song.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/catalogue_rows.h"

class WorkerContext;

// The rows the play list holds at most: as many as the longest list the
// service gives (a playlist's), so that 播放全部 always takes a whole list.
inline constexpr int kMaxPlayListRows = static_cast<int>(kMaxListRows);
inline constexpr std::string_view kPlayListFullMessage = "播放列表最多可容纳10000首歌曲，其余歌曲未添加";
// The bound the list keeps is kMaxPlayListRows, unless a test set a smaller
// one (rows clamped to [0, kMaxPlayListRows]) to show what happens at the
// bound without filling 10000 rows.
void setPlayListRowBound(int rows);

// The saved point of a song that has no row; any negative point but -1 (the
// last row) restores nothing.
inline constexpr int kNoPlayListPoint = -2;

// The index of the row of the song playing, -1 for none.
extern int playingRow;

// at: row index, -1 = the end. show: also insert the row into the view.
// False, with nothing added, when the play list is full.
bool addToPlayList(std::string_view name, std::string_view artist, std::string_view record, bool show = true,
                   int at = -1);
// -1 removes every row.
void removeFromPlayList(int row);
void clearPlayList();
void onPlayListItemDelete(int row);

// A row of another list copied into the play list: without an artist, title
// and artist come from splitTitleArtist of the name.
struct PlayListSourceRow {
    std::string name;
    std::optional<std::string> artist;
    std::string record;
};
// Appends the rows, the first slice at once and the rest on later turns of
// the event loop, after the rows of an earlier copy still under way. Rows
// beyond kMaxPlayListRows are left out, and kPlayListFullMessage says so.
// Clearing the list ends the copies under way. No rows (a page that shows
// none, its request having failed) change nothing, the list is not cleared
// either, and the result is false: 播放全部 and 添加全部 then play nothing.
bool addRowsToPlayList(std::vector<PlayListSourceRow> rows, bool clearFirst);
// Rows of earlier copies not yet in the list.
int playListRowsWaiting();

// Plays a row (-1 = the last row); resume arms the saved position for the
// song it starts.
void playRow(int row, bool resume = false);
void playRowItem(int row);
void selectPlayingRow(int row);

// A song picked in another list: put in after the selection and played.
// With the play list full it plays without a row.
void playAfterSelection(std::string_view name, std::string_view artist, std::string_view record);
// The song just started from a file (opened or handed over) appended as the
// last row, which becomes the playing row; the selection stays where it was.
void appendPlayingSong(std::string_view name, std::string_view artist, std::string_view record);
// Plays a record that gets no row (a command from another program).
void playWithoutRow(std::string_view record);

// The start-up restore (worker body).
void loadSavedPlayList(const WorkerContext& worker);
bool playListRestoreRunning();
// Whether the saved position (`lastPlayPosition`) still waits for the row
// the restore starts: from the restore's start until another song starts
// or the point is forgotten (the list emptied, the row deleted).
bool restoreHoldsSavedPosition();
