#pragma once
// Paths into a JSON document: dotted member keys and bracketed indices, such
// as result.songs[0].id. A backslash before . [ \ or ] makes that character
// part of the key. Read resolution never changes the document; create
// resolution makes the path exist.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_nodes.h"

struct JsonPathSegment {
    enum Kind { kKey = 1, kIndex = 2 };
    int kind = kKey;
    std::string key;
    std::int32_t index = 0;
};

// Create resolution refuses indices from this value on, so that a path
// cannot make a document allocate without bound.
inline constexpr std::int32_t kJsonMaxCreatedIndex = 1 << 20;

std::vector<JsonPathSegment> parseJsonPath(std::string_view path);
JsonNodeRecord* resolvePathRead(JsonNodeRecord* node, std::string_view path);
JsonNodeRecord* resolvePathCreate(JsonNodeRecord* node, std::string_view path);
bool pathExists(JsonNodeRecord* node, std::string_view path);
