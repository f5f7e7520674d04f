/*
 * Converts between program text (UTF-8), UTF-16LE byte sets and other code pages, with UTF-16
 * units as the pivot: most public conversions decode into a std::u16string through decode and
 * encode out through encode. UTF-8 and UTF-16LE are handled by hand. Every other code page goes
 * through iconv with UTF-16LE on the far side, using a per-thread cache of open converters. Bad
 * input is replaced (U+FFFD when decoding, '?' when iconv cannot encode a character), so
 * conversion never stops early on it. The public wrappers differ in where they stop reading,
 * whether they append a 00 00 terminator and what empty input gives.
 */
#include "foundation/text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>

// Set to UTF-8 here and again by initOsVersionModule; read by resolveCodePage for a code page of
// -1 and by the program-text wrappers.
int codePage = kCodePageUtf8;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A code page of -1 takes the current program code page, and kCodePageSystem is mapped to UTF-8,
// so both usually end in the hand-written UTF-8 path; any other number is used as given.
int resolveCodePage(int cp) {
    if (cp == -1) return codePage;
    if (cp == kCodePageSystem) return kCodePageUtf8;  // the system code page is UTF-8, as program text is
    return cp;
}

// Appends one code point as UTF-16 units.
void appendUtf16(std::u16string& out, char32_t cp) {
    // From 0x10000 a code point becomes a surrogate pair: for U+1F600, 0x1F600 - 0x10000 is
    // 0xF600, whose top ten bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}


// Decodes one UTF-8 sequence at p (n bytes left). Returns the number of bytes
// taken; an invalid sequence takes its maximal valid prefix (at least one byte)
// and yields U+FFFD, as the WHATWG decoder does.
std::size_t decodeUtf8One(const std::uint8_t* p, std::size_t n, char32_t& cp) {
    std::uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    char32_t value;
    // lo and hi bound only the second byte. After E0 it must be A0–BF and after F0 90–BF, which
    // refuses overlong forms; after ED it must be 80–9F, which refuses surrogates; after F4 it
    // must be 80–8F, which keeps values at or below U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Lead bytes 80–C1 and F5–FF never start a valid sequence, so each takes one byte and one
        // replacement.
        cp = kReplacement;
        return 1;
    }
    std::size_t i = 1;
    // On a bad or missing continuation, i counts the lead and the good continuations but not the
    // offending byte, which is decoded afresh: E4 B8 41 gives U+FFFD for two bytes and then 'A';
    // E0 80 gives two replacements, since 80 is below A0 and is then a stray continuation.
    for (; i <= need; ++i) {
        if (i >= n) {
            cp = kReplacement;
            return i;
        }
        std::uint8_t b = p[i];
        if (b < lo || b > hi) {
            cp = kReplacement;
            return i;
        }
        // Once the second byte has passed its tighter range, the remaining continuation bytes may
        // be anything in 80–BF.
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return i;
}

std::u16string decodeUtf8(const std::uint8_t* p, std::size_t n) {
    std::u16string out;
    // Every unit comes from at least one byte, so n units of room is always enough.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        i += decodeUtf8One(p + i, n - i, cp);
        appendUtf16(out, cp);
    }
    return out;
}

