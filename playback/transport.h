#pragma once
// Transport: the audio-engine clock (position, end of track, play state),
// next and previous by the play list's selection, pause and resume with
// volume fades, repeat-one, the volume and seeking. Window thread.

#include <string_view>


void onEngineClock();

void playNext();
void playPrevious();
void playNextRow();
void playPreviousRow();

void togglePlayPause();
void pauseWithFade();
void resumeWithFade();
// The user's repeat button, key and tray button: `rePlay` is the user's change.
void toggleRepeatOne();
// The one way the volume changes, always by the user: the player,
// `soundDegree` (the user's change) and volumePercent.
void applyVolume(int percent);

// Stores the position of the song playing as `lastPlayPosition`, where the
// next start's restore resumes it; -1 with nothing open, unless the saved
// position still waits for the restored row (restoreHoldsSavedPosition).
void saveLastPlayPosition();

// A press at x of a slider `width` px wide whose maximum is `maximum` (the
// song's length in ms): the player seeks to trunc(maximum x x / width).
void seekToSliderPoint(int x, int width, int maximum);

// Progress slider: a value the user set; a press at x of a slider `width` px
// wide whose maximum is `maximum`; the release.
void onProgressSliderChanged(int value);
void onProgressSliderDrag(int x, int width, int maximum);
void onProgressSliderReleased();

// What a key does on the main window.
enum class ShortcutAction { None, TogglePlayPause, PlayNext, PlayPrevious, ToggleDesktopLyrics, OpenMiniWindow };
// key: 32 Space, 37 Left, 39 Right, a letter's upper-case ASCII code;
// exactlyCtrl: Ctrl is the only modifier held.
ShortcutAction shortcutForKey(int key, bool exactlyCtrl);
