#pragma once
// Reordering an object's members or an array's elements in place, and
// folding one JSON value into another. Neither recurses on the call stack.

#include <functional>

#include "foundation/json_nodes.h"

// Negative when a goes before b, 0 when equal, positive when after.
using JsonRecordComparator = std::function<int(JsonNodeRecord* a, JsonNodeRecord* b)>;

// Median-of-three quicksort of items lo..hi (not stable).
void quickSortItems(JsonNodeRecord** items, const JsonRecordComparator& cmp, std::int32_t lo, std::int32_t hi);
// Key order: case-insensitive first, then lower case before upper case; with
// ignoreCase only the first.
int compareKeys(std::string_view a, std::string_view b, bool ignoreCase);
// Sorts an object's insertion order by key; false for anything but an object.
bool sortObjectByKey(JsonNodeRecord* node, bool descending, bool ignoreCase);
// Sorts an object's members or an array's elements; other nodes stay.
void sortNodeWith(JsonNodeRecord* node, const JsonRecordComparator& cmp);

// Objects merge member by member to any depth (members missing from the
// target are added only with addNewKeys); any other pair replaces the target
// by a copy of the source when the target is a member. The result is that of
// the last member merged; a false step ends the merge.
bool mergeJsonNodes(JsonNodeRecord* target, JsonNodeRecord* source, bool addNewKeys);
// Stores a copy of every member of the source object in the target (made an
// object), replacing members with the same key in place.
bool mergeObjectMembers(JsonNodeRecord* target, const JsonNodeRecord* source);
// Appends a copy of every element of the source array to the target (made an array).
bool appendArrayElements(JsonNodeRecord* target, const JsonNodeRecord* source);
// Stores a detached node under the key (replacing in place and releasing the
// old member's value); false when memory is refused.
bool storeMember(JsonNodeRecord* object, std::string_view key, JsonNodeRecord* node);
