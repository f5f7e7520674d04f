#pragma once
// Rules of the play list, the local library and the now-playing export that
// do not depend on any window: texts in, texts and row numbers out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TitleArtist {
    std::string title;
    std::string artist;
};

// "Artist - Title.ext" → title "Title.ext", artist "Artist" when splitting is
// on and " - " occurs; otherwise both are the whole name. Both parts are
// trimmed of ASCII and full-width spaces.
TitleArtist splitTitleArtist(std::string_view name, bool autoTitle);
// The same with the `autoTitle` setting (default on).
TitleArtist splitTitleArtist(std::string_view name);

// What "next" or "previous" does to the play list: the row to play (-1 for
// none) and the list's selection afterwards.
struct RowStep {
    int playRow = -1;
    int selection = -1;
    bool operator==(const RowStep&) const = default;
};
RowStep nextRowStep(int rowCount, int selection);
RowStep previousRowStep(int rowCount, int selection);

// Lines of a CR LF separated text: a trailing CR LF makes no empty last line,
// empty lines inside stay; a text without CR LF is one line ("" gives none).
std::vector<std::string> splitCrLfLines(std::string_view text);
// How many lines splitCrLfLines would give, without making them.
int countCrLfLines(std::string_view text);
std::string joinCrLfLines(const std::vector<std::string>& lines);
// The text without its n-th line (n from 1); out of range leaves the lines as they are.
std::string deleteTextLine(std::string_view text, int n);
// The saved play list with `entry` as line at + 1 (at = -1 or past the end appends).
std::string insertTextLine(std::string_view text, std::string_view entry, int at);

// Size in decimal megabytes rounded to one place, without ".0": "3.5MB", "3MB".
std::string fileSizeText(std::int64_t bytes);
// A length in milliseconds as minutes:seconds, minutes not folded into hours.
std::string minutesSecondsText(std::int64_t ms);
// The duration text by mode: 1 minutes:seconds, 2 whole seconds, else milliseconds.
std::string durationTextForMode(std::int64_t ms, int mode);

// The now-playing value other programs read, and the window caption.
std::string playInfoText(std::string_view title, std::string_view artist);
std::string nowPlayingCaption(std::string_view title, std::string_view artist);

// The stream address in a reply of the service's stream-URL request: "VIP"
// when the reply marks the URL null (any letter case), else the text between
// "url":" and the next ",", else "".
std::string songUrlFromReply(std::string_view reply);
