/*
 * Reorders and combines JSON node trees in place. quickSortItems is an explicit-stack quicksort
 * over an array of node pointers, used by sortObjectByKey through compareKeys and by sortNodeWith
 * with any comparator; an object is sorted through its insertion-order vector. The merges put
 * members into an object only through storeMember, copy source nodes into the target's pool with
 * deepCopyNode while holding that pool's JsonPoolLock, and release a copy that could not be
 * stored.
 */
#include "foundation/json_sort_merge.h"

#include <string>
#include <utility>
#include <vector>

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void quickSortItems(JsonNodeRecord** items, const JsonRecordComparator& cmp, std::int32_t lo, std::int32_t hi) {
    // Sorting the smaller side first and looping on the larger keeps the
    // stack shallow; the order of work does not change the result.
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges{{lo, hi}};
    while (!ranges.empty()) {
        auto [l, h] = ranges.back();
        ranges.pop_back();
        // An empty object or array arrives as lo 0 and hi -1 and is skipped here, as is every
        // one-item range.
        if (l >= h) continue;
        std::int32_t mid = l + (h - l) / 2;
        // After these three swaps items[h] holds the largest of the first, middle and last items
        // and items[l] their median, which becomes the pivot; its slot is the hole the partition
        // fills alternately from both ends.
        if (cmp(items[l], items[h]) > 0) std::swap(items[l], items[h]);
        if (cmp(items[mid], items[h]) > 0) std::swap(items[mid], items[h]);
        if (cmp(items[mid], items[l]) > 0) std::swap(items[mid], items[l]);
        JsonNodeRecord* pivot = items[l];
        std::int32_t i = l, j = h;
        while (i < j) {
            while (i < j && cmp(items[j], pivot) >= 0) --j;
            if (i < j) items[i++] = items[j];
            while (i < j && cmp(items[i], pivot) <= 0) ++i;
            if (i < j) items[j--] = items[i];
        }
        // The loop ends with i == j, the pivot's final place; items equal to the pivot may have
        // landed on either side of it.
        items[i] = pivot;
        if (i - l < h - i) {
            ranges.emplace_back(i + 1, h);
            ranges.emplace_back(l, i - 1);
        } else {
            ranges.emplace_back(l, i - 1);
            ranges.emplace_back(i + 1, h);
        }
    }
}

// ASCII letters are folded for the first pass; other bytes compare by unsigned value. A key that
// is a prefix of the other goes first ("ab" before "abc"). Without ignoreCase, keys equal when
// folded are split at their first differing byte, the lower-case one first: "ab" before "AB", "aB"
// before "Ab".
int compareKeys(std::string_view a, std::string_view b, bool ignoreCase) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(lowerAscii(a[i])), y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (ignoreCase) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            bool aLower = a[i] >= 'a' && a[i] <= 'z';
            return aLower ? -1 : 1;
        }
    }
    return 0;
}

namespace {

int compareKeysAscending(const JsonNodeRecord* a, const JsonNodeRecord* b, bool ignoreCase) {
    return compareKeys(nodeKey(a), nodeKey(b), ignoreCase);
}

int compareKeysDescending(const JsonNodeRecord* a, const JsonNodeRecord* b, bool ignoreCase) {
    return compareKeys(nodeKey(b), nodeKey(a), ignoreCase);
}

}  // namespace

// Descending swaps the arguments, so the lower-case-first tie-break is reversed too.
bool sortObjectByKey(JsonNodeRecord* node, bool descending, bool ignoreCase) {
    if (!node || node->type != kJsonObject || !node->value.object) return false;
    JsonVector& order = node->value.object->order;
    quickSortItems(
        order.items,
        [&](JsonNodeRecord* a, JsonNodeRecord* b) {
            return descending ? compareKeysDescending(a, b, ignoreCase) : compareKeysAscending(a, b, ignoreCase);
        },
        0, order.count - 1);
    return true;
}

void sortNodeWith(JsonNodeRecord* node, const JsonRecordComparator& cmp) {
    if (!node || !cmp) return;
    if (node->type == kJsonObject && node->value.object)
        quickSortItems(node->value.object->order.items, cmp, 0, node->value.object->order.count - 1);
    else if (node->type == kJsonArray && node->value.array)
        quickSortItems(node->value.array->items, cmp, 0, node->value.array->count - 1);
}