std::string encodeUtf8(const char16_t* u, std::size_t n) {
    std::string out;
    // A single unit needs at most three UTF-8 bytes and a pair of units four, so three bytes per
    // unit covers the output.
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = u[i];
        // A high surrogate followed by a low one is joined into one code point and both units are
        // consumed; any other surrogate, high or low, becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Code pages whose iconv name differs from "CP" plus the number; for any other number, converter
// tries "CP" followed by the number.
const char* iconvName(int cp) {
    switch (cp) {
        case kCodePageGbk: return "GBK";
        case kCodePageGb18030: return "GB18030";
        case 950: return "BIG5";
        case 932: return "SHIFT_JIS";
        case 1252: return "CP1252";
        case 28591: return "ISO-8859-1";
        default: return nullptr;
    }
}

// One converter per direction and code page, per thread: iconv_t is not shared.
iconv_t converter(int cp, bool toUtf16) {
    struct Closer {
        void operator()(void* h) const { iconv_close(static_cast<iconv_t>(h)); }
    };
    // Handles live until the thread ends, when Closer calls iconv_close on each. A failed
    // iconv_open is not cached, so a code page iconv lacks is tried again on every call.
    thread_local std::map<std::pair<int, bool>, std::unique_ptr<void, Closer>> cache;
    auto key = std::make_pair(cp, toUtf16);
    auto it = cache.find(key);
    if (it != cache.end()) return static_cast<iconv_t>(it->second.get());
    const char* name = iconvName(cp);
    std::string fallback = "CP" + std::to_string(cp);
    if (!name) name = fallback.c_str();
    iconv_t h = toUtf16 ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    if (h == reinterpret_cast<iconv_t>(-1)) return h;
    cache.emplace(key, std::unique_ptr<void, Closer>(h));
    return h;
}

// Legacy code page to UTF-16 through iconv; each byte iconv refuses becomes U+FFFD.
std::u16string decodeWithIconv(const std::uint8_t* p, std::size_t n, int cp) {
    std::u16string out;
    iconv_t h = converter(cp, true);
    // Without a converter, ASCII bytes pass through and every other byte becomes one U+FFFD.
    if (h == reinterpret_cast<iconv_t>(-1)) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(p[i] < 0x80 ? p[i] : kReplacement);
        return out;
    }
    // The handle is cached and reused, so its shift state is reset before each new conversion.
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(p));
    std::size_t inLeft = n;
    // When the buffer fills, iconv stops with E2BIG; the units written so far are kept and the
    // loop calls again from where the input stopped.
    std::string buf(4 * n + 16, '\0');
    while (inLeft > 0) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t rc = iconv(h, &in, &inLeft, &outp, &outLeft);
        std::size_t produced = buf.size() - outLeft;
        // The output bytes are read back as little-endian pairs, matching the UTF-16LE target.
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(buf[i]) |
                                                (static_cast<std::uint8_t>(buf[i + 1]) << 8)));
        if (rc != static_cast<std::size_t>(-1)) break;
        // E2BIG only means the buffer filled, so the loop refills it without skipping any input.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut at the end): substitute one byte and go on.
        out.push_back(kReplacement);
        // Exactly one byte is skipped per refused sequence; the bytes after it are then tried
        // again as the start of a new character.
        ++in;
        --inLeft;
        iconv(h, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string encodeWithIconv(const char16_t* u, std::size_t n, int cp) {
    std::string out;
    iconv_t h = converter(cp, false);
    if (h == reinterpret_cast<iconv_t>(-1)) {
        // Without a converter, units below 0x80 pass through as bytes and every other unit,
        // including each half of a surrogate pair, becomes '?'.
        for (std::size_t i = 0; i < n; ++i) out.push_back(u[i] < 0x80 ? static_cast<char>(u[i]) : '?');
        return out;
    }
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    // The units are laid out low byte first because the converter was opened from UTF-16LE.
    std::string inBytes(n * 2, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        inBytes[2 * i] = static_cast<char>(u[i] & 0xFF);
        inBytes[2 * i + 1] = static_cast<char>(u[i] >> 8);
    }
    char* in = inBytes.data();
    std::size_t inLeft = inBytes.size();
    std::string buf(4 * n + 16, '\0');
    while (inLeft > 0) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        std::size_t rc = iconv(h, &in, &inLeft, &outp, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A character the code page cannot hold: the default character, and skip
        // the whole character (a surrogate pair is one).
        out.push_back('?');
        // iconv leaves in pointing at the refused character; for a surrogate pair both halves
        // (four bytes) are skipped, so the pair gives one '?' rather than two, and the clamp keeps
        // skip within what is left.
        std::size_t skip = 2;
        if (inLeft >= 4) {
            char16_t first = static_cast<char16_t>(static_cast<std::uint8_t>(in[0]) |
                                                   (static_cast<std::uint8_t>(in[1]) << 8));
            char16_t second = static_cast<char16_t>(static_cast<std::uint8_t>(in[2]) |
                                                    (static_cast<std::uint8_t>(in[3]) << 8));
            if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) skip = 4;
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        iconv(h, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::u16string decode(const std::uint8_t* p, std::size_t n, int cp) {
    cp = resolveCodePage(cp);
    if (cp == kCodePageUtf8) return decodeUtf8(p, n);
    if (cp == kCodePageUtf16Le) {
        std::u16string out;
        // A trailing odd byte is dropped: three bytes give one unit.
        for (std::size_t i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
        return out;
    }
    return decodeWithIconv(p, n, cp);
}

std::string encode(const char16_t* u, std::size_t n, int cp) {
    cp = resolveCodePage(cp);
    if (cp == kCodePageUtf8) return encodeUtf8(u, n);
    // Each unit is written low byte first, with no terminator.
    if (cp == kCodePageUtf16Le) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<char>(u[i] & 0xFF));
            out.push_back(static_cast<char>(u[i] >> 8));
        }
        return out;
    }
    return encodeWithIconv(u, n, cp);
}

Bytes unitsToBytes(const std::u16string& units, bool terminate) {
    Bytes out;
    out.reserve(units.size() * 2 + 2);
    for (char16_t c : units) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // The 00 00 terminator is appended even when units is empty, so an empty set of units with
    // terminate gives two bytes.
    if (terminate) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// The UTF-16LE units of a byte set: an odd last byte is ignored; with
// stopAtNul, reading stops at the first NUL unit.
std::u16string bytesToUnits(const Bytes& b, bool stopAtNul) {
    std::u16string out;
    out.reserve(b.size() / 2);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        // Without stopAtNul, NUL units are kept, so text after them survives until a later cut.
        if (stopAtNul && c == 0) break;
        out.push_back(c);
    }
    return out;
}

std::string_view upToNul(std::string_view s) {
    std::size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

std::string cutAtNul(std::string s) {
    std::size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    // For U+00E9: 0xC0 | (0xE9 >> 6) gives C3 and 0x80 | 0x29 gives A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes codePageToUtf16(const Bytes& bytes, int fromCodePage) {
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0) ++n;
    // Only the bytes before the first NUL are converted: 41 00 42 gives 41 00 00 00.
    if (n == 0) return {};
    return unitsToBytes(decode(bytes.data(), n, fromCodePage), true);
}

Bytes textToUtf16(std::string_view text) {
    // The text is cut at its first NUL, then converted from the program code page.
    text = upToNul(text);
    return codePageToUtf16(Bytes(text.begin(), text.end()), codePage);
}

Bytes ansiToUtf16(std::string_view text, int fromCodePage) {
    text = upToNul(text);
    // There is no empty check here, unlike codePageToUtf16: an empty text gives decode's empty
    // result, and unitsToBytes still adds the terminator.
    auto units = decode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), fromCodePage);
    return unitsToBytes(units, true);
}

