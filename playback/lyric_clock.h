#pragma once
// The lyric clock: on each tick it finds the row whose time is the player's
// position in tenths, makes it the now-playing model's highlighted line, and
// hands the line on to the desktop extension; the model's listeners draw the
// highlight and scroll their lists. It also measures how long the previous
// line lasted, which sets the pace of every marquee. Also the wheel and click
// seeks and the translation switch.
//
// Window thread only. What the clock needs from the player and the desktop
// extension comes in through hooks, so the clock runs the same against the real
// player and a test's fake.

#include <cstdint>
#include <functional>

#include "foundation/text.h"
#include "foundation/workers.h"

// The song-information worker started by the translation switch.
extern WorkerSlot lyricReloadThread;

struct LyricClockHooks {
    // The player's position in ms (negative when no stream is open).
    std::function<std::int64_t()> position;
    std::function<void(std::int64_t ms)> setPosition;
    // Whether the position moves by itself (the song plays). Without it the
    // clock assumes it does; with it, the clock's owner may rest the clock
    // while it does not.
    std::function<bool()> positionMoving;
    // Writes one line to the desktop extension, when one runs.
    std::function<void(const Bytes& line)> writeToExtension;
};

void setLyricClockHooks(LyricClockHooks hooks);
// The hooks in force, for a part that fills in its own piece.
LyricClockHooks& lyricClockHooks();

// The lyric clock's tick: the match, before the views scroll.
void onLyricClock();

// The clock ticks at most every 10 ms, as the match needs; between lines it
// may rest until a little way into the tenth of a second of the next row's
// time (at most half a second, so that lyrics that arrive late and a page
// shown again are caught up soon). A player that stops or seeks wakes it.
inline constexpr int kLyricClockTickMs = 10;
inline constexpr int kLyricClockLongestRestMs = 500;
// How long after the position of the last tick the next tick is due.
int lyricClockRestMs();
void sendLyricLineToExtension(const Bytes& line);
// The lyric list's wheel (the Qt angle delta in the high 16 bits, as
// wheelValueFromAngleDelta gives it).
void onLyricListWheel(int wheelValue);
// A row was clicked (also the wheel's seek): the player moves to its time.
void seekToLyricLine(int row);
// The translation button: flips the setting (the user's change) and loads
// the song information of currentSongKey again in lyricReloadThread.
void toggleTranslation();
