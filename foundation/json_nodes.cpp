/*
 * Builds, changes and tears down the node records of a JSON tree held in a pool: growable pointer
 * lists, hashed key tables that also keep insertion order, a constructor per value type, value
 * moves, releases and deep copies. Records and key texts come from jsonPoolAllocForever, so
 * releasing a value frees texts and container storage but leaves the records themselves in the
 * pool. Releases and copies walk the tree with explicit work lists rather than recursion, so a
 * deep tree grows a heap vector instead of the call stack. Containers keep their first storage
 * array in the same allocation as their header, and pointer checks or the itemsInline flag keep
 * that array from being freed on its own. The Build functions size a container in one piece to
 * what pushing its items one by one would have grown it to.
 */
#include "foundation/json_nodes.h"

#include <cstring>
#include <vector>

#include "foundation/json_text.h"

namespace {

// Booleans share these texts instead of a copy each; release knows them.
char kTrueText[] = "true";
char kFalseText[] = "false";

// Returns null when the pool has no room; every constructor below passes that null on.
JsonNodeRecord* newRecord(JsonPool* pool, std::int32_t type) {
    auto* n = static_cast<JsonNodeRecord*>(jsonPoolAllocForever(pool, sizeof(JsonNodeRecord)));
    if (!n) return nullptr;
    n->pool = pool;
    n->type = type;
    return n;
}

// A text stored right after its record goes with the record, never alone.
bool isInline(const JsonNodeRecord* n, const char* text) {
    // A text is inline when it starts exactly where the record ends, for a record at p that is p +
    // sizeof(JsonNodeRecord); freeText then leaves it to the record.
    return text == reinterpret_cast<const char*>(n + 1);
}

void freeText(JsonNodeRecord* n, char* text) {
    if (text && !isInline(n, text)) jsonPoolFree(n->pool, text);
}

void freeRaw(JsonNodeRecord* n) {
    // The shared boolean texts are never freed. For strings textLength measures value.str, not
    // raw, so it is kept.
    if (n->raw && n->raw != kTrueText && n->raw != kFalseText) freeText(n, n->raw);
    n->raw = nullptr;
    if (n->type != kJsonString) n->textLength = 0;
}

// The first bucket array of a map sits right after the map itself.
bool bucketsInline(const JsonMap* map) { return map->buckets == reinterpret_cast<JsonNodeRecord* const*>(map + 1); }

// Capacity grows as c to 2c+1, for example 8, 17, 35, and growth is refused beyond 2^28 slots. An
// old array inside the header allocation is only abandoned, never freed; the new one is always
// separate.
bool growVector(JsonVector* v) {
    std::int64_t capacity = 2 * static_cast<std::int64_t>(v->capacity) + 1;
    if (capacity > (1 << 28)) return false;
    auto* items = static_cast<JsonNodeRecord**>(jsonPoolAlloc(v->pool, sizeof(JsonNodeRecord*) * capacity));
    if (!items) return false;
    if (v->count) std::memcpy(items, v->items, sizeof(JsonNodeRecord*) * v->count);
    if (!v->itemsInline) jsonPoolFree(v->pool, v->items);
    v->itemsInline = false;
    v->items = items;
    v->capacity = static_cast<std::int32_t>(capacity);
    return true;
}

// The top bit is masked off before the modulo, so the bucket falls in 0..count-1; count must be
// positive.
std::int32_t bucketOf(std::uint32_t h, std::int32_t count) {
    return static_cast<std::int32_t>((h & 0x7FFFFFFFu) % static_cast<std::uint32_t>(count));
}

// Same growth rule as the lists: 11 buckets become 23 with threshold 23 * 0.75 = 17. Existing
// records are relinked in place, not copied; the order list is untouched, so member order
// survives.
bool rehash(JsonMap* map) {
    std::int64_t count = 2 * static_cast<std::int64_t>(map->bucketCount) + 1;
    if (count > (1 << 28)) return false;
    auto* buckets = static_cast<JsonNodeRecord**>(jsonPoolAlloc(map->pool, sizeof(JsonNodeRecord*) * count));
    if (!buckets) return false;
    for (std::int32_t i = 0; i < map->bucketCount; ++i) {
        JsonNodeRecord* n = map->buckets[i];
        while (n) {
            JsonNodeRecord* next = n->chain;
            std::int32_t b = bucketOf(n->keyHash, static_cast<std::int32_t>(count));
            n->chain = buckets[b];
            buckets[b] = n;
            n = next;
        }
    }
    if (!bucketsInline(map)) jsonPoolFree(map->pool, map->buckets);
    map->buckets = buckets;
    map->bucketCount = static_cast<std::int32_t>(count);
    map->threshold = static_cast<std::int32_t>(static_cast<float>(count) * map->loadFactor);
    return true;
}

// Frees what a container owns, handing its children to the work list; the
// node keeps its type and loses its value.
void releaseOne(JsonNodeRecord* n, std::vector<JsonNodeRecord*>& work) {
    // Member keys are only detached, since their texts are forever allocations. Children go onto
    // the work list instead of being released here, and the node keeps its type with a null
    // container.
    switch (n->type) {
    case kJsonString:
        freeText(n, n->value.str);
        n->value.str = nullptr;
        n->textLength = 0;
        break;
    case kJsonObject:
        if (JsonMap* m = n->value.object) {
            for (std::int32_t i = 0; i < m->order.count; ++i) {
                JsonNodeRecord* member = m->order.items[i];
                member->key = nullptr;  // key texts go with the pool, like the records
                member->keyLength = 0;
                work.push_back(member);
            }
            if (!m->order.itemsInline) jsonPoolFree(m->pool, m->order.items);
            if (!bucketsInline(m)) jsonPoolFree(m->pool, m->buckets);
            jsonPoolFree(m->pool, m);
        }
        n->value.object = nullptr;
        break;
    case kJsonArray:
        if (JsonVector* v = n->value.array) {
            for (std::int32_t i = 0; i < v->count; ++i) work.push_back(v->items[i]);
            if (!v->itemsInline) jsonPoolFree(v->pool, v->items);
            jsonPoolFree(v->pool, v);
        }
        n->value.array = nullptr;
        break;
    default:
        break;
    }
    freeRaw(n);
}

// Pops from the back, so the tree is released depth first while the work list, not the stack,
// holds the pending nodes.
void releaseAll(std::vector<JsonNodeRecord*>& work) {
    while (!work.empty()) {
        JsonNodeRecord* n = work.back();
        work.pop_back();
        releaseOne(n, work);
    }
}

}  // namespace

