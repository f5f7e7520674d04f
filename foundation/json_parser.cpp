/*
 * Parses JSON text into a target record. A Parser walks the text unit by unit, with a stack of
 * Entry records for the open containers and what each expects next. Every finished value becomes a
 * detached record in the pool's bump run and is queued in one shared pending list. When a
 * container closes, its slice of that list becomes its element list or member table in one build.
 * Member keys go through a KeyTable that stores each distinct key once per parse. parseJsonText
 * tries fast scans for common tokens first, parseJsonTextFullScan uses only the unit-by-unit scan,
 * and both report a failure as a code and a position in UTF-16 units.
 */
#include "foundation/json_parser.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/json_text.h"

namespace {

// kExpectKey and kExpectValue say what the next token of a container must be. kClosed marks a
// parent whose child container has just closed: a comma then is consumed on its own, and anything
// else is read as in the state the container otherwise expects.
enum State { kExpectKey = 1, kExpectValue = 2, kClosed = 3 };

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(char c) { return c == '"' || c == '\''; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class NumberKind { kInvalid, kInt64, kDouble };

// Judges a number that the fast integer read in makeValue could not take. Units up to 32 are
// passed over and a sign may come first. A dot, an exponent letter (not first) and a later sign
// may each come once, and any of them makes the number a double. Example: "+7" is kInt64, "1.5e+3"
// is kDouble and "1..2" is kInvalid.
NumberKind isJsonNumberText(std::string_view t) {
    if (t.empty()) return NumberKind::kInvalid;
    bool dot = false, exp = false, sign = false, isDouble = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c <= 32) continue;
        if (c >= '0' && c <= '9') continue;
        if (c == '.') {
            if (dot) return NumberKind::kInvalid;
            dot = isDouble = true;
        } else if (i == 0 && (c == '+' || c == '-')) {
        } else if (i > 0 && (c == 'e' || c == 'E')) {
            if (exp) return NumberKind::kInvalid;
            exp = isDouble = true;
        } else if (i > 0 && (c == '+' || c == '-')) {
            if (sign) return NumberKind::kInvalid;
            sign = isDouble = true;
        } else {
            return NumberKind::kInvalid;
        }
    }
    return isDouble ? NumberKind::kDouble : NumberKind::kInt64;
}

// Keys repeat through a reply ("id", "name" in every track): each distinct key
// text is stored once per parse, with its hash, and shared by the members
// that carry it. Key texts are never changed or freed on their own.
class KeyTable {
public:
    // A stored key: text and length point into the pool and live as long as it. hash comes from
    // jsontext::hashKeyText, the hash the member tables use, and is separate from the probe hash
    // kept in Slot.
    struct Key {
        const char* text;
        std::uint32_t length;
        std::uint32_t hash;  // the member hash of the key
    };

    // The stored key equal to `key`, storing it first when new; text null
    // when memory is refused.
    Key find(std::string_view key, JsonPool* pool, JsonPoolBumpRun* run) {
        // The table starts at 32 slots and only ever doubles, so its size stays a power of two and
        // the mask picks a slot from the low bits of the probe hash.
        if (slots_.empty()) slots_.resize(32);
        const std::uint64_t mix = quickHash(key);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(mix) & mask;
        // A bounded probe: keys made to collide cost a copy each, not a long search.
        for (int probe = 0; probe < 16; ++probe, i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            // An empty slot ends the probe: the key is new, so it is copied into the pool and
            // recorded. A refused copy comes back with a null text and leaves the slot empty.
            if (!slot.key.text) {
                Key k = store(key, pool, run);
                if (!k.text) return k;
                slot = {k, mix};
                // Growth happens once more than half the slots are used. The 17th key in 32 slots
                // gives 34 > 32, and the table grows to 64, which keeps probe runs short.
                if (++used_ * 2 > slots_.size()) grow();
                return k;
            }
            // The cheap checks come first: the 64-bit probe hash and the length must match before
            // any bytes are compared.
            if (slot.mix == mix && slot.key.length == key.size() && sameBytes(slot.key.text, key.data(), key.size()))
                return slot.key;
        }
        // All 16 probed slots hold other keys, so the key gets its own copy. That copy is not
        // recorded, and a later equal key makes another one.
        return store(key, pool, run);
    }

private:
    // A null key.text marks an empty slot. mix is the full probe hash, kept so that grow can place
    // the slot again and find can reject a key with a different hash without reading its text.
    struct Slot {
        Key key{nullptr, 0, 0};
        std::uint64_t mix = 0;
    };

