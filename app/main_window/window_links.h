#pragma once
// The small interface between the main window and the other windows. The
// companions (desktop lyrics, mini window, tray popup) read what the main
// window shows through the first group, never through its controls. The main
// window's buttons and keys reach the other windows through the second group,
// which the folder named beside each implements.

#include <string>

// The song's title and artist as the bottom bar shows them (its placeholders
// before the first song). Only while the main window exists.
std::string shownSongTitle();
std::string shownSongArtist();

// The bottom bar's lyrics button shows whether the desktop lyrics are open.
// Only while the main window exists.
bool desktopLyricsButtonSelected();
void setDesktopLyricsButtonSelected(bool on);

// companions/: opens the desktop lyrics window when it is closed, closes it
// when it is open; the lyrics button follows (the button, Ctrl+D, the tray
// popup).
void toggleDesktopLyrics();
// companions/: the mini window shown, the main window hidden (控制钮_小窗,
// Ctrl+M).
void openMiniWindow();
// companions/: the open mini window back onto the screen, raised and active
// (bringWindowBack); nothing when it is closed.
void bringMiniWindowBack();
// settings/: fills the settings page from the settings (on opening it and on
// "刷新").
void loadSettingsPage();
