/*
 * Converts text between UTF-16LE byte buffers, WTF-8 (UTF-8 that may also hold lone surrogates as
 * three-byte ED A0..BF sequences) and strict UTF-8, and reads and writes numbers without regard to
 * the process locale. decodeAt is the shared decoder behind the UTF-16 conversion, the unit count
 * and the text hash. appendUnit builds WTF-8 one UTF-16 unit at a time, joining a high surrogate
 * with a following low one into a single four-byte sequence. The two key hashes are built so that
 * the same key gives the same value from either form.
 */
#include "foundation/json_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace jsontext {

namespace {

void encode(std::string& out, std::uint32_t cp) { appendUtf8(out, static_cast<char32_t>(cp)); }

// Decodes one WTF-8 sequence at s[i] (the input is trusted to be WTF-8 or
// UTF-8; a stray byte decodes as U+FFFD of length 1).
std::uint32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        len = 2;
        return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    }
    if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        len = 3;
        return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    }
    if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        len = 4;
        return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
    len = 1;
    return 0xFFFD;
}

// Made once, on first use; strtod_l with it reads '.' as the decimal point whatever locale the
// process has set.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Reading stops at the first zero unit and a trailing odd byte is ignored; a surrogate without its
// partner is written as its own three-byte sequence. Example: D83D DE00 becomes U+1F600, while
// D83D alone becomes ED A0 BD.
std::string utf16ToWtf8(const Bytes& utf16) {
    std::string out;
    std::size_t units = utf16.size() / 2;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = utf16[2 * i] | (utf16[2 * i + 1] << 8);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = utf16[2 * i + 2] | (utf16[2 * i + 3] << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                encode(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        encode(out, u);
    }
    return out;
}

Bytes wtf8ToUtf16(std::string_view s) {
    Bytes out;
    // Each input byte yields at most one unit (a four-byte sequence gives two), so twice the size
    // plus the terminator is enough.
    out.reserve(s.size() * 2 + 2);
    auto put = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        std::uint32_t cp = decodeAt(s, i, len);
        i += len;
        // U+1F600: 0xF600 after the subtraction gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    put(0);
    return out;
}

std::string wtf8ToUtf8(std::string_view s) {
    // Fast path: a lone surrogate always starts with ED A0..BF.
    bool clean = true;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
            clean = false;
            break;
        }
    }
    if (clean) return std::string(s);
    std::string out;
    out.reserve(s.size());
    // Each lone surrogate becomes EF BF BD (U+FFFD); an ED A0..BF pair in the last two bytes has
    // no third byte and is copied as it is.
    for (std::size_t i = 0; i < s.size();) {
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
            out += "\xEF\xBF\xBD";
            i += 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Strict UTF-8: rejects C0, C1 and F5..FF leads, truncated sequences, overlong forms (E0 80 80
// gives 0, below the 0x800 minimum), values above 0x10FFFF and surrogates. Runs of eight ASCII
// bytes are passed with one masked test, read through memcpy to avoid an unaligned load.
bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t min;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string validUtf8(std::string_view text) {
    return isValidUtf8(text) ? std::string(text) : sanitizeUtf8(text);
}

// Counts the UTF-16 units of the first bytes bytes of s; a sequence that starts inside the limit
// counts whole even if it runs past it. "a" followed by U+1F600 gives 3 units for 5 bytes.
int utf16Units(std::string_view s, std::size_t bytes) {
    if (bytes > s.size()) bytes = s.size();
    int units = 0;
    for (std::size_t i = 0; i < bytes;) {
        std::size_t len = 1;
        std::uint32_t cp = decodeAt(s, i, len);
        i += len;
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

// out must have room for three more bytes past length. When a low surrogate follows a high one
// already written as ED A0..AF xx, the two become one four-byte sequence: ED A0 BD followed by
// unit DE00 rebuilds high 0xD83D and writes F0 9F 98 80 in place of the three bytes.
void appendUnit(char* out, std::size_t& length, std::uint32_t unit) {
    if (unit >= 0xDC00 && unit <= 0xDFFF && length >= 3 && static_cast<unsigned char>(out[length - 3]) == 0xED &&
        static_cast<unsigned char>(out[length - 2]) >= 0xA0 && static_cast<unsigned char>(out[length - 2]) <= 0xAF) {
        std::uint32_t high = 0xD000 | ((static_cast<unsigned char>(out[length - 2]) & 0x3F) << 6) |
                             (static_cast<unsigned char>(out[length - 1]) & 0x3F);
        length -= 3;
        std::uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
        out[length++] = static_cast<char>(0xF0 | (cp >> 18));
        out[length++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[length++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[length++] = static_cast<char>(0x80 | (cp & 0x3F));
        return;
    }
    std::string tmp;
    encode(tmp, unit);
    std::memcpy(out + length, tmp.data(), tmp.size());
    length += tmp.size();
}

void appendUnit(std::string& out, std::uint32_t unit) {
    char buf[8];
    std::size_t len = 0;
    // The last three bytes are handed to the array form in buf, which has room for them plus the
    // new bytes, and then replace the string's tail, so a pending high surrogate can be joined.
    if (out.size() >= 3) {
        std::memcpy(buf, out.data() + out.size() - 3, 3);
        len = 3;
        appendUnit(buf, len, unit);
        out.resize(out.size() - 3);
        out.append(buf, len);
    } else {
        appendUnit(buf, len, unit);
        out.append(buf, len);
    }
}

// A base-31 polynomial over the UTF-16LE bytes taken from last to first; null text or zero bytes
// give 0. "A" (bytes 41 00) gives 0 and then 65.
std::uint32_t hashKeyUtf16(const char16_t* text, std::size_t byteCount) {
    if (!text || byteCount == 0) return 0;
    std::uint32_t h = 0;
    for (std::size_t i = byteCount; i-- > 0;) {
        // Byte i of the UTF-16LE encoding, whatever the host's byte order.
        auto unit = static_cast<std::uint16_t>(text[i / 2]);
        h = h * 31 + ((i % 2 == 0) ? (unit & 0xFFu) : (unit >> 8));
    }
    return h;
}

// Gives the same value as hashKeyUtf16 on the UTF-16LE form of the same text: "A" gives 65 both
// ways, and U+1F600 mixes DE, 00, D8, 3D in the same order as the bytes walked from the end.
std::uint32_t hashKeyText(std::string_view key) {
    // Walk the code points from the end; each gives its UTF-16LE bytes last to first.
    std::uint32_t h = 0;
    std::size_t i = key.size();
    auto mix = [&h](std::uint32_t unit) {
        h = h * 31 + (unit >> 8);
        h = h * 31 + (unit & 0xFF);
    };
    while (i > 0) {
        unsigned char last = static_cast<unsigned char>(key[i - 1]);
        if (last < 0x80) {  // ASCII: the unit is the byte, its high byte 0
            // 961 is 31 * 31: the high byte 0 and then the byte itself, folded into one step.
            h = h * 961 + last;
            --i;
            continue;
        }
        std::size_t start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(key[start]) & 0xC0) == 0x80 && i - start < 4) --start;
        std::size_t len = 1;
        std::uint32_t cp = decodeAt(key, start, len);
        if (start + len != i) {  // not a whole sequence: take the last byte alone
            start = i - 1;
            cp = decodeAt(key, start, len);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Low surrogate first, because the UTF-16 hash also walks from the end.
            mix(0xDC00 + (cp & 0x3FF));
            mix(0xD800 + (cp >> 10));
        } else {
            mix(cp);
        }
        i = start;
    }
    return h;
}

// Leading blanks are skipped, and text with no number gives 0, as strtod does. "  -2.5x" reads
// -2.5 on the fast path, while "+3", "inf" or "0x10" go to strtod_l, which needs the terminated
// copy made below.
double parseDoublePrefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Fast path for the plain forms a reply carries.
    std::size_t j = i;
    if (j < text.size() && text[j] == '-') ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        double v = 0;
        auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
        if (r.ec == std::errc()) {
            // from_chars takes "1e" as 1 and stops, like strtod; it refuses
            // hexadecimal, which strtod reads: fall through for "0x".
            if (!(text[j] == '0' && j + 1 < text.size() && (text[j + 1] == 'x' || text[j + 1] == 'X'))) return v;
        }
    }
    std::string copy(text.substr(i));
    return strtod_l(copy.c_str(), nullptr, cLocale());
}

std::int64_t parseInt64Prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Once an overflow is seen, v is frozen while the remaining digits are still consumed, and the
    // result then saturates: "99999999999999999999" gives INT64_MAX.
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 + d;
    }
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (overflow || v > kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        // "-9223372036854775808" leaves v one past INT64_MAX, which cannot be negated as int64 and
        // so maps straight to the minimum.
        return v == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    }
    if (overflow || v > kMaxPositive) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// Unlike the 64-bit form, no blanks or '+' are skipped. Capping v at 2^32 keeps it from
// overflowing while leaving it outside the int32 range, so "-3000000000" saturates to INT32_MIN.
std::int32_t parseInt32Prefix(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') negative = true, ++i;
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > (std::int64_t{1} << 32)) v = std::int64_t{1} << 32;  // already beyond the range
    }
    return saturateToInt32(negative ? -v : v);
}

// Up to 13 significant digits in printf's %.13g style: 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string formatDouble13(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
    return std::string(buf, r.ptr);
}

std::string formatInt64(std::int64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// NaN gives 0, values at or beyond plus or minus 2^63 saturate, and the rest truncate toward zero
// (-2.7 gives -2); the int32 form below keeps the same rules.
std::int64_t saturateToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t saturateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t saturateToInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace jsontext