    static std::uint64_t load8(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    static std::uint64_t load4(const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
    // Up to 8 bytes as one word, read with whole loads that stay inside the
    // text; for a given length, equal words mean equal bytes.
    static std::uint64_t shortWord(const char* p, std::size_t n) {
        // Four to eight bytes are read as the first four and the last four, overlapping when the
        // length is under eight. For "abcde", "abcd" goes in the high half and "bcde" in the low
        // half.
        if (n >= 4) return load4(p) << 32 | load4(p + n - 4);
        if (n == 0) return 0;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        // One to three bytes are read as the first, middle and last byte, which together cover
        // every byte. For "id" that is 'i', 'd', 'd'.
        return std::uint64_t{u[0]} << 16 | std::uint64_t{u[n >> 1]} << 8 | u[n - 1];
    }

    static std::uint64_t quickHash(std::string_view key) {
        constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
        const char* p = key.data();
        std::size_t n = key.size();
        // The length seeds the hash, so keys of different lengths whose words happen to be equal
        // still start from different values.
        std::uint64_t h = (n + 1) * kMul;
        if (n <= 8) {
            h = (h ^ shortWord(p, n)) * kMul;
        } else {
            // Whole 8-byte words are taken while more than 8 bytes remain, which leaves 1 to 8
            // bytes for the final load. An 11-byte key takes bytes 0..7 here and bytes 3..10
            // below.
            for (; n > 8; p += 8, n -= 8) {
                h = (h ^ load8(p)) * kMul;
                h ^= h >> 29;
            }
            // The last 8 bytes, overlapping the ones before when the length is not a multiple of 8.
            h = (h ^ load8(p + n - 8)) * kMul;
        }
        // Folds the high half into the low half, because the slot index uses only the low bits.
        return h ^ (h >> 32);
    }

    static bool sameBytes(const char* a, const char* b, std::size_t n) {
        if (n <= 8) return shortWord(a, n) == shortWord(b, n);
        // For nine to sixteen bytes, the first and last 8-byte words overlap as needed and cover
        // every byte. Longer keys use memcmp.
        if (n <= 16) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
        return std::memcmp(a, b, n) == 0;
    }

    static Key store(std::string_view key, JsonPool* pool, JsonPoolBumpRun* run) {
        // A record's key field is zero-terminated, so the copy takes one byte more than the key.
        auto* copy = static_cast<char*>(jsonPoolBump(pool, run, key.size() + 1));
        if (!copy) return {nullptr, 0, 0};
        if (!key.empty()) std::memcpy(copy, key.data(), key.size());
        copy[key.size()] = '\0';
        return {copy, static_cast<std::uint32_t>(key.size()), jsontext::hashKeyText(key)};
    }

    void grow() {
        // The swap leaves the doubled, empty vector in slots_ and the old slots in old. Each used
        // slot is placed again by linear probing from its kept mix. This probe needs no bound
        // because the new table is only about a quarter full.
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.key.text) continue;
            std::size_t i = static_cast<std::size_t>(s.mix) & mask;
            while (slots_[i].key.text) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    // Counts recorded keys only; keys that got their own copy after a full probe are not counted.
    std::size_t used_ = 0;
};

// Bytes that end an unquoted token or send it to the full scan.
struct TokenStops {
    bool stop[256] = {};
    // Filled at compile time, so unquotedEnd tests a unit with one lookup. Blanks, both quotes,
    // the backslash, brackets, braces and commas stop a token; every other byte continues it.
    constexpr TokenStops() {
        for (unsigned char c : {',', ']', '}', '{', '[', '"', '\'', '\\', ' ', '\t', '\r', '\n'}) stop[c] = true;
    }
};
constexpr TokenStops kTokenStops;

// Containers are filled when they close: their children wait in one list, so
// that each list and table is made once at its final size instead of growing
// (and being copied) member by member.
class Parser {
public:
    // The target's pool supplies a bump run for every record, key text, list and table made. The
    // caller must hold the pool's lock while the parser lives, as parse does. The text is only
    // viewed, so it must stay valid until run returns.
    Parser(JsonNodeRecord* target, std::string_view text, int options, bool shortcuts)
        : shortcuts_(shortcuts),
          target_(target),
          pool_(target->pool),
          run_(jsonPoolBumpRun(target->pool)),
          s_(text.data()),
          n_(text.size()),
          options_(options) {}

    // Each non-blank unit goes to open or to a token reader. The reader leaves pos_ on the last
    // unit it used (a comma, a closing bracket or the end), and the loop's ++pos_ then steps past
    // it.
    JsonParseResult run() {
        // These reservations only save early reallocations; both vectors grow as needed.
        stack_.reserve(16);
        pending_.reserve(64);
        // The target's old value is released before reading starts, and again on any failure, so a
        // failed parse leaves the target cleared rather than half filled.
        clearNodeValue(target_);
        // pos_ runs up to n_ inclusive; at(n_) reads as '\0' and is skipped like a blank.
        for (pos_ = 0; pos_ <= n_; ++pos_) {
            char c = at(pos_);
            if (isBlank(c) || c == '\0') continue;
            int r;
            if (c == '{')
                r = open(kJsonObject, std::string_view());
            else if (c == '[')
                r = open(kJsonArray, std::string_view());
            else
                r = readJsonToken();
            if (r != 0) {
                clearNodeValue(target_);
                return {r, static_cast<int>(pos_)};
            }
        }
        // A container still open at the end is an error, reported one unit past the text.
        if (!stack_.empty()) {
            clearNodeValue(target_);
            return {-5, static_cast<int>(n_ + 1)};
        }
        return {0, 0};
    }

private:
    // One open container. node is the target for the outermost one and a detached record
    // otherwise, and state says what its next token must be.
    struct Entry {
        JsonNodeRecord* node;
        int state;
        std::size_t pendingStart;  // its children so far: pending_[pendingStart..]
    };

    // The fast scans give up with this and leave the token to the full scan.
    static constexpr int kFullScan = 1;

    // Reads past the end as '\0', so lookahead such as at(p + 1) needs no separate bounds check.
    char at(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

    std::size_t skipBlanks(std::size_t p) const {
        while (p < n_ && isBlank(s_[p])) ++p;
        return p;
    }

    // Inside quotes every unit but a quote or a backslash is simply counted:
    // the length of such a run from p.
    std::size_t plainRun(std::size_t p) const {
        std::size_t q = p;
#if defined(__SSE2__)
        const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), bs = _mm_set1_epi8('\\');
        // Sixteen units are checked at a time: the three compares are OR'd, and the lowest set bit
        // of the movemask is the first stop. The byte loop below handles the last units, or all of
        // them without SSE2.
        for (; q + 16 <= n_; q += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)), _mm_cmpeq_epi8(v, bs));
            if (int mask = _mm_movemask_epi8(hit)) return q + static_cast<std::size_t>(__builtin_ctz(mask)) - p;
        }
#endif
        // Both quote kinds stop the run whichever one opened the string, so the caller decides
        // whether a quote closes the string or is content.
        while (q < n_) {
            char c = s_[q];
            if (c == '"' || c == '\'' || c == '\\') break;
            ++q;
        }
        return q - p;
    }

    // The first double quote or backslash at or after p, or n_.
    std::size_t quoteOrBackslash(std::size_t p) const {
#if defined(__SSE2__)
        // The same 16-unit scan as plainRun, except that single quotes do not stop it, because the
        // fast paths take only double-quoted text.
        const __m128i dq = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\');
        for (; p + 16 <= n_; p += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + p));
            if (int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, bs))))
                return p + static_cast<std::size_t>(__builtin_ctz(mask));
        }
