#pragma once
// Writes a node and everything under it as JSON: members in insertion order,
// numbers exactly as their raw text, no blanks; pretty printing breaks objects
// into CR LF lines indented by TABs and never breaks arrays. Escaping covers
// \\ \/ \" \b \t \n \r \f only and never produces \u. The walk keeps its
// own stack rather than recursing, so a deep tree cannot
// overflow the call stack.

#include <string>

#include "foundation/json_nodes.h"
#include "foundation/text.h"

// WTF-8 text; empty for a null node.
std::string serializeNodeWtf8(const JsonNodeRecord* node, bool pretty = false, bool escape = true,
                              std::size_t bufferSize = 1024);
// UTF-16LE with terminator; an empty byte set for a null node.
Bytes serializeNodeUtf16(const JsonNodeRecord* node, bool pretty = false, bool escape = true,
                         std::size_t bufferSize = 1024);
// Program text (UTF-8); "" for a null node.
std::string serializeNodeText(const JsonNodeRecord* node, bool pretty = false, bool escape = true,
                              std::size_t bufferSize = 1024);
