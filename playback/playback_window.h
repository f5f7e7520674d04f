#pragma once
// What playback asks of the windows besides showing now playing (which
// playback/now_playing.h's listeners do): the engine clock, messages, volume
// fades, the play list and the local list. The main window implements these
// views and registers them; the playback logic calls them on the window thread
// only and never touches a widget itself.

#include <string>
#include <string_view>

class PlaybackWindow {
public:
    virtual ~PlaybackWindow() = default;

    // The audio-engine clock; 0 stops it. Setting the same interval again
    // does not restart it.
    virtual void setEngineClockInterval(int ms) = 0;
    virtual int engineClockInterval() const = 0;
    // A modal message over the main window, title "Kelvo音乐", one button, dark
    // theme; returns once it is closed.
    virtual void showPlaybackMessage(int iconKind, std::string_view text) = 0;
    // A fade of the player's volume from one percent to another, on the
    // window's tween; with wait it returns after the last step, window events
    // running meanwhile.
    virtual void fadeVolume(int fromPercent, int toPercent, bool wait) = 0;
};

// One row of the play list as the list shows it.
struct PlayListRow {
    std::string number;
    std::string name;
    std::string artist;
    std::string record;
};

class PlayListView {
public:
    virtual ~PlayListView() = default;
    virtual int rowCount() const = 0;
    // at -1 or past the end: at the end.
    virtual void insertRow(int at, const PlayListRow& row) = 0;
    // -1 deletes every row.
    virtual void deleteRow(int row) = 0;
    // The row's record, "" for a row that does not exist.
    virtual std::string rowRecord(int row) const = 0;
    // Column 0 of an existing row.
    virtual void setRowNumber(int row, const std::string& number) = 0;
    // The current selection, -1 when none.
    virtual int selection() const = 0;
    // Unselects every row and selects this one (-1: none).
    virtual void setSelection(int row) = 0;
    // Redrawing held off while many rows change.
    virtual void setUpdatesLocked(bool locked) = 0;
};

// One row of the local list.
struct LocalSongRow {
    std::string number;
    std::string fileName;
    std::string duration;
    std::string size;
    std::string record;
};

class LocalListView {
public:
    virtual ~LocalListView() = default;
    virtual void deleteAllRows() = 0;
    // Appends the row and rewrites the count label with the new row count.
    virtual void appendRow(const LocalSongRow& row) = 0;
    virtual int rowCount() const = 0;
    virtual void setRefreshEnabled(bool enabled) = 0;
    virtual void setUpdatesLocked(bool locked) = 0;
};

// Registered by the main window at start; null until then (tests register fakes).
void setPlaybackWindow(PlaybackWindow* window);
PlaybackWindow* playbackWindow();
void setPlayListView(PlayListView* view);
PlayListView* playListView();
void setLocalListView(LocalListView* view);
LocalListView* localListView();