#endif
        while (p < n_ && s_[p] != '"' && s_[p] != '\\') ++p;
        return p;
    }

    // The closing quote of a double-quoted string whose text starts at p,
    // stepping over escapes as the full scan does; n_ when the text ends first.
    std::size_t closingQuote(std::size_t p, bool& escaped) const {
        // Each backslash is stepped over with escapeEnd, so an escaped quote does not end the
        // string. escaped is set once any escape is met, which tells makeValue to unescape.
        for (;;) {
            p = quoteOrBackslash(p);
            if (p >= n_ || s_[p] == '"') return p;
            p = escapeEnd(p);
            escaped = true;
        }
    }

    std::size_t unquotedEnd(std::size_t p) const {
        while (p < n_ && !kTokenStops.stop[static_cast<unsigned char>(s_[p])]) ++p;
        return p;
    }

    // Moves past a backslash escape: two units, or six for \u; never past the end.
    std::size_t escapeEnd(std::size_t p) const {
        // p is at the backslash. Any other escape is the backslash plus the next unit, and a
        // backslash in the last unit gives n_.
        std::size_t q = p + 1;
        if (at(q) != 'u') return q + 1 < n_ ? q + 1 : n_;
        q += 1;
        for (int units = 0; units < 4 && q < n_; ++units) {
            unsigned char c = static_cast<unsigned char>(s_[q]);
            std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (len == 4) ++units;
            q += len;
        }
        return q < n_ ? q : n_;
    }

    // A detached record with every field set, and room for textBytes after it.
    JsonNodeRecord* newRecord(int type, JsonNodeRecord* parent, std::size_t textBytes = 0) {
        // The record and its text come from one bump, so inlineText(n) points at the textBytes
        // right after it. Every field is written here, so nothing depends on the memory the bump
        // returns.
        auto* n = static_cast<JsonNodeRecord*>(jsonPoolBump(pool_, run_, sizeof(JsonNodeRecord) + textBytes));
        if (!n) return nullptr;
        n->pool = pool_;
        n->keyHash = 0;
        n->type = type;
        n->key = nullptr;
        n->keyLength = 0;
        n->textLength = 0;
        n->value.i = 0;
        n->chain = nullptr;
        n->parent = parent;
        n->raw = nullptr;
        return n;
    }

    // Opens a container at pos_: the whole document, an element, or a member
    // under `key` (raw key text, still escaped).
    // keyEscaped false: the scan saw no backslash in the key.
    int open(int type, std::string_view key, bool haveKey = false, bool keyEscaped = true) {
        // The first container is the target itself: it is converted in place and gets no new
        // record. A later top-level container, after the stack has emptied, reaches this branch
        // again, and its children are added to the target by fillTarget.
        if (stack_.empty()) {
            bool ok = type == kJsonObject ? convertToObject(target_) : convertToArray(target_);
            if (!ok) return -3;
            stack_.push_back({target_, type == kJsonObject ? kExpectKey : kExpectValue, pending_.size()});
            return 0;
        }
        Entry& top = stack_.back();
        // A container may start only where a value is expected. Inside an object the member's key
        // must also have been read, else the result is -4.
        if (top.state != kExpectValue) return -4;
        JsonNodeRecord* parent = top.node;
        if (parent->type == kJsonObject && !haveKey) return -4;
        // Depth is capped at kJsonMaxDepth, and going past it fails with -3, the code also used
        // for refused memory.
        if (stack_.size() >= kJsonMaxDepth) return -3;
        // The list or table comes when the container closes.
        JsonNodeRecord* node = newRecord(type, parent);
        // The new record's list or table stays unset until closeTop fills it. adopt queues the
        // record now so that it keeps its place among its parent's children.
        if (!node || !adopt(parent, node, key, keyEscaped)) return -3;
        stack_.push_back({node, type == kJsonObject ? kExpectKey : kExpectValue, pending_.size()});
        return 0;
    }

    // Queues a new child of the open container `parent`; members get their key.
    bool adopt(JsonNodeRecord* parent, JsonNodeRecord* node, std::string_view rawKey, bool keyEscaped = true) {
        if (parent->type == kJsonObject) {
            std::string_view key = rawKey;
            // A key the fast scan saw without a backslash skips this search. An escaped key is
            // unescaped into keyBuffer_, which is reused for every key because KeyTable copies
            // what it stores. atTextStart is true here, so an escaped line feed at the very start
            // of a key gets no '\r'.
            if (keyEscaped && std::memchr(rawKey.data(), '\\', rawKey.size())) {
                keyBuffer_.resize(rawKey.size());
                std::size_t len = unescapeJsonText(rawKey.data(), rawKey.size(), keyBuffer_.data(),
                                                   options_ & kJsonDecodeUnicodeEscapes, true);
                key = std::string_view(keyBuffer_.data(), len);
            }
            // Equal keys share one stored text. A refused store makes the caller fail the member
            // with -3.
            KeyTable::Key k = keys_.find(key, pool_, run_);
            if (!k.text) return false;
            node->key = const_cast<char*>(k.text);
            node->keyLength = k.length;
            node->keyHash = k.hash;
        }
        // Array elements get no key. The order of pending_ is document order, which becomes
        // element order and member insertion order.
        pending_.push_back(node);
        return true;
    }

    // Closes the container on top of the stack: its queued children become
    // its elements or members.
    int closeTop() {
        // The entry is copied because pop_back ends its life.
        Entry e = stack_.back();
        stack_.pop_back();
        // The parent now holds a finished child, and kClosed lets its reader accept a comma before
        // the next key or value.
        if (!stack_.empty()) stack_.back().state = kClosed;
        JsonNodeRecord* const* items = pending_.data() + e.pendingStart;
        // Children of inner containers were already removed when those closed, so this slice holds
        // only this container's children. For [1,[2,3],4], closing the inner array takes 2 and 3,
        // which leaves 1 and the inner node, and 4 is queued after them.
        const std::size_t count = pending_.size() - e.pendingStart;
        // The count must fit the int32 size fields of JsonVector and JsonMap.
        bool ok = count <= static_cast<std::size_t>(INT32_MAX) &&
                  (e.node == target_ ? fillTarget(items, static_cast<std::int32_t>(count))
                                     : fill(e.node, items, static_cast<std::int32_t>(count)));
        // The slice is dropped on success and on failure alike, so pending_ stays right for the
        // enclosing container.
        pending_.resize(e.pendingStart);
        return ok ? 0 : -3;
    }

    // In an object, duplicate keys are resolved by jsonMapBuild: the later member takes the
    // earlier one's place.
    bool fill(JsonNodeRecord* node, JsonNodeRecord* const* items, std::int32_t count) {
        if (node->type == kJsonObject)
            return (node->value.object = jsonMapBuild(pool_, run_, items, count)) != nullptr;
        return (node->value.array = jsonVectorBuild(pool_, run_, items, count)) != nullptr;
    }

    // The target already has a list or table, which may hold members of an
    // earlier top-level object: an empty one of the first size is replaced
    // by one made at once, anything else is added to.
    bool fillTarget(JsonNodeRecord* const* items, std::int32_t count) {
        if (target_->type == kJsonObject) {
            JsonMap* old = target_->value.object;
            // An empty table still at the default sizes declared for jsonMapCreate (11 buckets,
            // order capacity 8) is swapped for one built at once, and its storage is freed.
            if (old->memberCount == 0 && old->bucketCount == 11 && old->order.capacity == 8) {
                JsonMap* made = jsonMapBuild(pool_, run_, items, count);
                if (!made) return false;
                target_->value.object = made;
                releaseMap(old);
                return true;
            }
            // Otherwise members are inserted one at a time. A member whose key is already present
            // takes the old member's place, and the displaced member's value is released.
            for (std::int32_t i = 0; i < count; ++i) {
                JsonNodeRecord* replaced = nullptr;
                if (jsonMapInsert(old, nodeKey(items[i]), items[i], std::nullopt, &replaced) < 0) return false;
                if (replaced) releaseNodeValue(replaced);
            }
            return true;
        }
        JsonVector* old = target_->value.array;
        // An empty list at the default capacity of 8 is replaced. Its items array is freed only
        // when it is a separate allocation.
        if (old->count == 0 && old->capacity == 8) {
            JsonVector* made = jsonVectorBuild(pool_, run_, items, count);
            if (!made) return false;
            target_->value.array = made;
            if (!old->itemsInline) jsonPoolFree(pool_, old->items);
            jsonPoolFree(pool_, old);
            return true;
        }
        // Elements of a later top-level array are appended after those already in the target.
        for (std::int32_t i = 0; i < count; ++i)
            if (jsonVectorPush(old, items[i]) < 0) return false;
        return true;
    }

    // Frees the parts of a table that are separate allocations: the order's items unless they are
    // inline, and the buckets unless they sit right after the map record.
    void releaseMap(JsonMap* m) {
        if (!m->order.itemsInline) jsonPoolFree(pool_, m->order.items);
        if (m->buckets != reinterpret_cast<JsonNodeRecord**>(m + 1)) jsonPoolFree(pool_, m->buckets);
        jsonPoolFree(pool_, m);
    }

    int readJsonToken() {
        if (stack_.empty()) return readTopLevel();
        Entry& top = stack_.back();
        if (top.node->type == kJsonArray) return readArrayToken();
        return readObjectToken();
    }

    int readTopLevel() {
        // The whole text is the token. It is read once: reading it again at
        // every later unit would give the same result in quadratic time.
        pos_ = n_;
        // With kJsonIgnoreTopLevelScalar a bare value is read as nothing, and the target keeps
        // what it already holds.
        if (options_ & kJsonIgnoreTopLevelScalar) return 0;
        // The token is the whole text from unit 0, not from where the scan stopped. escaped is
        // true because no scan has looked for backslashes, and on failure the error is reported at
        // 0.
        JsonNodeRecord* node = makeValue(0, n_, true, nullptr);
        if (!node) {
            pos_ = 0;
            return errorCode_;
        }
        // The target itself takes the value.
        return moveNodeValue(target_, node) ? 0 : -3;
    }

    // The end of the double-quoted string or unquoted token at start; n_ when
    // it is neither or runs to the end of the text (the full scan takes those).
    std::size_t simpleTokenEnd(std::size_t start, bool& escaped) const {
        if (s_[start] == '"') {
            const std::size_t end = closingQuote(start + 1, escaped);
            return end >= n_ ? n_ : end + 1;
        }
        const std::size_t end = unquotedEnd(start);
        // A stop unit at start (a single quote, bracket or comma) gives an empty token, and
        // returning n_ sends it to the full scan.
        return end == start ? n_ : end;
    }

    // The common element: a double-quoted string or an unquoted token, then
    // blanks and a comma or the closing bracket. Anything else goes to the
    // full scan, which gives the same result for these.
    int fastArrayToken(JsonNodeRecord* array) {
        const std::size_t start = pos_;
        bool escaped = false;
        const std::size_t end = simpleTokenEnd(start, escaped);
        const std::size_t after = skipBlanks(end);
        // After blanks the token must be followed by a comma or ']'. A case such as [1 2] goes to
        // the full scan instead.
        if (after >= n_ || (s_[after] != ',' && s_[after] != ']')) return kFullScan;
        JsonNodeRecord* node = makeValue(start, end - start, escaped, array);
        if (!node) return errorCode_;
        if (!adopt(array, node, {})) return -3;
        // pos_ stays on the comma or bracket for the run loop to step past. After a comma the
        // array still expects a value.
        pos_ = after;
        return s_[after] == ']' ? closeTop() : 0;
    }

    int readArrayToken() {
        Entry& top = stack_.back();
        JsonNodeRecord* array = top.node;
        if (top.state == kClosed) {
            top.state = kExpectValue;
            // After a nested container has closed, a comma is consumed here; anything else is read
            // as the array's next element.
            if (at(pos_) == ',') return 0;
        }
        if (top.state != kExpectValue) return -6;
        // A fast path that returns kFullScan has not moved pos_ or queued anything, so the full
        // scan starts from the same unit.
        if (shortcuts_)
            if (int r = fastArrayToken(array); r != kFullScan) return r;
        std::size_t start = pos_, length = 0;
        char quote = 0;
        bool escaped = false, closes = false;
        // The full scan gathers one token up to an unquoted comma, an unquoted ']' or the end,
        // tracking any open quote. Blanks outside quotes are not counted, and before any content
        // they move start forward.
        while (pos_ < n_) {
            if (quote) {
                std::size_t plain = plainRun(pos_);
                length += plain;
                pos_ += plain;
                if (pos_ >= n_) break;
            }
            char c = s_[pos_];
            if (!quote && isBlank(c)) {
                ++pos_;
                if (length == 0) start = pos_;
            } else if (isQuote(c)) {
                if (!quote)
                    quote = c;
                else if (quote == c)
                    quote = 0;
                ++pos_, ++length;
            } else if (c == '\\') {
                std::size_t end = escapeEnd(pos_);
                length += end - pos_;
                pos_ = end;
                escaped = true;
            } else if (!quote && (c == '{' || c == '[')) {
                // A bracket may only start an element. After other content it fails with -6,
                // reported at the token's start.
                if (length == 0) return open(c == '{' ? kJsonObject : kJsonArray, std::string_view());
                pos_ = start;
                return -6;
            } else if (!quote && c == ']') {
                // A ']' with no token before it closes the array, so both [] and [1,] close here.
                if (length == 0) return closeTop();
                closes = true;
                break;
            } else if (!quote && c == ',') {
                break;
            } else {
                ++pos_, ++length;
            }
        }
        // A quote still open at the end fails with -7, reported at the token's start.
        if (quote) {
            pos_ = start;
            return -7;
        }
        // An empty token, such as one between two commas, adds no element.
        if (length == 0) return 0;
        const std::size_t end = pos_;
        JsonNodeRecord* node = makeValue(start, length, escaped, array);
        if (!node || !adopt(array, node, {})) {
            pos_ = start;
            return node ? -3 : errorCode_;
        }
        pos_ = end;
        return closes ? closeTop() : 0;
    }

    // The common member: a double-quoted key without escapes, a colon, and a
    // container, a double-quoted string or an unquoted token followed by
    // blanks and a comma or the closing brace.
    int fastObjectToken(Entry& top) {
        JsonNodeRecord* object = top.node;
        // Only double-quoted keys are taken. The key ends at the first '"' or '\\', and a
        // backslash hands the member to the full scan, so keys taken here never need unescaping.
        if (s_[pos_] != '"') return kFullScan;
        const std::size_t keyStart = pos_ + 1;
        const std::size_t keyEnd = quoteOrBackslash(keyStart);
        if (keyEnd >= n_ || s_[keyEnd] != '"') return kFullScan;
        const std::string_view key(s_ + keyStart, keyEnd - keyStart);
        std::size_t p = skipBlanks(keyEnd + 1);
        if (p >= n_ || s_[p] != ':') return kFullScan;
        const std::size_t start = skipBlanks(p + 1);
        if (start >= n_) return kFullScan;
        const char c = s_[start];
        if (c == '{' || c == '[') {
            // The entry must expect a value for open to accept the container; the key is passed
            // raw and marked as having no escapes.
            top.state = kExpectValue;
            pos_ = start;
            return open(c == '{' ? kJsonObject : kJsonArray, key, true, false);
        }
        bool escaped = false;
        const std::size_t end = simpleTokenEnd(start, escaped);
        const std::size_t after = skipBlanks(end);
        if (after >= n_ || (s_[after] != ',' && s_[after] != '}')) return kFullScan;
        // pos_ moves to the value's start first, so a makeValue failure is reported there.
        pos_ = start;
        JsonNodeRecord* node = makeValue(start, end - start, escaped, object);
        if (!node) return errorCode_;
        if (!adopt(object, node, key, false)) return -3;
        pos_ = after;
        return s_[after] == '}' ? closeTop() : 0;
    }

    int readObjectToken() {
        Entry* top = &stack_.back();
        JsonNodeRecord* object = top->node;
        // After a nested container has closed, a comma is consumed here; otherwise the unit starts
        // the next member.
        if (top->state == kClosed) {
            top->state = kExpectKey;
            if (at(pos_) == ',') return 0;
        }
        if (top->state != kExpectKey) return -4;
        if (shortcuts_)
            if (int r = fastObjectToken(*top); r != kFullScan) return r;
        // The full scan reads one member: key, colon and value, up to an unquoted comma, an
        // unquoted '}' or the end. The local state follows the member, while the entry's own state
        // is set only at the colon.
        std::size_t keyStart = pos_, keyLength = 0, valueStart = 0, valueLength = 0;
        char quote = 0;
        bool keyClosed = false, endedAtBrace = false, keyEscaped = false, valueEscaped = false;
        int state = kExpectKey;
        while (pos_ < n_) {
            if (quote) {
                std::size_t plain = plainRun(pos_);
                (state == kExpectKey ? keyLength : valueLength) += plain;
                pos_ += plain;
                if (pos_ >= n_) break;
            }
            char c = s_[pos_];
            if (!quote && isBlank(c)) {
                ++pos_;
                // Blanks before any content move the start of the key or value forward; later
                // blanks are not counted.
                if (state == kExpectKey && keyLength == 0) keyStart = pos_;
                if (state == kExpectValue && valueLength == 0) valueStart = pos_;
            } else if (quote && isQuote(c)) {
                ++pos_;
                // The matching quote ends the string. For a value it counts as part of the token;
                // for a key it only marks the key closed, so the key text leaves out both quotes.
                if (c == quote) {
                    quote = 0;
                    if (state == kExpectValue)
                        ++valueLength;
                    else
                        keyClosed = true;
                } else {
                    ++(state == kExpectKey ? keyLength : valueLength);
                }
            } else if (!quote && isQuote(c)) {
                quote = c;
                ++pos_;
                // An opening quote after key content fails with -4; otherwise the key text starts
                // after the quote. A value's opening quote is counted, which leaves valueStart on
                // it.
                if (state == kExpectKey) {
                    if (keyLength > 0) return -4;
                    keyStart = pos_;
                } else {
                    ++valueLength;
                }
            } else if (c == '\\') {
                std::size_t end = escapeEnd(pos_);
                (state == kExpectKey ? keyLength : valueLength) += end - pos_;
                (state == kExpectKey ? keyEscaped : valueEscaped) = true;
                pos_ = end;
            } else if (!quote && c == ':' && state == kExpectKey) {
                // A quoted key may be empty (""), which is valid JSON.
                if (keyLength == 0 && !keyClosed) return -4;
                ++pos_;
                valueStart = pos_;
                valueLength = 0;
                state = kExpectValue;
                // open checks the entry's state rather than the local one, so the entry must
                // expect a value from here on.
                stack_.back().state = kExpectValue;
            } else if (!quote && (c == '{' || c == '[')) {
                // A container value starts here with the raw key. Before a colon the key counts as
                // missing and open fails with -4, and after other value content the member fails
                // with -6 at the value's start.
                if (valueLength == 0)
                    return open(c == '{' ? kJsonObject : kJsonArray, std::string_view(s_ + keyStart, keyLength),
                                state == kExpectValue, keyEscaped);
                pos_ = valueStart;
                return -6;
            } else if (!quote && c == '}') {
                // A pending key, or an empty quoted key past its colon, means this brace ends a
                // member that is completed below. Otherwise the brace follows nothing or a comma,
                // and the object closes.
                if (keyLength > 0 || (keyClosed && state == kExpectValue)) {
                    endedAtBrace = true;
                    break;
                }
                return closeTop();
            } else if (!quote && c == ',') {
                break;
            } else {
                // After a closed quoted key only blanks and the colon may follow.
                if (state == kExpectKey && keyClosed) return -4;
                ++pos_;
                ++(state == kExpectKey ? keyLength : valueLength);
            }
        }
        const bool haveKey = keyLength > 0 || (keyClosed && state == kExpectValue);
        if (!haveKey && valueLength > 0) {
            pos_ = keyStart;
            return -4;
        }
        // {"a":} ends here: it has a key but no value, and fails with -6 at the value's start.
        if (haveKey && valueLength == 0) {
            pos_ = valueStart;
            return -6;
        }
        // The -7 position is the key or value whose quote is still open.
        if (quote) {
            pos_ = keyLength > 0 ? keyStart : valueStart;
            return -7;
        }
        // A member ended by a comma leaves the object expecting a key; one ended by '}' is closed
        // after it is queued.
        if (!endedAtBrace) stack_.back().state = kExpectKey;
        const std::size_t end = pos_;
        // The value token keeps its quotes. The key is passed raw and is unescaped in adopt when
        // keyEscaped is set.
        JsonNodeRecord* node = makeValue(valueStart, valueLength, valueEscaped, object);
        if (!node || !adopt(object, node, std::string_view(s_ + keyStart, keyLength), keyEscaped)) {
            pos_ = valueStart;
            return node ? -3 : errorCode_;
        }
        pos_ = end;
        return endedAtBrace ? closeTop() : 0;
    }

    // Converts a token into a new detached node; null with errorCode_ set.
    // escaped false: the scan saw no backslash in the token, so it needs no unescaping.
    JsonNodeRecord* makeValue(std::size_t start, std::size_t length, bool escaped, JsonNodeRecord* parent) {
        std::string_view t(s_ + start, length);
        JsonNodeRecord* node = nullptr;
        // A token that opens with a quote must end with the same kind, else -6.
        if (!t.empty() && isQuote(t[0])) {
            if (t.size() < 2 || t.back() != t[0]) {
                errorCode_ = -6;
                return nullptr;
            }
            std::string_view inner = t.substr(1, t.size() - 2);
            // Room for the inner text and a terminator right after the record; unescaping writes
            // into it directly.
            node = newRecord(kJsonString, parent, inner.size() + 1);
            if (!node) {
                errorCode_ = -3;
                return nullptr;
            }
            char* text = inlineText(node);
            std::size_t len = inner.size();
            // Strings in either quote kind are unescaped only when the scan met a backslash.
            // Values pass atTextStart false, so an escaped line feed at their start still gets a
            // '\r' before it.
            if (escaped)
                len = unescapeJsonText(inner.data(), inner.size(), text, options_ & kJsonDecodeUnicodeEscapes, false);
            else if (len)
                std::memcpy(text, inner.data(), len);
            text[len] = '\0';
            node->value.str = text;
            node->textLength = static_cast<std::uint32_t>(len);
            return node;
        }
        // Only these exact spellings are keywords; any other unquoted token has to be a number.
        if (t == "null") {
            node = newRecord(kJsonNull, parent);
        } else if (t == "true" || t == "false") {
            node = newRecord(kJsonBool, parent);
            if (node) {
                const bool b = t[0] == 't';
                node->value.b = b ? 1 : 0;
                // Booleans use the shared raw text for their value, and textLength gives its
                // length.
                node->raw = jsonBoolText(b);
                node->textLength = b ? 4 : 5;
            }
        } else {
            // The common case, a plain integer of up to 18 digits, in one pass.
            std::size_t k = !t.empty() && t[0] == '-' ? 1 : 0;
            std::int64_t plain = 0;
            std::size_t digits = 0;
            // At most 18 digits keeps plain below 10^18, so neither it nor its negation can
            // overflow int64. For "-42", k is 1, digits is 2, plain is 42 and the value is -42.
            while (k + digits < t.size() && digits < 18 && t[k + digits] >= '0' && t[k + digits] <= '9') {
                plain = plain * 10 + (t[k + digits] - '0');
                ++digits;
            }
            int type;
            // The fast read covered the whole token, so the token is an integer. Otherwise, as
            // with a 19th digit, a '+', a dot or an exponent, isJsonNumberText decides, and digits
            // is zeroed so the prefix parsers compute the value.
            if (digits > 0 && k + digits == t.size()) {
                type = kJsonInt64;
            } else {
                NumberKind kind = isJsonNumberText(t);
                if (kind == NumberKind::kInvalid) {
                    errorCode_ = -6;
                    return nullptr;
                }
                type = kind == NumberKind::kInt64 ? kJsonInt64 : kJsonDouble;
                digits = 0;
            }
            // The token is kept as raw text after the record, so the number is written back as
            // spelled: "1.50" keeps its trailing zero.
            node = newRecord(type, parent, t.size() + 1);
            if (node) {
                if (digits > 0)
                    node->value.i = k ? -plain : plain;
                else if (type == kJsonInt64)
                    node->value.i = jsontext::parseInt64Prefix(t);
                else
                    node->value.d = jsontext::parseDoublePrefix(t);
                node->raw = inlineText(node);
                std::memcpy(node->raw, t.data(), t.size());
                node->raw[t.size()] = '\0';
                node->textLength = static_cast<std::uint32_t>(t.size());
            }
        }
        // A null node at this point means a refused allocation.
        if (!node) errorCode_ = -3;
        return node;
    }

    bool shortcuts_;
    JsonNodeRecord* target_;
    JsonPool* pool_;
    JsonPoolBumpRun* run_;
    const char* s_;
    std::size_t n_;
    int options_;
    std::size_t pos_ = 0;
    std::vector<Entry> stack_;
    std::vector<JsonNodeRecord*> pending_;
    KeyTable keys_;
    std::vector<char> keyBuffer_;
    int errorCode_ = 0;
};

}  // namespace

