/*
 * Turns a path string into key and index segments and walks a node tree along them. parseJsonPath
 * removes escapes and splits the text. resolvePathRead follows the segments through stepRead
 * without changing anything, and when the path has no backslash it walks slices of the path
 * directly instead of building a vector. resolvePathCreate follows them through stepCreate under
 * the pool lock, turning nodes into objects or arrays and adding null members or elements as it
 * goes. pathExists is resolvePathRead, except that a path with no segments counts as absent.
 */
#include "foundation/json_path.h"

#include "foundation/json_text.h"

std::vector<JsonPathSegment> parseJsonPath(std::string_view path) {
    std::vector<JsonPathSegment> segments;
    std::string text(path);
    std::size_t n = text.size();
    if (n == 0) return segments;
    std::size_t s = 0, b = 0;
    bool bracket = false;
    // An empty slice emits nothing, so "a..b" yields only a and b, and nothing follows a closing
    // bracket directly.
    auto emitKey = [&](std::size_t end) {
        if (s < end) segments.push_back({JsonPathSegment::kKey, text.substr(s, end - s), 0});
    };
    // j runs one past the end so the final key is emitted by the same branch as a dot.
    for (std::size_t j = 0; j <= n; ++j) {
        char c = j < n ? text[j] : '\0';
        // Erasing the backslash moves the escaped character to j, and the loop's ++j steps over
        // it, so "a\.b" is the single key "a.b". A backslash before any other character stays in
        // the key.
        if (c == '\\' && j + 1 < n) {
            char next = text[j + 1];
            if (next == '.' || next == '[' || next == '\\' || next == ']') {
                text.erase(j, 1);
                --n;
                continue;  // the unit now at j stays an ordinary character
            }
            continue;
        }
        if (c == '.' || j == n) {
            emitKey(j);
            s = j + 1;
        } else if (c == '[') {
            emitKey(j);
            b = j + 1;
            bracket = true;
            s = b;
        } else if (c == ']') {
            if (bracket) {
                // The index is the integer prefix of the text between the brackets, so "songs[0]"
                // gives key songs, then index 0.
                segments.push_back({JsonPathSegment::kIndex, {}, jsontext::parseInt32Prefix(std::string_view(text).substr(b, j - b))});
            }
            s = j + 1;
        }
    }
    return segments;
}

namespace {

JsonNodeRecord* stepRead(JsonNodeRecord* node, const JsonPathSegment& seg) {
    if (seg.kind == JsonPathSegment::kKey) {
        if (node->type != kJsonObject) return nullptr;
        return jsonMapFind(node->value.object, seg.key);
    }
    if (node->type != kJsonArray && node->type != kJsonObject) return nullptr;
    return childAt(node, seg.index);
}

JsonNodeRecord* stepCreate(JsonNodeRecord* node, const JsonPathSegment& seg) {
    if (seg.kind == JsonPathSegment::kKey) {
        if (!convertToObject(node)) return nullptr;
        // An existing member is reused, so creating the same path twice returns the same node.
        if (JsonNodeRecord* found = jsonMapFind(node->value.object, seg.key)) return found;
        JsonNodeRecord* member = newNullNode(node->pool);
        if (!member || jsonMapInsert(node->value.object, seg.key, member) < 0) return nullptr;
        member->parent = node;
        return member;
    }
    if (!convertToArray(node)) return nullptr;
    // A negative index, or one from kJsonMaxCreatedIndex on, fails before any element is added.
    if (seg.index < 0 || seg.index >= kJsonMaxCreatedIndex) return nullptr;
    JsonVector* v = node->value.array;
    // Pads with nulls up to and including the index. For example, an array of 2 asked for index 4
    // gets 3 nulls, and items[4] is returned.
    while (v->count <= seg.index) {
        JsonNodeRecord* element = newNullNode(node->pool);
        if (!element || jsonVectorPush(v, element) < 0) return nullptr;
        element->parent = node;
    }
    return v->items[seg.index];
}

}  // namespace

JsonNodeRecord* resolvePathRead(JsonNodeRecord* node, std::string_view path) {
    if (!node) return nullptr;
    if (path.empty()) return node;
    if (path.find('\\') == std::string_view::npos) {
        // Without escapes the segments are slices of the path: follow them as
        // they are found, with the same rules as parseJsonPath.
        JsonPathSegment seg;
        std::size_t s = 0, b = 0, n = path.size();
        bool bracket = false;
        auto key = [&](std::size_t end) {
            // An empty slice is skipped, matching emitKey in parseJsonPath.
            if (s >= end) return true;
            if (node->type != kJsonObject) return false;
            node = jsonMapFind(node->value.object, path.substr(s, end - s));
            return node != nullptr;
        };
        for (std::size_t j = 0; j <= n; ++j) {
            char c = j < n ? path[j] : '\0';
            if (c == '.' || j == n) {
                if (!key(j)) return nullptr;
                s = j + 1;
            } else if (c == '[') {
                if (!key(j)) return nullptr;
                b = j + 1;
                bracket = true;
                s = b;
            } else if (c == ']') {
                if (bracket) {
                    seg.kind = JsonPathSegment::kIndex;
                    seg.index = jsontext::parseInt32Prefix(path.substr(b, j - b));
                    if (!(node = stepRead(node, seg))) return nullptr;
                }
                s = j + 1;
            }
        }
        return node;
    }
    for (const JsonPathSegment& seg : parseJsonPath(path)) {
        node = stepRead(node, seg);
        if (!node) return nullptr;
    }
    return node;
}

JsonNodeRecord* resolvePathCreate(JsonNodeRecord* node, std::string_view path) {
    if (!node) return nullptr;
    if (path.empty()) return node;
    // One lock covers the whole walk. The pool's lock counts nested entries by the owning thread,
    // so a pool call that locks again inside a step does not block.
    JsonPoolLock lock(node->pool);
    for (const JsonPathSegment& seg : parseJsonPath(path)) {
        node = stepCreate(node, seg);
        if (!node) return nullptr;
    }
    return node;
}

bool pathExists(JsonNodeRecord* node, std::string_view path) {
    // Unlike resolvePathRead, a path with no segments, such as "" or ".", is reported as absent
    // rather than as the node itself.
    if (!node || parseJsonPath(path).empty()) return false;
    return resolvePathRead(node, path) != nullptr;
}