// Allocates one byte beyond the text, so even an empty text yields a non-null pointer and callers
// can tell empty from a failed allocation.
char* jsonPoolCopyText(JsonPool* pool, std::string_view text) {
    auto* p = static_cast<char*>(jsonPoolAlloc(pool, text.size() + 1));
    if (p && !text.empty()) std::memcpy(p, text.data(), text.size());
    return p;
}

// A negative capacity is refused; capacity 0 leaves items null and the first push grows it to 1.
bool jsonVectorInit(JsonVector* v, JsonPool* pool, std::int32_t capacity) {
    if (capacity < 0) return false;
    v->pool = pool;
    v->count = 0;
    v->capacity = capacity;
    v->items = nullptr;
    v->itemsInline = false;
    if (capacity > 0) {
        v->items = static_cast<JsonNodeRecord**>(jsonPoolAlloc(pool, sizeof(JsonNodeRecord*) * capacity));
        if (!v->items) return false;
    }
    return true;
}

JsonVector* jsonVectorCreate(JsonPool* pool, std::int32_t capacity) {
    if (capacity < 0 || capacity > (1 << 28)) return nullptr;
    // The list and its first items array in one allocation.
    auto* v = static_cast<JsonVector*>(
        jsonPoolAlloc(pool, sizeof(JsonVector) + sizeof(JsonNodeRecord*) * static_cast<std::size_t>(capacity)));
    if (!v) return nullptr;
    v->pool = pool;
    v->capacity = capacity;
    // The items start right after the header; itemsInline tells growVector and releaseOne not to
    // free them alone.
    v->items = reinterpret_cast<JsonNodeRecord**>(v + 1);
    v->itemsInline = true;
    return v;
}

