/*
 * Converts between byte sets holding UTF-16LE text and std::u16string, and runs search, replace,
 * split and slicing on the unit strings. Each public operation decodes its inputs with unitsOf,
 * which stops at the first NUL unit, works on the units, and re-encodes the result with
 * terminated, which appends one NUL unit. Case-insensitive matching goes through search, which
 * folds case one unit at a time with QChar. Code-page conversions rely on codePageToUtf16 and
 * either read its output through unitsOf or strip its terminator by hand.
 */
#include "foundation/wide_text.h"

#include <QChar>

namespace {

// Pairs bytes little-endian; a trailing odd byte is ignored, so bytes 41 00 42 give the single
// unit 'A'.
std::u16string unitsOf(const Bytes& b) {
    std::u16string out;
    out.reserve(b.size() / 2);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

Bytes terminated(std::u16string_view units) {
    Bytes out;
    out.reserve(units.size() * 2 + 2);
    for (char16_t c : units) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

char16_t fold(char16_t c) { return QChar(c).toCaseFolded().unicode(); }

// 0-based index of the first occurrence at or after `from`, or npos.
std::size_t search(const std::u16string& hay, const std::u16string& needle, std::size_t from, bool ignoreCase) {
    if (from > hay.size()) return std::u16string::npos;
    if (!ignoreCase) return hay.find(needle, from);
    // The empty needle matches at from, as u16string::find does in the case-sensitive branch.
    if (needle.empty()) return from;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && fold(hay[i + k]) == fold(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::u16string::npos;
}

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Only the first non-ASCII byte decides; bytes after its sequence are never checked.
bool looksLikeUtf8(const Bytes& bytes) {
    if (bytes.empty()) return false;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t b = bytes[i];
        if (b < 0x80) continue;
        std::size_t need;
        if ((b & 0xF0) == 0xE0) {
            need = 2;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3;
        } else {
            return false;  // a continuation byte, a two-byte lead or 11111xxx
        }
        // need counts continuation bytes, so a lead byte at i=4 with need 2 needs at least 7 bytes
        // in all.
        if (i + need >= bytes.size()) return false;
        for (std::size_t k = 1; k <= need; ++k)
            if (!isContinuation(bytes[i + k])) return false;
        return true;
    }
    return false;
}

std::u16string multiByteToWideBuffer(const Bytes& bytes, std::size_t length, int fromCodePage) {
    if (length > bytes.size()) length = bytes.size();
    Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    // Convert the whole range, NUL bytes included: the length ends the input, not a NUL.
    std::u16string out;
    std::size_t start = 0;
    // Each NUL-free run is converted on its own because unitsOf stops at the first NUL unit; each
    // NUL byte becomes one NUL unit, so "ab\0c" gives a, b, NUL, c, with no NUL added at the end.
    for (std::size_t i = 0; i <= part.size(); ++i) {
        if (i == part.size() || part[i] == 0) {
            if (i > start) {
                Bytes piece(part.begin() + static_cast<std::ptrdiff_t>(start), part.begin() + static_cast<std::ptrdiff_t>(i));
                Bytes wide = codePageToUtf16(piece, fromCodePage);
                std::u16string u = unitsOf(wide);
                out += u;
            }
            if (i < part.size()) out.push_back(0);
            start = i + 1;
        }
    }
    return out;
}

Bytes utf8ToWideText(const Bytes& bytes) {
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0) ++n;
    bool hadNul = n < bytes.size();
    Bytes body = codePageToUtf16(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)), kCodePageUtf8);
    if (!body.empty()) body.resize(body.size() - 2);  // drop the terminator codePageToUtf16 adds
    // The NUL unit comes back only when the input held a NUL byte: "hi" gives 4 bytes, "hi\0x"
    // gives 6.
    if (hadNul) {
        body.push_back(0);
        body.push_back(0);
    }
    return body;
}

