#pragma once
// Text and number helpers of the JSON library.
//
// Inside a document every text is WTF-8: UTF-8 that may also hold a lone
// UTF-16 surrogate as its three-byte form, so that any UTF-16 text (a \u
// escape of half a pair, a UTF-16 reply) survives a round trip unchanged.
// Program text going out is proper UTF-8 (a lone surrogate becomes U+FFFD).
// Number conversions never depend on the process locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text.h"

namespace jsontext {

// UTF-16LE bytes (an odd last byte ignored) up to the first NUL unit.
std::string utf16ToWtf8(const Bytes& utf16);
// UTF-16LE bytes of a WTF-8 text, with a 2-byte terminator.
Bytes wtf8ToUtf16(std::string_view wtf8);
// Lone surrogates become U+FFFD; everything else is copied.
std::string wtf8ToUtf8(std::string_view wtf8);
// Program text as it may be stored: invalid UTF-8 is substituted.
bool isValidUtf8(std::string_view text);
std::string validUtf8(std::string_view text);
// UTF-16 units of the first `bytes` bytes of a WTF-8 text.
int utf16Units(std::string_view wtf8, std::size_t bytes);
// Appends one UTF-16 unit; a low surrogate right after a lone high one joins it.
void appendUnit(std::string& out, std::uint32_t unit);
void appendUnit(char* out, std::size_t& length, std::uint32_t unit);

// The key hash over the key's UTF-16LE bytes taken from the last to the first:
// h = h * 31 + byte.
std::uint32_t hashKeyUtf16(const char16_t* text, std::size_t byteCount);
// The same value computed from the WTF-8 form of the key.
std::uint32_t hashKeyText(std::string_view key);

// strtod in the C locale: leading blanks, a prefix, 0 when nothing is read,
// ±HUGE_VAL on overflow.
double parseDoublePrefix(std::string_view text);
// Leading blanks, an optional sign, digits up to the first other
// character; saturates at the int64 limits.
std::int64_t parseInt64Prefix(std::string_view text);
// An optional minus sign and digits (no blanks, no plus); saturates at the int32 limits.
std::int32_t parseInt32Prefix(std::string_view text);
// "%.13g" in the C locale.
std::string formatDouble13(double value);
std::string formatInt64(std::int64_t value);

// Saturating conversions toward zero; NaN gives 0.
std::int64_t saturateToInt64(double value);
std::int32_t saturateToInt32(double value);
std::int32_t saturateToInt32(std::int64_t value);

}  // namespace jsontext