// Returns the new item's index, or -1 with the list unchanged when growth fails.
std::int32_t jsonVectorPush(JsonVector* v, JsonNodeRecord* item) {
    if (v->count >= v->capacity && !growVector(v)) return -1;
    v->items[v->count] = item;
    return v->count++;
}

// Position may equal count, which appends. With 3 items and position 1, items 1 and 2 move up one
// slot before the new item goes in.
std::int32_t jsonVectorInsertAt(JsonVector* v, std::int32_t position, JsonNodeRecord* item) {
    if (position < 0 || position > v->count) return -1;
    if (v->count >= v->capacity && !growVector(v)) return -1;
    if (position < v->count)
        std::memmove(v->items + position + 1, v->items + position, sizeof(JsonNodeRecord*) * (v->count - position));
    v->items[position] = item;
    ++v->count;
    return position;
}

bool jsonVectorRemoveAt(JsonVector* v, std::int32_t index) {
    if (index < 0 || index >= v->count) return false;
    // The tail shifts down one slot and the vacated last slot is cleared.
    std::memmove(v->items + index, v->items + index + 1, sizeof(JsonNodeRecord*) * (v->count - index - 1));
    v->items[--v->count] = nullptr;
    return true;
}

// Linear search; only the first match is removed.
bool jsonVectorRemoveItem(JsonVector* v, JsonNodeRecord* item) {
    for (std::int32_t i = 0; i < v->count; ++i)
        if (v->items[i] == item) return jsonVectorRemoveAt(v, i);
    return false;
}

// Replaces the first match only and does nothing when oldItem is absent.
void jsonVectorReplaceItem(JsonVector* v, JsonNodeRecord* oldItem, JsonNodeRecord* newItem) {
    for (std::int32_t i = 0; i < v->count; ++i) {
        if (v->items[i] == oldItem) {
            v->items[i] = newItem;
            return;
        }
    }
}

JsonNodeRecord* jsonVectorGet(const JsonVector* v, std::int32_t index) {
    if (!v || index < 0 || index >= v->count) return nullptr;
    return v->items[index];
}

JsonMap* jsonMapCreate(JsonPool* pool, std::int32_t bucketCount, float loadFactor) {
    // The comparison is written so that a NaN load factor fails it too; a bucket count of 0
    // becomes 1.
    if (bucketCount < 0 || !(loadFactor > 1e-7f)) return nullptr;
    if (bucketCount == 0) bucketCount = 1;
    if (bucketCount > (1 << 28)) return nullptr;
    // The map, its first bucket array and its first order array in one allocation.
    constexpr std::int32_t kOrderCapacity = 8;
    // Layout is map header, then bucketCount bucket slots, then 8 order slots, so the order items
    // start at buckets + bucketCount.
    auto* m = static_cast<JsonMap*>(jsonPoolAlloc(
        pool, sizeof(JsonMap) + sizeof(JsonNodeRecord*) * static_cast<std::size_t>(bucketCount + kOrderCapacity)));
    if (!m) return nullptr;
    m->pool = pool;
    m->bucketCount = bucketCount;
    m->loadFactor = loadFactor;
    // For example 11 buckets at 0.75 give threshold 8.
    m->threshold = static_cast<std::int32_t>(static_cast<float>(bucketCount) * loadFactor);
    m->buckets = reinterpret_cast<JsonNodeRecord**>(m + 1);
    m->order.pool = pool;
    m->order.capacity = kOrderCapacity;
    m->order.items = m->buckets + bucketCount;
    m->order.itemsInline = true;
    return m;
}

JsonNodeRecord* jsonMapFind(const JsonMap* map, std::string_view key) {
    if (!map) return nullptr;
    // The hash is compared before the key text, so most non-matching chain entries are skipped
    // without a text compare.
    std::uint32_t h = jsontext::hashKeyText(key);
    for (JsonNodeRecord* n = map->buckets[bucketOf(h, map->bucketCount)]; n; n = n->chain)
        if (n->keyHash == h && nodeKey(n) == key) return n;
    return nullptr;
}

