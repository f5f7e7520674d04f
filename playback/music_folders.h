#pragma once
// Music folders (setting `direct`, one folder per CR LF line) and the folder
// scan that fills the local list.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/message_kinds.h"
#include "playback/playback_window.h"

class WorkerContext;

// The verdict on the folder panel's text: nothing to say when every line
// names a folder, else the message and its icon kind.
struct MusicDirectoryCheck {
    bool ok = true;
    int iconKind = MessageIcon::Question;
    std::string message;
};
MusicDirectoryCheck checkMusicDirectoryText(std::string_view text);

// The folders of a `direct` text: split at CR LF, an empty part after the
// last CR LF dropped, other empty parts kept.
std::vector<std::string> musicDirectoriesOf(std::string_view direct);

// The panel text after the picker chose `folder` ("" when cancelled).
std::string panelTextWithFolder(std::string_view panelText, std::string_view folder);

// The `direct` text used while the user has stored none: the desktop's music
// folder when it is a folder, else none (""). The default is the program's
// choice: a folder that does not exist would stand in the folder panel and
// make it refuse the first real folder the user adds.
std::string defaultMusicDirectoryText(const std::string& desktopMusicFolder);

// Where the lyric and cover caches go: under the first music folder, or,
// while there is no music folder at all, under a private folder of the user's
// cache ($XDG_CACHE_HOME/kelvo/song-info), so that songs are cached from the
// first one on. "" when neither can be had.
std::string songCacheFolder(const std::string& firstMusicDirectory);

// Calls back a local-list row (without its number) for every listed file of
// the folders, in scan order: by folder, then by extension, then by name.
// Stops early when `stop` says so.
void scanFolderRows(const std::vector<std::string>& folders, const std::function<bool()>& stop,
                    const std::function<void(LocalSongRow row)>& onRow);

// Starts the scan worker over the folders; a scan still running is stopped
// first, so two scans never fill the list together. Window thread.
void startMusicDirectoryScan(std::vector<std::string> folders);
// The scan worker's body.
void scanMusicDirectories(const WorkerContext& worker, const std::vector<std::string>& folders);
// Window thread: one found file at the end of the local list, numbered.
void addLocalSongRow(LocalListView& view, const LocalSongRow& row);