std::size_t unescapeJsonText(const char* in, std::size_t len, char* out, bool decodeUnicode, bool atTextStart) {
    std::size_t o = 0;
    auto lastIsCr = [&] { return o > 0 && out[o - 1] == '\r'; };
    for (std::size_t i = 0; i < len;) {
        const char* slash = static_cast<const char*>(std::memchr(in + i, '\\', len - i));
        std::size_t plain = slash ? static_cast<std::size_t>(slash - in) - i : len - i;
        if (plain) {
            // The move is skipped when out and in are at the same place.
            if (out + o != in + i) std::memmove(out + o, in + i, plain);
            o += plain;
            i += plain;
        }
        if (!slash) break;
        if (i + 1 >= len) {  // a lone backslash at the end stays
            out[o++] = '\\';
            ++i;
            continue;
        }
        char e = in[i + 1];
        switch (e) {
        case '\\':
        case '/':
        case '"':
            out[o++] = e;
            i += 2;
            break;
        case 'b': out[o++] = '\b'; i += 2; break;
        case 't': out[o++] = '\t'; i += 2; break;
        case 'r': out[o++] = '\r'; i += 2; break;
        case 'f': out[o++] = '\f'; i += 2; break;
        case 'n':
            // \n is written as "\r\n" unless a '\r' was just written or, with atTextStart, nothing
            // has been written yet. Example: a\nb gives "a\r\nb", an escaped \r\n gives one '\r'
            // and one '\n', and a key starting with \n gives a bare '\n'.
            if (!(lastIsCr() || (atTextStart && o == 0))) out[o++] = '\r';
            out[o++] = '\n';
            i += 2;
            break;
        case 'u': {
            int d0 = -1, d1 = -1, d2 = -1, d3 = -1;
            if (decodeUnicode && i + 6 <= len) {
                d0 = hexValue(in[i + 2]), d1 = hexValue(in[i + 3]), d2 = hexValue(in[i + 4]), d3 = hexValue(in[i + 5]);
            }
            if (d0 < 0 || d1 < 0 || d2 < 0 || d3 < 0) {
                out[o++] = '\\';
                out[o++] = 'u';
                i += 2;
                break;
            }
            std::uint32_t unit = static_cast<std::uint32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
            i += 6;
            if (unit != 0) jsontext::appendUnit(out, o, unit);
            break;
        }
        default:
            out[o++] = '\\';
            out[o++] = e;
            i += 2;
            break;
        }
    }
    return o;
}