// Returns 1 when the key existed and the node took its place, 0 when added, -1 on failure.
int jsonMapInsert(JsonMap* map, std::string_view key, JsonNodeRecord* node, std::optional<std::int32_t> position,
                  JsonNodeRecord** replaced) {
    if (replaced) *replaced = nullptr;
    std::uint32_t h = jsontext::hashKeyText(key);
    std::int32_t b = bucketOf(h, map->bucketCount);
    JsonNodeRecord* prev = nullptr;
    for (JsonNodeRecord* n = map->buckets[b]; n; prev = n, n = n->chain) {
        // On a match the new node takes over the old key text, its chain link and its slot in the
        // order list, so member count and order stay the same and no rehash happens. The old node
        // leaves detached, with its value intact, through replaced.
        if (n->keyHash == h && nodeKey(n) == key) {
            node->key = n->key;
            node->keyLength = n->keyLength;
            node->keyHash = h;
            node->chain = n->chain;
            if (prev)
                prev->chain = node;
            else
                map->buckets[b] = node;
            jsonVectorReplaceItem(&map->order, n, node);
            n->chain = nullptr;
            n->key = nullptr;
            n->keyLength = 0;
            if (replaced) *replaced = n;
            return 1;
        }
    }
    // Growth is checked before adding: with 11 buckets and threshold 8, adding a ninth member
    // first grows the table to 23 buckets.
    if (map->memberCount >= map->threshold) {
        if (!rehash(map)) return -1;
        b = bucketOf(h, map->bucketCount);
    }
    // Key texts live as long as the pool, as the node records do: they sit
    // in the same blocks, which never empty while records are in them.
    auto* keyCopy = static_cast<char*>(jsonPoolAllocForever(map->pool, key.size() + 1));
    if (!keyCopy) return -1;
    if (!key.empty()) std::memcpy(keyCopy, key.data(), key.size());
    // A given position inserts into the order list at that index. On failure the node has not yet
    // been linked into any bucket, so the table is unchanged apart from the spent key copy.
    if (position) {
        if (jsonVectorInsertAt(&map->order, *position, node) < 0) {
            return -1;
        }
    } else if (jsonVectorPush(&map->order, node) < 0) {
        return -1;
    }
    node->keyHash = h;
    node->key = keyCopy;
    node->keyLength = static_cast<std::uint32_t>(key.size());
    node->chain = map->buckets[b];
    map->buckets[b] = node;
    ++map->memberCount;
    return 0;
}

// Unlinks the node from its chain and the order list and detaches its key, but leaves its value;
// the caller gets the node back, or null when the key is absent.
JsonNodeRecord* jsonMapRemove(JsonMap* map, std::string_view key) {
    if (!map) return nullptr;
    std::uint32_t h = jsontext::hashKeyText(key);
    std::int32_t b = bucketOf(h, map->bucketCount);
    JsonNodeRecord* prev = nullptr;
    for (JsonNodeRecord* n = map->buckets[b]; n; prev = n, n = n->chain) {
        if (n->keyHash == h && nodeKey(n) == key) {
            if (prev)
                prev->chain = n->chain;
            else
                map->buckets[b] = n->chain;
            n->chain = nullptr;
            --map->memberCount;
            jsonVectorRemoveItem(&map->order, n);
            n->key = nullptr;
            n->keyLength = 0;
            return n;
        }
    }
    return nullptr;
}

