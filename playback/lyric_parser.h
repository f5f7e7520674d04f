#pragma once
// LRC lyrics: parsing into lines and reading time tags.
//
// Lines keep their texts as UTF-16LE wide texts (as the lyric caches and the
// lyric list hold them); times are tenths of a second.

#include <vector>

#include "foundation/text.h"

struct LyricLine {
    Bytes time;  // the tag's text without brackets, e.g. 01:02.34 (wide text)
    Bytes text;  // what follows the tag up to the next "[" (wide text)
};

// How the caller knows the bytes are encoded. Detect decides by looksLikeUtf8,
// which can take UTF-16LE for UTF-8; a caller that knows the source says so.
enum class LyricEncoding { Detect, Utf8, Utf16Le };

// Replaces `lines` with the lines of the LRC bytes, in file order; returns their number.
int parseLrc(const Bytes& bytes, std::vector<LyricLine>& lines, LyricEncoding encoding = LyricEncoding::Detect);

// Tenths of a second of a time text: minutes x 600 + seconds x 10 + fraction,
// where a two-digit fraction counts hundredths and a three-digit one thousandths.
int parseLrcTime(std::string_view timeText);

// The line's start in milliseconds as the marquee measures it: minutes and
// single-precision seconds (fraction included).
double lyricTimeMs(std::string_view timeText);

// The marquee interval for a line that lasted `durationMs` and whose text
// takes `gbkBytes` bytes; 0 when no interval can be taken from them (empty
// text, zero or negative duration), in which case the marquee keeps its pace
// or stops.
int marqueeIntervalMs(int durationMs, std::size_t gbkBytes);

// Whether a line of `gbkBytes` bytes is wider than the lyric list's items.
bool lyricLineOverflows(std::size_t gbkBytes, int itemWidth);

// The row a wheel turn moves the highlight to, or -1 when it would leave the
// lyric rows (the last lyric line and the sentinel are out of reach).
int lyricWheelTarget(int wheelValue, int selection, int rowCount);

// The wheel value of a Qt angle delta (120 per notch) as the list receives it:
// the delta in the high 16 bits.
int wheelValueFromAngleDelta(int angleDelta);
