#pragma once
// Registering Kelvo as the desktop's handler for audio files: a desktop entry
// under $XDG_DATA_HOME/applications and the defaults in
// $XDG_CONFIG_HOME/mimeapps.list (XDG base directories; ~/.local/share and
// ~/.config when unset).
//
// Two entries, one per purpose, so that neither overwrites the other: the
// menu entry the install writes, which claims no file types, and the entry of
// "一键绑定", which names the types and the program to open them with and
// stays out of the menus.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// The menu entry's file name (written at install time).
inline constexpr std::string_view kMenuEntryName = "kelvo.desktop";
// The file name of the entry that opens audio files, which mimeapps.list names.
inline constexpr std::string_view kAssociationEntryName = "kelvo-audio-files.desktop";

// The MIME types the local shared-mime-info gives a file extension (lower
// case, no dot); empty for an extension Kelvo does not know.
std::vector<std::string> mimeTypesForExtension(std::string_view extension);

// One argument of an Exec value as the desktop-entry format wants it: `%`
// doubled; when it holds a reserved character (a blank, a quote, `$`, ...) in
// double quotes with `"`, `` ` ``, `$` and `\` escaped; then escaped once more
// as a desktop-file string.
std::string desktopExecArgument(std::string_view argument);

// The folders the two files go to.
std::string desktopApplicationsDir();
std::string mimeappsListPath();

struct DesktopAssociation {
    std::string programPath;              // started with the file as its only argument
    std::vector<std::string> extensions;  // "mp3", "flac", ...
    std::string name;                     // the entry's Name
    std::string comment;                  // the entry's Comment
    std::string icon;                     // the entry's Icon: a name in the icon theme ("" = none)
};

// A desktop entry's text. Without MIME types it is the menu entry, which opens
// no file type by default; with them, the entry that opens those types, kept
// out of the menus (NoDisplay), where the menu entry shows Kelvo.
std::string desktopEntryText(const DesktopAssociation& association, const std::vector<std::string>& types);

// Writes the entry that opens audio files (kAssociationEntryName) and makes it
// the default for every type of the extensions, keeping every other line of
// mimeapps.list and every other entry, the menu entry among them. Each file
// is written under a temporary name in its folder and renamed into place; a
// second run with the same input leaves both files byte for byte as they
// were. False when either file could not be written.
bool writeDesktopAssociation(const DesktopAssociation& association);

// Takes the association back: its entry goes and leaves the defaults of every
// type of the extensions (a default naming nothing else goes with it); every
// other line and the menu entry stay. False when a file could not be changed.
bool removeDesktopAssociation(const std::vector<std::string>& extensions);

// Writes a file of the desktop's folders (an entry, an icon) whole or not at
// all: to a temporary name in its folder (made when missing), every write,
// the sync and the close checked, then renamed into place; a failure leaves
// what was there and no temporary file. "" on success, else why it failed.
std::string writeDesktopFile(const std::string& path, std::string_view bytes);

enum class DesktopDatabaseRefresh { Refreshed, NoTool, Failed };

// Refreshes the MIME cache (mimeinfo.cache) of an applications folder as the
// desktop's own tools do, by running update-desktop-database on it (from
// PATH, with an argument list). Waits for it at most the limit, or until
// wakeFd is readable, and then ends it. NoTool when it is not installed.
DesktopDatabaseRefresh refreshDesktopDatabase(const std::string& folder, std::chrono::milliseconds limit,
                                              int wakeFd = -1);