namespace {

constexpr std::int32_t kDefaultBuckets = 11;
constexpr float kDefaultLoadFactor = 0.75f;
// Equals the 8 that newArrayNode passes to jsonVectorCreate, so built lists grow along the same
// capacity steps as pushed ones.
constexpr std::int32_t kDefaultCapacity = 8;
constexpr std::int64_t kMostSlots = 1 << 28;

std::int32_t thresholdOf(std::int64_t buckets, float loadFactor) {
    return static_cast<std::int32_t>(static_cast<float>(buckets) * loadFactor);
}

// Capacity after `count` pushes onto a list made with the default capacity;
// 0 when the list would have outgrown its limit.
std::int64_t grownCapacity(std::int64_t count) {
    std::int64_t capacity = kDefaultCapacity;
    while (count > capacity) {
        capacity = 2 * capacity + 1;
        if (capacity > kMostSlots) return 0;
    }
    return capacity;
}

// Bucket count after `count` members were added to a default table.
std::int64_t grownBuckets(std::int64_t count) {
    std::int64_t buckets = kDefaultBuckets;
    std::int32_t threshold = thresholdOf(buckets, kDefaultLoadFactor);
    // A rehash happens before adding a member when the count has reached the threshold.
    for (std::int64_t added = threshold; added < count; added = threshold) {
        buckets = 2 * buckets + 1;
        if (buckets > kMostSlots) return 0;
        threshold = thresholdOf(buckets, kDefaultLoadFactor);
    }
    return buckets;
}

// Equal hash and length come first; identical key pointers skip the byte compare.
bool sameKey(const JsonNodeRecord* a, const JsonNodeRecord* b) {
    if (a->keyHash != b->keyHash || a->keyLength != b->keyLength) return false;
    return a->key == b->key || std::memcmp(a->key, b->key, a->keyLength) == 0;
}

}  // namespace

// Hands out the shared texts that freeRaw knows not to free.
char* jsonBoolText(bool b) { return b ? kTrueText : kFalseText; }

// Only the pointers are copied into the list; the items themselves are not touched. Storage comes
// from the bump run, in one piece with the header.
JsonVector* jsonVectorBuild(JsonPool* pool, JsonPoolBumpRun* run, JsonNodeRecord* const* items, std::int32_t count) {
    std::int64_t capacity = grownCapacity(count);
    if (capacity == 0) return nullptr;
    auto* v = static_cast<JsonVector*>(
        jsonPoolBumpFreeable(pool, run, sizeof(JsonVector) + sizeof(JsonNodeRecord*) * static_cast<std::size_t>(capacity)));
    if (!v) return nullptr;
    v->pool = pool;
    v->count = count;
    v->capacity = static_cast<std::int32_t>(capacity);
    v->items = reinterpret_cast<JsonNodeRecord**>(v + 1);
    v->itemsInline = true;
    if (count) std::memcpy(v->items, items, sizeof(JsonNodeRecord*) * static_cast<std::size_t>(count));
    return v;
}

// Members must already carry keyHash, key and keyLength. Each goes straight into its bucket and
// the order list without any rehash, since the table was sized for all of them up front.
JsonMap* jsonMapBuild(JsonPool* pool, JsonPoolBumpRun* run, JsonNodeRecord* const* members, std::int32_t count) {
    std::int64_t buckets = grownBuckets(count);
    std::int64_t capacity = grownCapacity(count);
    if (buckets == 0 || capacity == 0) return nullptr;
    // The map, its bucket array and its order array in one piece, as jsonMapCreate makes them.
    auto* m = static_cast<JsonMap*>(jsonPoolBumpFreeable(
        pool, run, sizeof(JsonMap) + sizeof(JsonNodeRecord*) * static_cast<std::size_t>(buckets + capacity)));
    if (!m) return nullptr;
    m->pool = pool;
    m->buckets = reinterpret_cast<JsonNodeRecord**>(m + 1);
    m->bucketCount = static_cast<std::int32_t>(buckets);
    m->loadFactor = kDefaultLoadFactor;
    m->threshold = thresholdOf(buckets, kDefaultLoadFactor);
    m->order.pool = pool;
    m->order.capacity = static_cast<std::int32_t>(capacity);
    m->order.items = m->buckets + buckets;
    m->order.itemsInline = true;
    std::memset(m->buckets, 0, sizeof(JsonNodeRecord*) * static_cast<std::size_t>(buckets));
    m->order.count = 0;
    std::int32_t added = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        JsonNodeRecord* node = members[i];
        JsonNodeRecord** link = &m->buckets[bucketOf(node->keyHash, m->bucketCount)];
        while (*link && !sameKey(*link, node)) link = &(*link)->chain;
        // A repeated key keeps the first one's place in the order list but takes the later value,
        // and the earlier record's value is released. With a:1, b:2, a:3 the order is a(3), b and
        // added ends at 2.
        if (JsonNodeRecord* old = *link) {
            node->key = old->key;
            node->chain = old->chain;
            *link = node;
            jsonVectorReplaceItem(&m->order, old, node);
            old->chain = nullptr;
            old->key = nullptr;
            old->keyLength = 0;
            releaseNodeValue(old);
            continue;
        }
        node->chain = m->buckets[bucketOf(node->keyHash, m->bucketCount)];
        m->buckets[bucketOf(node->keyHash, m->bucketCount)] = node;
        m->order.items[added++] = node;
        m->order.count = added;
    }
    m->memberCount = added;
    // For example 20 members with 5 duplicates leave 15: grownBuckets(15) is 23 instead of 47 and
    // grownCapacity(15) is 17 instead of 35. The smaller arrays fit in the space already
    // allocated, so the buckets are cleared and the surviving members relinked into the first 23
    // slots.
    if (added < count) {
        // Duplicates left fewer members: the table and the order list take
        // the sizes they alone would have grown them to (both fit in place).
        m->order.capacity = static_cast<std::int32_t>(grownCapacity(added));
        std::int64_t fewer = grownBuckets(added);
        if (fewer != buckets) {
            std::memset(m->buckets, 0, sizeof(JsonNodeRecord*) * static_cast<std::size_t>(buckets));
            m->bucketCount = static_cast<std::int32_t>(fewer);
            m->threshold = thresholdOf(fewer, kDefaultLoadFactor);
            for (std::int32_t i = 0; i < added; ++i) {
                JsonNodeRecord* node = m->order.items[i];
                std::int32_t b = bucketOf(node->keyHash, m->bucketCount);
                node->chain = m->buckets[b];
                m->buckets[b] = node;
            }
        }
    }
    return m;
}