Bytes replaceWideText(const Bytes& text, const Bytes& find, const Bytes& replacement, int start, int count,
                      bool ignoreCase) {
    std::u16string t = unitsOf(text);
    // A negative count leaves the text unchanged; zero replaces every occurrence.
    if (count < 0) return terminated(t);
    std::u16string f = unitsOf(find);
    std::u16string r = unitsOf(replacement);
    // start counts from 1, and values below 1 start at the beginning; the units before it are
    // copied untouched.
    std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    if (f.empty()) return terminated(t);
    std::size_t at = search(t, f, from, ignoreCase);
    if (at == std::u16string::npos) return terminated(t);
    // With text "aXbXc", find "X", replacement "-", start 3, count 0, the prefix "aX" stays and
    // the result is "aXb-c".
    std::u16string out = t.substr(0, from);
    std::size_t copied = from;
    int done = 0;
    while (at != std::u16string::npos) {
        out.append(t, copied, at - copied);
        out += r;
        // Searching resumes after the replaced text, so occurrences never overlap.
        copied = at + f.size();
        ++done;
        if (count > 0 && done >= count) break;
        at = search(t, f, copied, ignoreCase);
    }
    out.append(t, copied, std::u16string::npos);
    return terminated(out);
}

int findWideText(const Bytes& text, const Bytes& find, int start, bool ignoreCase) {
    std::u16string t = unitsOf(text);
    std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    std::size_t at = search(t, unitsOf(find), from, ignoreCase);
    // A 1-based position, or -1 when there is no match.
    return at == std::u16string::npos ? -1 : static_cast<int>(at) + 1;
}

std::vector<Bytes> splitWideText(const Bytes& text, const Bytes& delimiter) {
    std::vector<Bytes> parts;
    std::u16string t = unitsOf(text);
    std::u16string d = unitsOf(delimiter);
    if (d.empty()) {
        parts.push_back(terminated(t));
        return parts;
    }
    std::size_t b = 0;
    // Empty parts are kept and the match is case-sensitive: "a,,b" split on "," gives "a", "",
    // "b".
    for (std::size_t a = t.find(d, b); a != std::u16string::npos; a = t.find(d, b)) {
        parts.push_back(terminated(std::u16string_view(t).substr(b, a - b)));
        b = a + d.size();
    }
    parts.push_back(terminated(std::u16string_view(t).substr(b)));
    return parts;
}

Bytes midWideText(const Bytes& text, int start, int count) {
    std::u16string t = unitsOf(text);
    if (start < 1) start = 1;
    if (count < 0) count = 0;
    std::size_t from = static_cast<std::size_t>(start - 1);
    // A start past the end gives an empty terminated text; substr clamps a count that runs past
    // the end.
    if (from >= t.size()) return terminated(u"");
    return terminated(std::u16string_view(t).substr(from, static_cast<std::size_t>(count)));
}

Bytes leftWideText(const Bytes& text, int n) {
    std::u16string t = unitsOf(text);
    if (n < 0) n = 0;
    return terminated(std::u16string_view(t).substr(0, static_cast<std::size_t>(n)));
}

Bytes rightWideText(const Bytes& text, int n) {
    // A negative n gives an empty byte set, which reads back as empty text.
    if (n < 0) return {};
    std::u16string t = unitsOf(text);
    std::size_t k = std::min(static_cast<std::size_t>(n), t.size());
    return terminated(std::u16string_view(t).substr(t.size() - k));
}

int wideTextLength(const Bytes& text) { return static_cast<int>(unitsOf(text).size()); }

// With 5 units and n 2 the last 3 stay; an n above the length gives a negative count and so an
// empty byte set.
Bytes dropLeadingWideChars(const Bytes& text, int n) { return rightWideText(text, wideTextLength(text) - n); }

Bytes wideText(std::string_view utf8) { return ansiToUtf16(utf8, kCodePageUtf8); }

std::string wideTextToUtf8(const Bytes& wide) { return utf16ToTextIn(wide, kCodePageUtf8); }
