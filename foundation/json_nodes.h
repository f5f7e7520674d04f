#pragma once
// The in-memory model of a JSON document: one record per value, growable
// lists of record pointers (array elements, the insertion order of object
// members) and chained hash tables that find object members by key.
//
// Everything lives in the document's JsonPool. Records are never freed one by
// one, nor are the lists, tables and key texts the parser makes: releasing a
// value frees what the value owns and leaves the rest until the pool goes.
// None of these operations recurses, so a document nested as deep as its
// text allows can be released, cleared and copied.

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/json_pool.h"

enum JsonValueType : std::int32_t {
    kJsonNull = 0,
    kJsonDouble = 1,
    kJsonInt64 = 2,
    kJsonBool = 3,
    kJsonString = 4,
    kJsonArray = 5,
    kJsonObject = 6,
};

struct JsonNodeRecord;

struct JsonVector {
    JsonPool* pool;
    std::int32_t count;
    std::int32_t capacity;
    JsonNodeRecord** items;
    bool itemsInline;  // the first items array shares the allocation of its owner
};

struct JsonMap {
    JsonPool* pool;
    JsonNodeRecord** buckets;
    std::int32_t bucketCount;
    std::int32_t memberCount;
    std::int32_t threshold;
    float loadFactor;
    JsonVector order;  // the members in insertion order
};

struct JsonNodeRecord {
    JsonPool* pool;
    std::uint32_t keyHash;
    std::int32_t type;
    char* key;  // WTF-8, zero-terminated; members only
    std::uint32_t keyLength;
    std::uint32_t textLength;  // bytes of the string value, or of the raw text
    union {
        double d;
        std::int64_t i;
        std::int32_t b;
        char* str;
        JsonVector* array;
        JsonMap* object;
    } value;
    JsonNodeRecord* chain;   // next node in the same bucket of the parent's map
    JsonNodeRecord* parent;  // the containing object or array
    char* raw;               // numbers: the text read or set; booleans "true"/"false"
};

inline std::string_view nodeKey(const JsonNodeRecord* n) {
    return n->key ? std::string_view(n->key, n->keyLength) : std::string_view();
}
inline std::string_view nodeString(const JsonNodeRecord* n) {
    return n->value.str ? std::string_view(n->value.str, n->textLength) : std::string_view();
}
inline std::string_view nodeRaw(const JsonNodeRecord* n) {
    return n->raw ? std::string_view(n->raw, n->textLength) : std::string_view();
}

// A copy of the text in the pool, zero-terminated; null when refused.
char* jsonPoolCopyText(JsonPool* pool, std::string_view text);

JsonVector* jsonVectorCreate(JsonPool* pool, std::int32_t capacity = 8);
bool jsonVectorInit(JsonVector* v, JsonPool* pool, std::int32_t capacity = 8);
std::int32_t jsonVectorPush(JsonVector* v, JsonNodeRecord* item);
std::int32_t jsonVectorInsertAt(JsonVector* v, std::int32_t position, JsonNodeRecord* item);
bool jsonVectorRemoveAt(JsonVector* v, std::int32_t index);
bool jsonVectorRemoveItem(JsonVector* v, JsonNodeRecord* item);
void jsonVectorReplaceItem(JsonVector* v, JsonNodeRecord* oldItem, JsonNodeRecord* newItem);
JsonNodeRecord* jsonVectorGet(const JsonVector* v, std::int32_t index);

JsonMap* jsonMapCreate(JsonPool* pool, std::int32_t bucketCount = 11, float loadFactor = 0.75f);
JsonNodeRecord* jsonMapFind(const JsonMap* map, std::string_view key);
// 1 replaced (the new node takes the old one's key text, chain place and
// order position), 0 added, -1 failed. With a position the node is inserted
// there in the insertion order (0..member count), else appended.
// `replaced`, when given, receives the member that was replaced (or null).
int jsonMapInsert(JsonMap* map, std::string_view key, JsonNodeRecord* node,
                  std::optional<std::int32_t> position = std::nullopt, JsonNodeRecord** replaced = nullptr);
// The removed member (its key text freed), or null.
JsonNodeRecord* jsonMapRemove(JsonMap* map, std::string_view key);

JsonNodeRecord* newNullNode(JsonPool* pool);
JsonNodeRecord* newObjectNode(JsonPool* pool);
JsonNodeRecord* newArrayNode(JsonPool* pool);
JsonNodeRecord* newBoolNode(JsonPool* pool, bool b);
JsonNodeRecord* newStringNode(JsonPool* pool, std::string_view text);
// Raw text: the given text when not empty, else the value formatted.
JsonNodeRecord* newInt64Node(JsonPool* pool, std::int64_t value, std::string_view text = {});
JsonNodeRecord* newDoubleNode(JsonPool* pool, double value, std::string_view text = {});
// A new node of a type code 0..6; null for another code.
JsonNodeRecord* newNodeOfType(JsonPool* pool, int type);

// The text of a string or number stored in the same allocation right after
// its record (the parser makes its nodes so); such a text goes with the record.
inline char* inlineText(JsonNodeRecord* n) { return reinterpret_cast<char*>(n + 1); }
// The shared "true"/"false" raw text of booleans.
char* jsonBoolText(bool b);

// A list or table made at once from its items in order, in the pool's bump
// run (the caller holds the pool's lock), with the capacity and bucket count
// that adding the items one by one would have grown it to. Members must have
// their key, key length and key hash set; a later member with an equal key
// replaces the earlier one at its place (the earlier one's value is
// released), as jsonMapInsert does. Null when memory is refused.
JsonVector* jsonVectorBuild(JsonPool* pool, JsonPoolBumpRun* run, JsonNodeRecord* const* items, std::int32_t count);
JsonMap* jsonMapBuild(JsonPool* pool, JsonPoolBumpRun* run, JsonNodeRecord* const* members, std::int32_t count);

// The target takes the value of a detached node (its own value released);
// a text stored inline in the other node is copied.
bool moveNodeValue(JsonNodeRecord* target, JsonNodeRecord* from);

void releaseNodeValue(JsonNodeRecord* node);
void clearNodeValue(JsonNodeRecord* node);
bool convertToObject(JsonNodeRecord* node);
bool convertToArray(JsonNodeRecord* node);
// A detached copy of the node and everything under it, made in `pool`.
// Numbers get their text freshly formatted from the value.
JsonNodeRecord* deepCopyNode(const JsonNodeRecord* node, JsonPool* pool);

// Number of members or elements; 0 for other types.
std::int32_t childCount(const JsonNodeRecord* node);
// Member i in insertion order or element i; null outside the range.
JsonNodeRecord* childAt(const JsonNodeRecord* node, std::int32_t i);
// The text a number or boolean is written as: its raw text, or the value
// formatted when it has none (a cleared number writes 0).
std::string_view scalarText(const JsonNodeRecord* node, char (&buffer)[32]);
