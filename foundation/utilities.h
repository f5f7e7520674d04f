#pragma once
// Small helpers shared across the program.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text.h"

// The text between the first startMark at or after `from` (1-based byte
// position) and the first endMark after it; "" when either is missing. In both
// marks "#引号" stands for a double quote.
std::string textBetween(std::string_view text, std::string_view startMark, std::string_view endMark, int from = 1,
                        bool ignoreCase = false);

// The text with every occurrence of `from` replaced by `to`, left to right,
// occurrences not overlapping; an empty `from` leaves the text as it is.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Milliseconds as mm:ss, or hh:mm:ss from one hour on; parts truncate toward zero.
std::string formatDuration(std::int64_t ms);
std::string zeroPad(std::string_view text, int width);
int textLength(std::string_view text);

// Whether a text is a decimal id (1 to 20 digits) that may go into a path or
// an address; ids from replies, the pipe or the command line are checked.
bool isDecimalId(std::string_view id);

// Percent-encodes every byte but the space (which becomes "+"); with
// keepUnreserved, ' ( ) * - . 0-9 A-Z _ a-z pass unchanged. NUL bytes are dropped.
std::string urlEncodeBytes(const Bytes& bytes, bool keepUnreserved = false);
// The text's UTF-8 bytes through urlEncodeBytes (its GBK bytes when asUtf8 is false).
std::string urlEncode(std::string_view text, bool keepUnreserved = false, bool asUtf8 = true);

// The last path element, without its extension unless withExtension; "" for a
// path that names a folder (ends in "/").
std::string fileNameOfPath(std::string_view path, bool withExtension);
// The extension with its dot, "" when there is none.
std::string fileExtensionOf(std::string_view fileName);

// A 10-character text counts seconds from 1970-01-01 08:00:00 and shows that
// wall time; any other text counts milliseconds since the epoch and shows local
// time: "yyyy-MM-dd HH:mm:ss".
std::string epochToDateText(std::string_view text);
// Whether the user's locale writes times with a 24-hour clock.
bool localeUses24HourClock();

// Seconds from 1970-01-01 08:00:00 to the local wall clock, then its
// milliseconds in three digits: the timestamp the online service is sent.
std::string timestampMs();
std::string timestampMsAt(std::chrono::system_clock::time_point now);

// The running system's version as (major << 8) | minor.
extern std::uint16_t osVersion;
struct OsVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    bool ok = false;
};
OsVersion readOsVersion();
std::uint16_t getOsVersion();
// Start routine, run first by program start: fixes codePage and osVersion.
void initOsVersionModule();