JsonNodeRecord* newNullNode(JsonPool* pool) { return newRecord(pool, kJsonNull); }

JsonNodeRecord* newObjectNode(JsonPool* pool) {
    JsonNodeRecord* n = newRecord(pool, kJsonObject);
    // When the map cannot be made the record has already been taken from the pool, and only null
    // is returned.
    if (n && !(n->value.object = jsonMapCreate(pool))) return nullptr;
    return n;
}

JsonNodeRecord* newArrayNode(JsonPool* pool) {
    JsonNodeRecord* n = newRecord(pool, kJsonArray);
    if (n && !(n->value.array = jsonVectorCreate(pool, 8))) return nullptr;
    return n;
}

JsonNodeRecord* newBoolNode(JsonPool* pool, bool b) {
    JsonNodeRecord* n = newRecord(pool, kJsonBool);
    if (!n) return nullptr;
    n->value.b = b ? 1 : 0;
    // Booleans point raw at the shared texts, with lengths 4 and 5, rather than copying them.
    n->raw = b ? kTrueText : kFalseText;
    n->textLength = b ? 4 : 5;
    return n;
}

JsonNodeRecord* newStringNode(JsonPool* pool, std::string_view text) {
    JsonNodeRecord* n = newRecord(pool, kJsonString);
    // Fails with null when either the record or the copied text cannot be allocated.
    if (!n || !(n->value.str = jsonPoolCopyText(pool, text))) return nullptr;
    n->textLength = static_cast<std::uint32_t>(text.size());
    return n;
}

JsonNodeRecord* newInt64Node(JsonPool* pool, std::int64_t value, std::string_view text) {
    JsonNodeRecord* n = newRecord(pool, kJsonInt64);
    if (!n) return nullptr;
    n->value.i = value;
    std::string formatted;
    // The view is left pointing into formatted, which lives until the copy below is made. For
    // example value 42 with no text stores raw "42" with length 2; given text is stored as it was
    // written.
    if (text.empty()) text = formatted = jsontext::formatInt64(value);
    if (!(n->raw = jsonPoolCopyText(pool, text))) return nullptr;
    n->textLength = static_cast<std::uint32_t>(text.size());
    return n;
}