namespace {

// A null target gives -2 at position 0, before the pool is touched.
JsonParseResult parse(JsonNodeRecord* target, std::string_view text, int options, bool shortcuts) {
    if (!target) return {-2, 0};
    // Text from the first NUL byte on is ignored.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<const char*>(nul) - text.data());
    // The lock covers the whole parse because the parser allocates from the pool's bump run.
    JsonPoolLock lock(target->pool);
    Parser parser(target, text, options, shortcuts);
    JsonParseResult r = parser.run();
    if (r.code != 0) {
        // The scan counts bytes; callers count UTF-16 units.
        std::size_t bytes = static_cast<std::size_t>(r.position);
        // Error positions are byte offsets up to the text length plus one. Any part past the text,
        // one unit for an unclosed container, has no units to count and is added as it is.
        std::size_t beyond = bytes > text.size() ? bytes - text.size() : 0;
        r.position = jsontext::utf16Units(text, bytes) + static_cast<int>(beyond);
    }
    return r;
}

}  // namespace

// Uses the fast scans for common tokens; each one falls back to the full scan for anything else.
JsonParseResult parseJsonText(JsonNodeRecord* target, std::string_view text, int options) {
    return parse(target, text, options, true);
}

// The same parse using only the unit-by-unit scan, without the fast paths.
JsonParseResult parseJsonTextFullScan(JsonNodeRecord* target, std::string_view text, int options) {
    return parse(target, text, options, false);
}
