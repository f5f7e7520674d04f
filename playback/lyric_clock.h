#pragma once
// The lyric clock: every 10 ms it highlights the row of 列表_歌词 whose time
// is the player's position in tenths, scrolls the list to it and hands the
// line on; the marquee shortens a highlighted line that is wider than the
// list. Also the wheel and click seeks and the translation switch.
//
// Window thread only. What the clock needs from the player, the tween, the
// desktop extension and the song-information loader comes in through hooks,
// so the clock runs the same against the real player and a test's fake.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/text.h"
#include "foundation/workers.h"

// The currentLyricIndex value the list was last scrolled for.
extern int lastScrolledLyricIndex;
// Length in ms of the line that was current before the latest match (from its
// time to the next line's); the companion windows' marquees read it too.
extern int lyricLineDuration;
// The line last written to the desktop extension (UTF-16LE, no terminator).
extern Bytes lastSentLyricLine;
// The song-information worker started by the translation switch.
extern WorkerSlot lyricReloadThread;

// What the desktop lyrics and mini windows show of a newly highlighted line.
struct LyricLineShown {
    std::string line;         // the highlighted row's text
    std::string translation;  // its translation, "" when none
    std::string next;         // the next row's text
    // The line is empty and among the last two lines (or is the sentinel):
    // the desktop lyrics show the song's title and artist instead.
    bool showSongInstead = false;
};

struct LyricClockHooks {
    // The player's position in ms (negative when no stream is open).
    std::function<std::int64_t()> position;
    std::function<void(std::int64_t ms)> setPosition;
    // Moves the list's top from one value to another with the lyric tween;
    // without it the list jumps.
    std::function<void(int from, int to)> scrollList;
    // Writes one line to the desktop extension, when one runs.
    std::function<void(const Bytes& line)> writeToExtension;
    // The desktop lyrics and mini windows, when open.
    std::function<void(const LyricLineShown&)> lineShown;
};

void setLyricClockHooks(LyricClockHooks hooks);
// The hooks in force, for a part that fills in its own piece.
LyricClockHooks& lyricClockHooks();

// Handlers: 歌词时钟 (10 ms) and 文字滚动时钟 (the marquee).
void onLyricClock();
void onLyricMarqueeClock();
void sendLyricLineToExtension(const Bytes& line);
// The wheel of 列表_歌词 (the Qt angle delta in the high 16 bits, as
// wheelValueFromAngleDelta gives it).
void onLyricListWheel(int wheelValue);
// A row was clicked (also the wheel's seek): the player moves to its time.
void seekToLyricLine(int row);
// 音乐控件_翻译: switches the translation and loads the song information of
// currentSongKey again in lyricReloadThread.
void toggleTranslation();
