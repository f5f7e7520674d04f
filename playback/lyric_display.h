#pragma once
// The lyric list of the play page: the current song's lyric lines, their
// translation, and the rows of 列表_歌词 made from them.
//
// Everything here belongs to the window thread. The song-information worker
// never fills the list itself: it posts showLyrics to the window thread, so
// the lyric clock, which reads the rows and lyricLines every 10 ms, never sees
// a half-filled list.

#include <QFont>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "kit/lyric_list.h"
#include "playback/lyric_parser.h"

namespace kit {
class Form;
}

// The lines of the current song, replaced by every showLyrics.
extern std::vector<LyricLine> lyricLines;
extern std::vector<LyricLine> translationLines;
// The 1-based row the lyric clock matched last; 0 = none.
extern int currentLyricIndex;

// The sentinel row after the last lyric line: its time is that of the text
// "[9999:999.99]", which no song reaches in practice.
inline constexpr const char* kLyricSentinelTime = "[9999:999.99]";
// Row pitch of the lyric list in pixels; the clock scrolls by the same pitch.
inline constexpr int kLyricRowPitch = 60;

// The window whose 列表_歌词 (in its frame 遮罩_歌词, beside 图片_歌曲封面)
// shows the lyrics; null while there is none.
void bindLyricWindow(kit::Form* window);
kit::Form* lyricWindow();

// The font of a lyric row: face from setting playPage\font, the given pixel
// size, bold for the highlighted row.
QFont lyricRowFont(int pixelSize, bool bold);

// The rows for the lines: one per lyric line in file order (data = its time
// in tenths as decimal text; translation i beside line i when withTranslation,
// paired by index, not by time), then the sentinel.
std::vector<kit::LyricRow> lyricRowsOf(const std::vector<LyricLine>& lines, const std::vector<LyricLine>& translations,
                                       bool withTranslation, const QFont& font);
// The list's height for that many lyric lines (the sentinel included).
int lyricListHeight(int lineCount);
// The time of a row (its data element) in tenths; -1 for a row without one.
int lyricRowTenths(const kit::LyricList& list, int row);

// Replaces the lines and the rows of 列表_歌词 and resets currentLyricIndex.
// Window thread only. The encoding says where the bytes come from: the lyric
// caches and the service's replies are UTF-16LE.
void showLyrics(const Bytes& lyrics, const Bytes& translation, LyricEncoding encoding = LyricEncoding::Detect);
