/*
 * Byte-level text helpers, file-name splitting, URL encoding, epoch and timestamp formatting, and
 * the kernel version read. textBetween and replaceAll match raw bytes, with case folding only for
 * ASCII letters. urlEncode chooses UTF-8 or GBK bytes from text.cpp before percent-encoding them.
 * The time helpers use either a fixed eight-hour offset from UTC or the local time zone, depending
 * on the function and on the input's length. initOsVersionModule sets the shared codePage and
 * osVersion globals and has to run before code that reads them.
 */
#include "foundation/utilities.h"

#include <QChar>
#include <QString>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <sys/utsname.h>

// Holds the kernel's major version in the high byte and minor version in the low byte; stays zero
// until initOsVersionModule runs.
std::uint16_t osVersion = 0;

namespace {

// Lets callers write the marker in place of a double quote inside a mark.
std::string replaceQuoteMarker(std::string_view mark) { return replaceAll(mark, "#引号", "\""); }

// Byte position of `needle` at or after `from` (0-based), ASCII case folded when asked.
std::size_t findBytes(std::string_view hay, std::string_view needle, std::size_t from, bool ignoreCase) {
    // A start beyond the end finds nothing; an empty needle matches at from.
    if (from > hay.size()) return std::string_view::npos;
    if (!ignoreCase) return hay.find(needle, from);
    // Only A–Z are folded, so any other byte, including every byte of a multi-byte UTF-8
    // character, must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

std::string twoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string formatTm(const std::tm& tm, bool hours24) {
    int hour = tm.tm_hour;
    if (!hours24) {
        // The 12-hour form maps 0 to 12 and 13 to 1 and adds no AM/PM marker; tm_year counts from
        // 1900 and tm_mon from 0.
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    return std::to_string(tm.tm_year + 1900) + "-" + twoDigits(tm.tm_mon + 1) + "-" + twoDigits(tm.tm_mday) + " " +
           twoDigits(hour) + ":" + twoDigits(tm.tm_min) + ":" + twoDigits(tm.tm_sec);
}

constexpr std::int64_t kChinaOffsetSeconds = 8 * 3600;

}  // namespace

std::string textBetween(std::string_view text, std::string_view startMark, std::string_view endMark, int from,
                        bool ignoreCase) {
    std::string start = replaceQuoteMarker(startMark);
    std::string end = replaceQuoteMarker(endMark);
    // from is 1-based: 1 or less searches from the start, 5 from byte index 4.
    std::size_t origin = from > 1 ? static_cast<std::size_t>(from - 1) : 0;
    std::size_t s = findBytes(text, start, origin, ignoreCase);
    if (s == std::string_view::npos) return {};
    std::size_t e = s + start.size();
    // The end mark is searched only after the start mark, so "<a>x</a>" with marks "<a>" and
    // "</a>" gives "x"; if either mark is missing the result is empty.
    std::size_t f = findBytes(text, end, e, ignoreCase);
    if (f == std::string_view::npos) return {};
    return std::string(text.substr(e, f - e));
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    // The search resumes after each replaced piece, so matches never overlap and inserted text is
    // never rescanned: replacing "aa" with "b" in "aaa" gives "ba".
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string formatDuration(std::int64_t ms) {
    // For 3725000 ms: h 1, m 2, s 5, giving "01:02:05"; 65000 ms gives "01:05". Hours never wrap,
    // since zeroPad only lengthens.
    std::int64_t h = ms / 3600000;
    std::int64_t m = (ms % 3600000) / 60000;
    std::int64_t s = (ms % 60000) / 1000;
    std::string mm = zeroPad(std::to_string(m), 2);
    std::string ss = zeroPad(std::to_string(s), 2);
    if (h == 0) return mm + ":" + ss;
    return zeroPad(std::to_string(h), 2) + ":" + mm + ":" + ss;
}

std::string zeroPad(std::string_view text, int width) {
    std::string out(text);
    // Text already at or beyond width is returned unchanged.
    if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
    return out;
}

int textLength(std::string_view text) {
    std::size_t z = text.find('\0');
    // Counts bytes up to the first NUL, not characters.
    return static_cast<int>(z == std::string_view::npos ? text.size() : z);
}

std::string urlEncodeBytes(const Bytes& bytes, bool keepUnreserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        // NUL bytes are dropped and a space always becomes '+'; with keepUnreserved false even
        // letters and digits are escaped, so "a b" gives "%61+%62".
        if (b == 0) continue;
        bool unreserved = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '\'' ||
                          b == '(' || b == ')' || b == '*' || b == '-' || b == '.' || b == '_';
        if (keepUnreserved && unreserved) {
            out.push_back(static_cast<char>(b));
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

std::string urlEncode(std::string_view text, bool keepUnreserved, bool asUtf8) {
    // The UTF-8 path stops at the first NUL and replaces invalid sequences on the way, through
    // textToUtf8; the GBK path converts the whole text.
    if (asUtf8) return urlEncodeBytes(textToUtf8(text), keepUnreserved);
    return urlEncodeBytes(toBytes(utf8ToGbk(text)), keepUnreserved);
}

std::string fileNameOfPath(std::string_view path, bool withExtension) {
    // Only '/' separates, and a path ending in it gives an empty name.
    if (!path.empty() && path.back() == '/') return {};
    std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (withExtension) return name;
    std::string ext = fileExtensionOf(name);
    // "/music/a.b.mp3" gives "a.b"; a name that is all extension, such as ".cfg", gives "".
    return name.substr(0, name.size() - ext.size());
}

std::string fileExtensionOf(std::string_view fileName) {
    std::size_t slash = fileName.rfind('/');
    std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    // A dot followed by a space does not start an extension.
    if (dot == std::string_view::npos) return {};
    // A space anywhere after the last dot rules it out: "Track 1.Live Set" has no extension.
    if (name.substr(dot).find(' ') != std::string_view::npos) return {};
    return std::string(name.substr(dot));
}

bool localeUses24HourClock() {
    // Qt sets the C library locale from the environment; without it, ask the environment's locale.
    std::string fmt;
    if (const char* cur = std::setlocale(LC_TIME, nullptr); cur && std::string_view(cur) != "C") {
        fmt = nl_langinfo(T_FMT);
    } else {
        locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (loc) {
            fmt = nl_langinfo_l(T_FMT, loc);
            freelocale(loc);
        }
    }
    // Any of %I, %l or %r in the time format marks a 12-hour clock; an empty format, as when no
    // locale could be made, counts as 24-hour.
    return fmt.find("%I") == std::string::npos && fmt.find("%l") == std::string::npos &&
           fmt.find("%r") == std::string::npos;
}

std::string epochToDateText(std::string_view text) {
    std::int64_t n = 0;
    bool negative = false;
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Parsing stops at the first non-digit, and digits that would overflow are ignored.
        if (n > (INT64_MAX - 9) / 10) break;  // saturate on absurd lengths
        n = n * 10 + (text[i] - '0');
    }
    if (negative) n = -n;
    std::tm tm{};
    // Exactly ten characters are read as seconds, shifted eight hours and broken down as UTF, so
    // "0000000000" gives "1970-01-01 08:00:00" in any zone; any other length is read as
    // milliseconds in the local zone and always shown with a 24-hour clock.
    if (text.size() == 10) {
        std::time_t t = static_cast<std::time_t>(n + kChinaOffsetSeconds);
        gmtime_r(&t, &tm);
        return formatTm(tm, localeUses24HourClock());
    }
    std::time_t t = static_cast<std::time_t>(n / 1000);
    localtime_r(&t, &tm);
    return formatTm(tm, true);
}

std::string timestampMsAt(std::chrono::system_clock::time_point now) {
    auto sinceEpoch = now.time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Before the epoch the remainder is negative; borrowing a second keeps millis in 0–999, so -1
    // ms becomes second -1 with 999.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    // The local wall clock read as if it were UTC, then measured from 08:00:00.
    std::int64_t wall = static_cast<std::int64_t>(timegm(&local)) - kChinaOffsetSeconds;
    // A local wall clock of 1970-01-01 08:00:01.005 gives wall 1 and the text "1005"; millis
    // always fills three digits.
    return std::to_string(wall) + zeroPad(std::to_string(millis), 3);
}

std::string timestampMs() { return timestampMsAt(std::chrono::system_clock::now()); }

OsVersion readOsVersion() {
    OsVersion v;
    utsname u{};
    if (uname(&u) != 0) return v;
    int parts[3] = {0, 0, 0};
    int k = 0;
    // Digits build the current part, a dot moves to the next and anything else ends parsing:
    // "5.15.0-91" gives 5, 15 and 0.
    for (const char* p = u.release; *p && k < 3; ++p) {
        if (*p >= '0' && *p <= '9') {
            parts[k] = parts[k] * 10 + (*p - '0');
        } else if (*p == '.') {
            ++k;
        } else {
            break;
        }
    }
    v.major = parts[0];
    v.minor = parts[1];
    v.build = parts[2];
    v.ok = true;
    return v;
}

std::uint16_t getOsVersion() {
    OsVersion v = readOsVersion();
    // Version 6.5 gives 0x0605, that is 1541; only the low byte of each part is kept.
    return static_cast<std::uint16_t>(((v.major & 0xFF) << 8) | (v.minor & 0xFF));
}

void initOsVersionModule() {
    codePage = kCodePageUtf8;
    osVersion = getOsVersion();
}

bool isDecimalId(std::string_view id) {
    // Accepts only 1 to 20 ASCII digits, with no sign or spaces.
    if (id.empty() || id.size() > 20) return false;
    for (char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}
