#pragma once
// Operations on UTF-16LE wide texts held in byte sets, as the lyric code keeps
// them. Lengths and positions count UTF-16 units, positions from 1. Every
// operation that makes a new wide text returns it with one NUL unit at the end.
// Reading a wide text stops at its first NUL unit or at the end of its bytes.

#include <string>
#include <vector>

#include "foundation/text.h"

// Whether raw lyric bytes are UTF-8: a byte-order mark, or a first non-ASCII
// byte that opens a valid three- or four-byte sequence. Plain ASCII is false.
bool looksLikeUtf8(const Bytes& bytes);

// UTF-8 bytes up to and including the first NUL byte (or all of them) as a
// wide text; it ends with a NUL unit only when the input had a NUL byte.
Bytes utf8ToWideText(const Bytes& bytes);

// Converts the first `length` bytes from a code page into UTF-16 units.
std::u16string multiByteToWideBuffer(const Bytes& bytes, std::size_t length, int fromCodePage);

Bytes replaceWideText(const Bytes& text, const Bytes& find, const Bytes& replacement, int start = 1, int count = 0,
                      bool ignoreCase = true);
int findWideText(const Bytes& text, const Bytes& find, int start = 1, bool ignoreCase = false);
std::vector<Bytes> splitWideText(const Bytes& text, const Bytes& delimiter);
Bytes midWideText(const Bytes& text, int start, int count);
Bytes leftWideText(const Bytes& text, int n);
Bytes rightWideText(const Bytes& text, int n);
int wideTextLength(const Bytes& text);
Bytes dropLeadingWideChars(const Bytes& text, int n);

// Conveniences between program text and wide texts.
Bytes wideText(std::string_view utf8);           // terminated
std::string wideTextToUtf8(const Bytes& wide);   // up to the first NUL unit