bool storeMember(JsonNodeRecord* object, std::string_view key, JsonNodeRecord* node) {
    if (!object || !node || !convertToObject(object)) return false;
    JsonMap* map = object->value.object;
    // The old member is looked up before the insert and its value released only after the insert
    // succeeds, so a failed insert returns false with the old member untouched.
    JsonNodeRecord* old = jsonMapFind(map, key);
    std::string keyCopy(key);  // the key may live in the node being replaced
    if (jsonMapInsert(map, keyCopy, node) < 0) return false;
    node->parent = object;
    if (old) releaseNodeValue(old);
    return true;
}

namespace {

// Replaces a member by a copy of the source under the member's own key.
bool replaceMember(JsonNodeRecord* target, const JsonNodeRecord* source) {
    JsonNodeRecord* copy = deepCopyNode(source, target->pool);
    if (!copy) return false;
    // Copied because the target, which holds this key, is the very member being replaced.
    std::string key(nodeKey(target));
    if (!storeMember(target->parent, key, copy)) {
        releaseNodeValue(copy);
        return false;
    }
    return true;
}

}  // namespace

// Example with addNewKeys false: target {"a":{"x":1},"b":2} and source {"a":{"x":5,"y":6},"c":3}
// push a frame for a, replace x by 5, skip y and c, and return true with the target
// {"a":{"x":5},"b":2}.
bool mergeJsonNodes(JsonNodeRecord* target, JsonNodeRecord* source, bool addNewKeys) {
    if (!target || !source) return false;
    JsonPoolLock lock(target->pool);
    if (target->type != kJsonObject || source->type != kJsonObject) {
        if (target->key && target->parent && target->parent->type == kJsonObject) return replaceMember(target, source);
        return false;
    }
    struct Frame {
        JsonNodeRecord* target;
        const JsonNodeRecord* source;
        std::int32_t next;
        bool result;
    };
    // Each frame pairs a target object with the source object merged into it; result turns true
    // once any member of that frame is replaced or added, or merged by a child frame that ended
    // true.
    std::vector<Frame> stack{{target, source, 0, false}};
    bool finished = false;  // the result of the frame just completed
    bool haveFinished = false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        // A child frame that changed nothing ends the whole merge with false, even when earlier
        // members were already changed.
        if (haveFinished) {
            haveFinished = false;
            if (!finished) return false;
            f.result = true;
        }
        if (f.next >= childCount(f.source)) {
            finished = f.result;
            haveFinished = true;
            stack.pop_back();
            continue;
        }
        const JsonNodeRecord* member = childAt(f.source, f.next++);
        std::string key(nodeKey(member));
        JsonNodeRecord* existing = jsonMapFind(f.target->value.object, key);
        if (existing) {
            if (existing->type == kJsonObject && member->type == kJsonObject) {
                stack.push_back({existing, member, 0, false});
                continue;
            }
            if (!replaceMember(existing, member)) return false;
            f.result = true;
        } else if (addNewKeys) {
            JsonNodeRecord* copy = deepCopyNode(member, f.target->pool);
            if (!copy) return false;
            if (!storeMember(f.target, key, copy)) {
                releaseNodeValue(copy);
                return false;
            }
            f.result = true;
        }
    }
    // The outermost frame's result: true when at least one of its members changed, false when none
    // did, as with an empty source object.
    return finished;
}

bool mergeObjectMembers(JsonNodeRecord* target, const JsonNodeRecord* source) {
    if (!target || !source || source->type != kJsonObject) return false;
    JsonPoolLock lock(target->pool);
    if (!convertToObject(target)) return false;
    std::int32_t count = childCount(source);
    std::vector<const JsonNodeRecord*> members;
    // The source's members are gathered before any store, so the loop does not read the source's
    // child list while the target changes.
    for (std::int32_t i = 0; i < count; ++i) members.push_back(childAt(source, i));
    for (const JsonNodeRecord* member : members) {
        JsonNodeRecord* copy = deepCopyNode(member, target->pool);
        if (!copy) return false;
        if (!storeMember(target, nodeKey(member), copy)) {
            releaseNodeValue(copy);
            return false;
        }
    }
    return true;
}

bool appendArrayElements(JsonNodeRecord* target, const JsonNodeRecord* source) {
    if (!target || !source || source->type != kJsonArray) return false;
    JsonPoolLock lock(target->pool);
    if (!convertToArray(target)) return false;
    std::int32_t count = childCount(source);  // read first: the source may be the target
    for (std::int32_t i = 0; i < count; ++i) {
        JsonNodeRecord* copy = deepCopyNode(childAt(source, i), target->pool);
        if (!copy) return false;
        copy->parent = target;
        // Elements already appended stay when a later push fails; appending [1,2] to itself gives
        // [1,2,1,2].
        if (jsonVectorPush(target->value.array, copy) < 0) {
            releaseNodeValue(copy);
            return false;
        }
    }
    return true;
}
