#pragma once
// The main window's handlers of playback: music folders and the local list,
// the play list and its panel, transport, and the start-up steps of playback.
// Each handler calls into the playback logic; the logic lives in playback/.

#include <functional>
#include <string>
#include <string_view>

class MainWindow;
class QWidget;

// Binds every playback control of the window to its handler.
void connectPlaybackHandlers(MainWindow* window);
// The window's destroy event: saves the play position and takes the window's
// views back, so that nothing touches the window afterwards.
void onMainWindowDestroyed(MainWindow* window);

// Music folders.
void openMusicFolderPanel();
void closeMusicFolderPanel();
void applyMusicDirectories();
void addMusicDirectoryByPicker();
void rescanMusicDirectories();
// One folder from the system's folder picker, "" when cancelled.
std::string pickFolder(std::string_view title);

// Local files and the local list.
void openAudioFile();
// One file from the system's open-file dialog, "" when cancelled. The filter
// is "name|patterns|name|patterns...".
std::string showOpenFileDialog(QWidget* owner, std::string_view startFolder, std::string_view title,
                               std::string_view filter);
void onLocalSongActivated(int row);
void onLocalPlayAllClicked();
void onLocalAppendAllClicked();
// Plays a local file and appends it to the play list (the open-file button,
// the command line). Its tags are read off the window thread; the row comes
// once they are, rows in the order their files were played.
void playAndQueueLocalFile(const std::string& path);

// The pickers used by the handlers; tests replace them to choose without a dialog.
extern std::function<std::string(std::string_view title)> folderPicker;
extern std::function<std::string(std::string_view startFolder)> audioFilePicker;

// Play list panel.
void togglePlayListPanel();
void hidePlayListPanel();
// The playlist page's tracks: a double-click inserts after the selection and
// plays; the two buttons copy every track (appending, or replacing the list).
void onPlaylistTrackActivated(int row);
void onPlaylistAppendAllClicked();
void onPlaylistPlayAllClicked();

// Transport.
void toggleVolumePopup();
void onVolumeSliderChanged(int value);
void onVolumeSliderReleased();
// key: a Qt key code; the modifiers are those held at the key press.
void onMainWindowKeyDown(int key);

// Start-up: the music-folder scan, the saved play-list restore and repeat-one
// (their steps of the start-up sequence).
void startPlaybackAtStartup();
