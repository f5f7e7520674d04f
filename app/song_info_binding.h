#pragma once
// The song-information loader as the main window runs it: its sources from
// the window's globals, its changes on the window's controls.

#include <string>

#include "online/song_info.h"

class WorkerContext;

// The sources as the window's globals name them now. Window thread.
SongInfoSources songInfoSources();
// The main window's cover button, play-page cover, spinner, status label,
// lyric list and play-page backdrop. Each change runs on the window thread.
SongInfoView mainWindowSongInfoView();
// The body of a song-information worker for a song key.
void runSongInfoLoader(const WorkerContext& context, const std::string& key);