JsonNodeRecord* newDoubleNode(JsonPool* pool, double value, std::string_view text) {
    JsonNodeRecord* n = newRecord(pool, kJsonDouble);
    if (!n) return nullptr;
    n->value.d = value;
    std::string formatted;
    if (text.empty()) text = formatted = jsontext::formatDouble13(value);
    if (!(n->raw = jsonPoolCopyText(pool, text))) return nullptr;
    n->textLength = static_cast<std::uint32_t>(text.size());
    return n;
}

// Any type code outside the seven value types gives null.
JsonNodeRecord* newNodeOfType(JsonPool* pool, int type) {
    switch (type) {
    case kJsonNull: return newNullNode(pool);
    case kJsonDouble: return newDoubleNode(pool, 0.0);
    case kJsonInt64: return newInt64Node(pool, 0);
    case kJsonBool: return newBoolNode(pool, false);
    case kJsonString: return newStringNode(pool, {});
    case kJsonArray: return newArrayNode(pool);
    case kJsonObject: return newObjectNode(pool);
    default: return nullptr;
    }
}

// Texts stored inline after from's record would vanish with it, so they are copied into target's
// pool first; separately allocated texts and containers simply change owner. All copies happen
// before target is released, so a failed copy leaves target untouched.
bool moveNodeValue(JsonNodeRecord* target, JsonNodeRecord* from) {
    if (!target || !from) return false;
    char* str = from->type == kJsonString ? from->value.str : nullptr;
    char* raw = from->raw;
    std::uint32_t length = from->textLength;
    if (str && isInline(from, str) && !(str = jsonPoolCopyText(target->pool, std::string_view(str, length)))) return false;
    if (raw && isInline(from, raw) && !(raw = jsonPoolCopyText(target->pool, std::string_view(raw, length)))) return false;
    releaseNodeValue(target);
    target->type = from->type;
    target->value = from->value;
    if (target->type == kJsonString) target->value.str = str;
    target->raw = raw;
    target->textLength = length;
    // from keeps its type but loses its value, so releasing it later frees nothing that target now
    // owns.
    from->value.i = 0;
    from->raw = nullptr;
    from->textLength = 0;
    return true;
}

// Holds the pool lock for the whole walk. The node and all records below it stay allocated; they
// only lose their values.
void releaseNodeValue(JsonNodeRecord* node) {
    if (!node) return;
    JsonPoolLock lock(node->pool);
    std::vector<JsonNodeRecord*> work{node};
    releaseAll(work);
}

// Unlike release, an object or array keeps its map or list, emptied, so the node stays a usable
// empty container; strings lose their text and other scalars become zero.
void clearNodeValue(JsonNodeRecord* node) {
    if (!node) return;
    JsonPoolLock lock(node->pool);
    std::vector<JsonNodeRecord*> work;
    if (node->type == kJsonObject && node->value.object) {
        JsonMap* m = node->value.object;
        for (std::int32_t i = 0; i < m->order.count; ++i) {
            JsonNodeRecord* member = m->order.items[i];
            member->key = nullptr;
            member->keyLength = 0;
            work.push_back(member);
            m->order.items[i] = nullptr;
        }
        // Every bucket is cleared at once rather than unlinking members one by one; their chains
        // are no longer reachable.
        std::memset(m->buckets, 0, sizeof(JsonNodeRecord*) * m->bucketCount);
        m->order.count = 0;
        m->memberCount = 0;
    } else if (node->type == kJsonArray && node->value.array) {
        JsonVector* v = node->value.array;
        for (std::int32_t i = 0; i < v->count; ++i) {
            work.push_back(v->items[i]);
            v->items[i] = nullptr;
        }
        v->count = 0;
    } else if (node->type == kJsonString) {
        freeText(node, node->value.str);
        node->value.str = nullptr;
        node->textLength = 0;
    } else {
        node->value.i = 0;
    }
    freeRaw(node);
    releaseAll(work);
}

// The new map is made before the old value is released, so a failed allocation leaves the node as
// it was; an existing object is kept with its members.
bool convertToObject(JsonNodeRecord* node) {
    if (!node) return false;
    if (node->type == kJsonObject && node->value.object) return true;
    JsonMap* m = jsonMapCreate(node->pool);
    if (!m) return false;
    releaseNodeValue(node);
    node->type = kJsonObject;
    node->value.object = m;
    return true;
}

