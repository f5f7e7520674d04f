#pragma once
// The lyrics of the current song: the lyric bytes the song-information loader
// hands over become the now-playing model's lines and translation, which the
// views show as the rows of their lyric lists.
//
// Window thread only. The song-information worker never fills the lines
// itself: it posts showLyrics to the window thread, so the lyric clock, which
// reads the lines every 10 ms, never sees a half-filled list.

#include <string>

#include "foundation/text.h"
#include "playback/lyric_parser.h"

// Replaces the model's lines and resets currentLyricIndex. The encoding says
// where the bytes come from: the lyric caches and the service's replies are
// UTF-16LE.
void showLyrics(const Bytes& lyrics, const Bytes& translation, LyricEncoding encoding = LyricEncoding::Detect);

// The loader's showLyrics for the song `key`. When the translation switch
// asked for this song's lyrics again, the highlighted line and the list's place
// stay where they were instead of going back to the top.
void showSongLyrics(const std::string& key, const Bytes& lyrics, const Bytes& translation);
// The translation switch marks the song whose lyrics come again.
void expectLyricsAgain(const std::string& key);
