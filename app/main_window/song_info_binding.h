#pragma once
// The song-information loader as the main window runs it: its sources from
// the window's globals, its changes on the window's controls.

#include <string>

#include "online/song_info.h"

class WorkerContext;

// The sources as the window's globals name them now. Window thread.
SongInfoSources songInfoSources();
// The loader's changes for the song `key`: cover, status and lyrics go to the
// now-playing model, the backdrop to the play page. Each change runs on the
// window thread.
SongInfoView mainWindowSongInfoView(const std::string& key);
// The body of a song-information worker for a song key.
void runSongInfoLoader(const WorkerContext& context, const std::string& key);
