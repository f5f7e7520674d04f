#pragma once
// The main window's side of playback: the views the playback logic draws
// into (bottom bar and captions, the play list, the local list), bound to the
// named controls, and the controls playback adds to the window.

class MainWindow;

// Creates the controls of playback that the window's form does not build
// itself: the audio-engine clock, the media loading label and spinner, the
// music-folder panel, the local list's buttons and the play-list buttons.
void buildPlaybackControls(MainWindow* window);

// Registers the views with the playback logic.
void registerPlaybackViews(MainWindow* window);
// Takes the window's views back from the playback logic (the window is going
// away); views of another window stay registered.
void unregisterPlaybackViews(MainWindow* window);

// Whether the player's position moves by itself: it plays, or waits for data
// to go on playing.
bool playerPositionMoving();
// The engine clock's tick: the playback logic's, after which the clock rests
// while the position does not move, since nothing it shows can change then.
void onEngineClockTick(MainWindow* window);
// A play or a seek, from any thread, wakes the window's resting clocks (the
// engine clock and the lyric clock) on the window thread. A clock that a
// slider drag stopped stays stopped.
void wakeClocksOnMotion(MainWindow* window);
