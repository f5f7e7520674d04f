#pragma once
// Text and code-page conversion.
//
// Program text is UTF-8 in a std::string. The conversions keep the contract of
// each one (where it stops reading, whether the result is terminated, what an
// empty input gives); code page 936 is GBK and serves the edges that are
// GBK (ID3 frames, old lyric files). Invalid input is substituted, never cut.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A counted byte buffer that may hold NULs.
using Bytes = std::vector<std::uint8_t>;

inline constexpr int kCodePageSystem = 0;    // the system code page, taken as UTF-8
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageUtf16Le = 1200;
inline constexpr int kCodePageGb18030 = 54936;
inline constexpr int kCodePageUtf8 = 65001;

// The code page of program text: UTF-8, set once by initOsVersionModule.
extern int codePage;

Bytes toBytes(std::string_view s);
std::string toString(const Bytes& b);

// Program text to UTF-16LE with a 00 00 terminator; empty text gives an empty set.
Bytes textToUtf16(std::string_view text);
// Text in a code page (program text when omitted) to UTF-16LE with terminator;
// empty text gives the terminator alone.
Bytes ansiToUtf16(std::string_view text, int fromCodePage = -1);
// Bytes up to the first NUL in a code page to UTF-16LE with terminator; empty gives empty.
Bytes codePageToUtf16(const Bytes& bytes, int fromCodePage);
Bytes utf8ToUtf16(const Bytes& bytes);
// UTF-16LE up to the first NUL unit to a code page, no terminator; empty gives empty.
Bytes utf16ToCodePage(const Bytes& utf16, int toCodePage);
// Program text to UTF-8 bytes without terminator.
Bytes textToUtf8(std::string_view text);
// UTF-16LE up to the first NUL unit to text in a code page (system when omitted).
std::string utf16ToTextIn(const Bytes& utf16, int toCodePage = kCodePageSystem);
std::string utf16ToProgramText(const Bytes& utf16);
// UTF-8 bytes up to the first NUL byte to program text.
std::string utf8ToProgramText(const Bytes& bytes);
// All of the UTF-16LE units (an odd last byte ignored), then up to the first NUL.
std::string utf16ToText(const Bytes& utf16, int toCodePage = -1);
// All of the UTF-8 bytes to program text, then up to the first NUL.
std::string utf8ToText(const Bytes& bytes);
// A zero-terminated UTF-16 string to its bytes with terminator; null or empty gives empty.
Bytes wideStringToBytes(const char16_t* str);

// Converts program text (UTF-8) to GBK bytes and back; characters GBK cannot
// hold become '?' one way and U+FFFD the other.
std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// The number of bytes the text takes in GBK: widths and paces measured the
// way the lyric marquees and thresholds count them.
std::size_t gbkByteLength(std::string_view utf8);

// Appends one code point (up to U+10FFFF; surrogates are written as they are) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
