#pragma once
// The lenient JSON parser: one forward scan with an explicit stack of open
// containers. Unquoted keys, single-quoted strings, a missing comma after a
// nested container inside an object, empty array elements and a trailing
// comma are accepted; numbers keep the exact text they were written with.

#include <cstddef>
#include <string_view>

#include "foundation/json_nodes.h"

enum JsonParseOption {
    kJsonDecodeUnicodeEscapes = 1,  // decode \uXXXX
    kJsonIgnoreTopLevelScalar = 2,  // leave the target empty for a top-level scalar
};

// The deepest nesting of containers the parsers accept, the top-level one
// counted: no reply or stored setting comes near it, and a deeper text is
// refused with -3 (the stack may not grow) at the bracket that went too deep,
// so that a reply made of nothing but brackets cannot take the memory.
inline constexpr std::size_t kJsonMaxDepth = 1024;

struct JsonParseResult {
    int code = 0;      // 0, -2 .. -7
    int position = 0;  // 0-based UTF-16 unit of the fault; 0 when parsed
};

// Parses WTF-8 text (up to its first NUL) into the target. The target is
// emptied first and again on failure, so a failed parse leaves no half-built
// tree. Positions count UTF-16 units of the text.
JsonParseResult parseJsonText(JsonNodeRecord* target, std::string_view text, int options = kJsonDecodeUnicodeEscapes);

// The same parse without the shortcuts for the common shapes of tokens: the
// reference the tests hold the shortcuts to.
JsonParseResult parseJsonTextFullScan(JsonNodeRecord* target, std::string_view text,
                                      int options = kJsonDecodeUnicodeEscapes);

// The in-place unescape of a key or string: \\ \/ \" \b \t \r \f, \n as CR LF
// (LF alone after a CR or at the start of the text), \uXXXX when decoding
// (\u0000 is dropped), everything else left as written. Writes at most `len`
// bytes to out and returns the new length; out may equal in.
std::size_t unescapeJsonText(const char* in, std::size_t len, char* out, bool decodeUnicode, bool atTextStart);
