#pragma once
// The play list: the rows of the play-list view and their saved copy, the
// setting `basicPlayList` (one PlayListEntry line per row, CR LF between) and
// `basicPlayListPoint` (the row last played, "-1" for the last row).
//
// Every change of the rows and of `basicPlayList` runs on the window thread.
// The start-up restore parses on its worker and posts its rows one by one;
// while it runs, rows the window thread adds are mapped around the lines not
// restored yet, so a row appended meanwhile ends up after the restored rows
// with its line last.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WorkerContext;

// The index of the row last played.
extern int playingRow;

// at: row index, -1 = the end. show: also insert the row into the view.
void addToPlayList(std::string_view name, std::string_view artist, std::string_view record, bool show = true,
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
void addRowsToPlayList(const std::vector<PlayListSourceRow>& rows, bool clearFirst);

// Plays a row (-1 = the last row); resume arms the saved position for the
// song it starts.
void playRow(int row, bool resume = false);
void playRowItem(int row);
void selectPlayingRow(int row);
// The song just started was appended as the last row (a file opened or
// handed over): that row becomes the row last played, so the next start
// restores that song. The selection stays where it was.
void markLastRowPlaying();

// The start-up restore (worker body).
void loadSavedPlayList(const WorkerContext& worker);
bool playListRestoreRunning();