Bytes utf8ToUtf16(const Bytes& bytes) { return codePageToUtf16(bytes, kCodePageUtf8); }

Bytes utf16ToCodePage(const Bytes& utf16, int toCodePage) {
    std::u16string units = bytesToUnits(utf16, true);
    if (units.empty()) return {};
    // Reading stops at the first NUL unit, and cutAtNul then ends the result at the first zero
    // byte the encoding produced.
    std::string s = cutAtNul(encode(units.data(), units.size(), toCodePage));
    return Bytes(s.begin(), s.end());
}

// Going through UTF-16 stops at the first NUL and replaces invalid UTF-8 sequences with U+FFFD, so
// this is not a plain byte copy.
Bytes textToUtf8(std::string_view text) { return utf16ToCodePage(textToUtf16(text), kCodePageUtf8); }

std::string utf16ToTextIn(const Bytes& utf16, int toCodePage) { return toString(utf16ToCodePage(utf16, toCodePage)); }

std::string utf16ToProgramText(const Bytes& utf16) { return utf16ToTextIn(utf16, codePage); }

std::string utf8ToProgramText(const Bytes& bytes) { return utf16ToProgramText(codePageToUtf16(bytes, kCodePageUtf8)); }

std::string utf16ToText(const Bytes& utf16, int toCodePage) {
    // Units are read past any NUL, so the only cut is made after encoding, at the first zero byte
    // of the result.
    std::u16string units = bytesToUnits(utf16, false);
    if (units.empty()) return {};
    return cutAtNul(encode(units.data(), units.size(), toCodePage));
}

std::string utf8ToText(const Bytes& bytes) {
    if (bytes.empty()) return {};
    // The whole input is decoded; a NUL byte becomes U+0000, encodes back to a zero byte and
    // cutAtNul ends the text there.
    std::u16string units = decode(bytes.data(), bytes.size(), kCodePageUtf8);
    return cutAtNul(encode(units.data(), units.size(), codePage));
}

Bytes wideStringToBytes(const char16_t* str) {
    if (!str) return {};
    std::size_t n = 0;
    while (str[n] != 0) ++n;
    if (n == 0) return {};
    return unitsToBytes(std::u16string(str, n), true);
}

std::string utf8ToGbk(std::string_view utf8) {
    // Goes straight to iconv with GBK rather than through encode, so neither codePage nor
    // resolveCodePage has any effect and there is no cut at NUL.
    auto units = decodeUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    return encodeWithIconv(units.data(), units.size(), kCodePageGbk);
}

std::string gbkToUtf8(std::string_view gbk) {
    auto units = decodeWithIconv(reinterpret_cast<const std::uint8_t*>(gbk.data()), gbk.size(), kCodePageGbk);
    return encodeUtf8(units.data(), units.size());
}

std::size_t gbkByteLength(std::string_view utf8) {
    // ASCII is one byte in GBK; only the rest needs the converter.
    std::size_t ascii = 0;
    for (char c : utf8) ascii += static_cast<std::uint8_t>(c) < 0x80;
    // Pure ASCII is counted without the converter, so "ab" gives 2; a single byte of 80 or above
    // sends the whole text through utf8ToGbk.
    if (ascii == utf8.size()) return ascii;
    return utf8ToGbk(utf8).size();
}

std::string sanitizeUtf8(std::string_view bytes) {
    auto units = decodeUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The round trip through UTF-16 replaces each invalid sequence and keeps everything else, NULs
    // included: 41 FF 42 becomes 41 EF BF BD 42.
    return encodeUtf8(units.data(), units.size());
}