bool convertToArray(JsonNodeRecord* node) {
    if (!node) return false;
    if (node->type == kJsonArray && node->value.array) return true;
    JsonVector* v = jsonVectorCreate(node->pool, 8);
    if (!v) return false;
    releaseNodeValue(node);
    node->type = kJsonArray;
    node->value.array = v;
    return true;
}

namespace {

// Scalars are rebuilt from their values without any original number text; containers come out
// empty and are filled by deepCopyNode.
JsonNodeRecord* copyShallow(const JsonNodeRecord* n, JsonPool* pool) {
    switch (n->type) {
    case kJsonNull: return newNullNode(pool);
    case kJsonBool: return newBoolNode(pool, n->value.b != 0);
    case kJsonString: return newStringNode(pool, nodeString(n));
    case kJsonDouble: return newDoubleNode(pool, n->value.d);
    case kJsonInt64: return newInt64Node(pool, n->value.i);
    case kJsonArray: return newArrayNode(pool);
    case kJsonObject: return newObjectNode(pool);
    default: return nullptr;
    }
}

}  // namespace

// Each source container is paired with its copy on a work list; every child is copied, attached to
// its parent copy in source order with its key, and pushed if it is itself a container. Any
// failure releases the partial copy and returns null. The root copy gets no parent.
JsonNodeRecord* deepCopyNode(const JsonNodeRecord* node, JsonPool* pool) {
    if (!node || !pool) return nullptr;
    JsonPoolLock lock(pool);
    JsonNodeRecord* root = copyShallow(node, pool);
    if (!root) return nullptr;
    std::vector<std::pair<const JsonNodeRecord*, JsonNodeRecord*>> work{{node, root}};
    bool ok = true;
    while (ok && !work.empty()) {
        auto [src, dst] = work.back();
        work.pop_back();
        std::int32_t count = childCount(src);
        for (std::int32_t i = 0; i < count && ok; ++i) {
            const JsonNodeRecord* child = childAt(src, i);
            JsonNodeRecord* copy = copyShallow(child, pool);
            if (!copy) {
                ok = false;
                break;
            }
            copy->parent = dst;
            if (dst->type == kJsonObject)
                ok = jsonMapInsert(dst->value.object, nodeKey(child), copy) >= 0;
            else
                ok = jsonVectorPush(dst->value.array, copy) >= 0;
            if (ok && (child->type == kJsonObject || child->type == kJsonArray)) work.emplace_back(child, copy);
        }
    }
    if (!ok) {
        releaseNodeValue(root);
        return nullptr;
    }
    return root;
}

// Objects count their members through the order list, arrays their elements; scalars and null
// containers give 0.
std::int32_t childCount(const JsonNodeRecord* node) {
    if (!node) return 0;
    if (node->type == kJsonObject && node->value.object) return node->value.object->order.count;
    if (node->type == kJsonArray && node->value.array) return node->value.array->count;
    return 0;
}

// Object members are indexed in insertion order; an out of range index gives null.
JsonNodeRecord* childAt(const JsonNodeRecord* node, std::int32_t i) {
    if (!node) return nullptr;
    if (node->type == kJsonObject && node->value.object) return jsonVectorGet(&node->value.object->order, i);
    if (node->type == kJsonArray && node->value.array) return jsonVectorGet(node->value.array, i);
    return nullptr;
}

// Prefers the stored raw text. Without one, numbers and booleans are formatted into the caller's
// buffer, cut to 31 bytes, so the returned view lives only as long as that buffer; other types
// give an empty view.
std::string_view scalarText(const JsonNodeRecord* node, char (&buffer)[32]) {
    if (node->raw) return nodeRaw(node);
    std::string s;
    if (node->type == kJsonInt64)
        s = jsontext::formatInt64(node->value.i);
    else if (node->type == kJsonDouble)
        s = jsontext::formatDouble13(node->value.d);
    else if (node->type == kJsonBool)
        s = node->value.b ? "true" : "false";
    std::size_t n = s.size() < sizeof buffer ? s.size() : sizeof buffer - 1;
    std::memcpy(buffer, s.data(), n);
    return std::string_view(buffer, n);
}
