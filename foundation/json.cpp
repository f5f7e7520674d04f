/*
 * Gives JsonNode, a handle on one JsonNodeRecord, path-addressed reads and edits, and
 * JsonDocument, the owner of a root record and its pool. Each operation comes in a narrow form
 * taking UTF-8 and a W form taking UTF-16 bytes, which w turns into WTF-8 before the narrow code
 * runs. Readers resolve paths with readAt and return a default (empty handle, 0, false, empty
 * text, -1) when nothing is found. Writers resolve with createAt, take the pool's lock, and build
 * or release records in that pool. Destroying the document's pool frees every record at once.
 */
#include "foundation/json.h"

#include <cmath>
#include <utility>

#include "foundation/json_parser.h"
#include "foundation/json_path.h"
#include "foundation/json_serializer.h"
#include "foundation/json_sort_merge.h"
#include "foundation/json_text.h"

namespace {

// WTF-8 keeps lone UTF-16 surrogates encodable, so W paths, keys and text carry them through
// unchanged.
std::string w(const Bytes& utf16) { return jsontext::utf16ToWtf8(utf16); }

// Stores a detached node's value in the target, releasing what it held.
bool takeValue(JsonNodeRecord* target, JsonNodeRecord* made) { return moveNodeValue(target, made); }

}  // namespace

// A handle with no node_ makes every reader get nullptr and fall back to its default.
JsonNodeRecord* JsonNode::readAt(std::string_view path) const { return node_ ? resolvePathRead(node_, path) : nullptr; }

// Writers resolve through resolvePathCreate rather than the read resolver; a null node_ still
// yields nullptr, which each writer checks.
JsonNodeRecord* JsonNode::createAt(std::string_view path) const {
    return node_ ? resolvePathCreate(node_, path) : nullptr;
}

// A non-positive bufferSize becomes 1024; a path that resolves to nothing hands nullptr to the
// serializer.
Bytes JsonNode::toJsonW(const Bytes& path, bool pretty, bool escape, int bufferSize) const {
    return serializeNodeUtf16(readAt(w(path)), pretty, escape, bufferSize > 0 ? bufferSize : 1024);
}

std::string JsonNode::toJson(std::string_view path, bool pretty, bool escape, int bufferSize) const {
    return serializeNodeText(readAt(path), pretty, escape, bufferSize > 0 ? bufferSize : 1024);
}

// Returns -1 when the path resolves to nothing, else the record's type field.
int JsonNode::typeOf(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    return n ? n->type : -1;
}
int JsonNode::typeOfW(const Bytes& path) const { return typeOf(w(path)); }

// A record with no parent, or no record at all, gives an empty handle.
JsonNode JsonNode::parentOf(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    return JsonNode(n ? n->parent : nullptr);
}
JsonNode JsonNode::parentOfW(const Bytes& path) const { return parentOf(w(path)); }

int JsonNode::count(std::string_view path) const { return childCount(readAt(path)); }
int JsonNode::countW(const Bytes& path) const { return count(w(path)); }

// Only objects lose members: the record is unlinked from the map and its parent cleared before its
// value is released. A key that is not present returns false with nothing changed.
bool JsonNode::removeMemberImpl(std::string_view path, std::string_view key) {
    JsonNodeRecord* t = createAt(path);
    if (!t || t->type != kJsonObject) return false;
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* removed = jsonMapRemove(t->value.object, key);
    if (!removed) return false;
    removed->parent = nullptr;
    releaseNodeValue(removed);
    return true;
}
bool JsonNode::removeMemberW(const Bytes& path, const Bytes& key) { return removeMemberImpl(w(path), w(key)); }
bool JsonNode::removeMember(std::string_view path, std::string_view key) { return removeMemberImpl(path, key); }

// The element is fetched before removal, since afterwards index names its successor; both the
// fetch and the removal must succeed before it is released.
bool JsonNode::removeElement(std::string_view path, int index) {
    JsonNodeRecord* t = createAt(path);
    if (!t || t->type != kJsonArray) return false;
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* element = jsonVectorGet(t->value.array, index);
    if (!element || !jsonVectorRemoveAt(t->value.array, index)) return false;
    element->parent = nullptr;
    releaseNodeValue(element);
    return true;
}
bool JsonNode::removeElementW(const Bytes& path, int index) { return removeElement(w(path), index); }

void JsonNode::clearValue(std::string_view path) { clearNodeValue(createAt(path)); }
void JsonNode::clearValueW(const Bytes& path) { clearValue(w(path)); }

// The new record lives in this handle's pool but is attached nowhere; an empty handle has no pool
// and yields an empty handle.
JsonNode JsonNode::newNode(int type) const { return JsonNode(node_ ? newNodeOfType(node_->pool, type) : nullptr); }

// Under the pool lock: allocate the member, make the target an object, then insert at position or
// at the end. The member already under key is looked up first and released only once the insert
// succeeds; a failed insert releases the new record instead.
JsonNode JsonNode::addMemberImpl(std::string_view path, std::string_view key, int type, std::optional<int> position) {
    JsonNodeRecord* t = createAt(path);
    if (!t) return JsonNode();
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* n = newNodeOfType(t->pool, type);
    if (!n || !convertToObject(t)) return JsonNode();
    JsonNodeRecord* old = jsonMapFind(t->value.object, key);
    if (jsonMapInsert(t->value.object, key, n, position) < 0) {
        releaseNodeValue(n);
        return JsonNode();
    }
    n->parent = t;
    if (old) releaseNodeValue(old);
    return JsonNode(n);
}
// Narrow keys pass through jsontext::validUtf8 first; W keys are already WTF-8 from w and skip it.
JsonNode JsonNode::addMember(std::string_view path, std::string_view key, int type) {
    return addMemberImpl(path, jsontext::validUtf8(key), type, std::nullopt);
}
JsonNode JsonNode::addMemberW(const Bytes& path, const Bytes& key, int type) {
    return addMemberImpl(w(path), w(key), type, std::nullopt);
}
JsonNode JsonNode::insertMemberW(const Bytes& path, int position, const Bytes& key, int type) {
    return addMemberImpl(w(path), w(key), type, position);
}
JsonNode JsonNode::insertMember(std::string_view path, int position, std::string_view key, int type) {
    return addMemberImpl(path, jsontext::validUtf8(key), type, position);
}

// The source is deep-copied into the target's pool, so a node from another document can be stored;
// if storeMember fails the copy is released.
bool JsonNode::setMemberCopyImpl(std::string_view path, std::string_view key, const JsonNode& source) {
    if (!source.node_) return false;
    JsonNodeRecord* t = createAt(path);
    if (!t) return false;
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* copy = deepCopyNode(source.node_, t->pool);
    if (!copy) return false;
    if (!storeMember(t, key, copy)) {
        releaseNodeValue(copy);
        return false;
    }
    return true;
}
bool JsonNode::setMemberCopy(std::string_view path, std::string_view key, const JsonNode& source) {
    return setMemberCopyImpl(path, jsontext::validUtf8(key), source);
}
bool JsonNode::setMemberCopyW(const Bytes& path, const Bytes& key, const JsonNode& source) {
    return setMemberCopyImpl(w(path), w(key), source);
}

// Resolves with readAt, not createAt; anything but an object gives an empty handle.
JsonNode JsonNode::getMember(std::string_view path, std::string_view key) const {
    JsonNodeRecord* n = readAt(path);
    if (!n || n->type != kJsonObject) return JsonNode();
    return JsonNode(jsonMapFind(n->value.object, key));
}
JsonNode JsonNode::getMemberW(const Bytes& path, const Bytes& key) const { return getMember(w(path), w(key)); }

// A record with no key yields empty bytes; otherwise its WTF-8 key is converted back to UTF-16.
Bytes JsonNode::keyNameW(const Bytes& path) const {
    JsonNodeRecord* n = readAt(w(path));
    if (!n || !n->key) return {};
    return jsontext::wtf8ToUtf16(nodeKey(n));
}
std::string JsonNode::keyName(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    return n ? jsontext::wtf8ToUtf8(nodeKey(n)) : std::string();
}

// With a position the new record goes there, otherwise it is pushed at the end; a negative result
// from either means the insert failed and the unattached record is released.
JsonNode JsonNode::insertElementImpl(std::string_view path, std::optional<int> position, int type) {
    JsonNodeRecord* t = createAt(path);
    if (!t) return JsonNode();
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* n = newNodeOfType(t->pool, type);
    if (!n || !convertToArray(t)) return JsonNode();
    int at = position ? jsonVectorInsertAt(t->value.array, *position, n) : jsonVectorPush(t->value.array, n);
    if (at < 0) {
        releaseNodeValue(n);
        return JsonNode();
    }
    n->parent = t;
    return JsonNode(n);
}
JsonNode JsonNode::appendElement(std::string_view path, int type) { return insertElementImpl(path, std::nullopt, type); }
JsonNode JsonNode::appendElementW(const Bytes& path, int type) { return insertElementImpl(w(path), std::nullopt, type); }
JsonNode JsonNode::insertElement(std::string_view path, int position, int type) {
    return insertElementImpl(path, position, type);
}
JsonNode JsonNode::insertElementW(const Bytes& path, int position, int type) {
    return insertElementImpl(w(path), position, type);
}

// Indexes the found record's children through childAt, the same accessor memberNames and children
// use.
JsonNode JsonNode::getChild(std::string_view path, int index) const { return JsonNode(childAt(readAt(path), index)); }
JsonNode JsonNode::getChildW(const Bytes& path, int index) const { return getChild(w(path), index); }

// index must lie in [0, kJsonMaxCreatedIndex). Inside the array the old element is swapped out and
// released; past its end the gap is filled with null records first. Example: with 2 elements and
// index 5, nulls are pushed at 2, 3 and 4, then the copy goes at 5.
bool JsonNode::setElementCopyImpl(std::string_view path, int index, const JsonNode& source) {
    if (!source.node_ || index < 0 || index >= kJsonMaxCreatedIndex) return false;
    JsonNodeRecord* t = createAt(path);
    if (!t) return false;
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* copy = deepCopyNode(source.node_, t->pool);
    if (!copy || !convertToArray(t)) return false;
    JsonVector* v = t->value.array;
    copy->parent = t;
    if (index < v->count) {
        JsonNodeRecord* old = v->items[index];
        v->items[index] = copy;
        old->parent = nullptr;
        releaseNodeValue(old);
        return true;
    }
    while (v->count < index) {
        JsonNodeRecord* filler = newNullNode(t->pool);
        if (!filler || jsonVectorPush(v, filler) < 0) {
            releaseNodeValue(copy);
            return false;
        }
        filler->parent = t;
    }
    if (jsonVectorPush(v, copy) < 0) {
        releaseNodeValue(copy);
        return false;
    }
    return true;
}
bool JsonNode::setElementCopy(std::string_view path, int index, const JsonNode& source) {
    return setElementCopyImpl(path, index, source);
}
bool JsonNode::setElementCopyW(const Bytes& path, int index, const JsonNode& source) {
    return setElementCopyImpl(w(path), index, source);
}

bool JsonNode::existsW(const Bytes& path) const { return exists(w(path)); }
// pathExists receives node_ even when it is null, unlike the readers, which check it first.
bool JsonNode::exists(std::string_view path) const { return pathExists(node_, path); }

JsonNode JsonNode::getOrCreate(std::string_view path) { return JsonNode(createAt(path)); }
JsonNode JsonNode::getOrCreateW(const Bytes& path) { return getOrCreate(w(path)); }

// Returns what the conversion reports for the resolved record, which is nullptr when the path
// resolves to nothing.
bool JsonNode::makeObject(std::string_view path) { return convertToObject(createAt(path)); }
bool JsonNode::makeObjectW(const Bytes& path) { return makeObject(w(path)); }
bool JsonNode::makeArray(std::string_view path) { return convertToArray(createAt(path)); }
bool JsonNode::makeArrayW(const Bytes& path) { return makeArray(w(path)); }

// make builds a detached record in the target's pool under its lock; takeValue moves that value
// into the target, so the record at path stays the same one, with only its value replaced.
template <typename Make>
bool JsonNode::setValue(std::string_view path, Make make) {
    JsonNodeRecord* t = createAt(path);
    if (!t) return false;
    JsonPoolLock lock(t->pool);
    return takeValue(t, make(t->pool));
}

bool JsonNode::setString(std::string_view path, std::string_view value) {
    std::string text = jsontext::validUtf8(value);
    return setValue(path, [&](JsonPool* p) { return newStringNode(p, text); });
}
bool JsonNode::setStringW(const Bytes& path, const Bytes& value) {
    std::string text = w(value);
    return setValue(w(path), [&](JsonPool* p) { return newStringNode(p, text); });
}
bool JsonNode::setNullW(const Bytes& path) { return setNull(w(path)); }
bool JsonNode::setNull(std::string_view path) { return setValue(path, [](JsonPool* p) { return newNullNode(p); }); }
bool JsonNode::setBoolW(const Bytes& path, bool value) { return setBool(w(path), value); }
bool JsonNode::setBool(std::string_view path, bool value) {
    return setValue(path, [&](JsonPool* p) { return newBoolNode(p, value); });
}
bool JsonNode::setDoubleW(const Bytes& path, double value) { return setDouble(w(path), value); }
bool JsonNode::setDouble(std::string_view path, double value) {
    return setValue(path, [&](JsonPool* p) { return newDoubleNode(p, value); });
}
bool JsonNode::setInt64W(const Bytes& path, std::int64_t value) { return setInt64(w(path), value); }
bool JsonNode::setInt64(std::string_view path, std::int64_t value) {
    return setValue(path, [&](JsonPool* p) { return newInt64Node(p, value); });
}
// Both 32-bit setters store a 64-bit record; reading it back goes through getInt32.
bool JsonNode::setInt32W(const Bytes& path, std::int32_t value) { return setInt64(w(path), value); }
bool JsonNode::setInt32(std::string_view path, std::int32_t value) { return setInt64(path, value); }

// Parses into the resolved record; a parse code of 0 is success, any other is failure.
bool JsonNode::parseIntoImpl(std::string_view path, std::string_view text, int options) {
    JsonNodeRecord* t = createAt(path);
    if (!t) return false;
    return parseJsonText(t, text, options).code == 0;
}
// Valid UTF-8 is parsed as given; otherwise sanitizeUtf8 makes a copy that is parsed instead.
bool JsonNode::parseInto(std::string_view path, std::string_view text, int options) {
    if (jsontext::isValidUtf8(text)) return parseIntoImpl(path, text, options);
    return parseIntoImpl(path, sanitizeUtf8(text), options);
}
// Fewer than 2 bytes is less than one UTF-16 unit: empty text or a single stray byte fails before
// any path is resolved.
bool JsonNode::parseIntoW(const Bytes& path, const Bytes& text, int options) {
    if (text.size() < 2) return false;
    return parseIntoImpl(w(path), w(text), options);
}

// Only numbers and booleans have raw text here; strings, null and containers give an empty string.
std::string JsonNode::rawText(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    if (!n || (n->type != kJsonDouble && n->type != kJsonInt64 && n->type != kJsonBool)) return {};
    return std::string(nodeRaw(n));
}
Bytes JsonNode::rawTextW(const Bytes& path) const {
    JsonNodeRecord* n = readAt(w(path));
    if (!n || !n->raw || (n->type != kJsonDouble && n->type != kJsonInt64 && n->type != kJsonBool)) return {};
    return jsontext::wtf8ToUtf16(nodeRaw(n));
}

namespace {

// The text of a scalar in WTF-8; false for null, containers and no node.
bool nodeText(const JsonNodeRecord* n, std::string& out) {
    if (!n) return false;
    // scalarText formats into this stack buffer, and out is assigned before the buffer goes out of
    // scope.
    char buffer[32];
    switch (n->type) {
    case kJsonDouble:
    case kJsonInt64:
    case kJsonBool: out = scalarText(n, buffer); return true;
    case kJsonString: out = nodeString(n); return true;
    default: return false;
    }
}

}  // namespace

// Numbers and booleans come out as text, strings as stored; the WTF-8 is turned into UTF-8 here
// and into UTF-16 in the W form.
std::string JsonNode::getText(std::string_view path) const {
    std::string text;
    if (!nodeText(readAt(path), text)) return {};
    return jsontext::wtf8ToUtf8(text);
}
Bytes JsonNode::getTextW(const Bytes& path) const {
    std::string text;
    if (!nodeText(readAt(w(path)), text)) return {};
    return jsontext::wtf8ToUtf16(text);
}

bool JsonNode::getBoolW(const Bytes& path) const { return getBool(w(path)); }
// A double counts as true only when its magnitude exceeds 1e-7, so 5e-8 reads false; strings, null
// and containers read false.
bool JsonNode::getBool(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    if (!n) return false;
    switch (n->type) {
    case kJsonDouble: return std::fabs(n->value.d) > 1e-7;
    case kJsonInt64: return static_cast<std::uint32_t>(n->value.i) != 0;
    case kJsonBool: return n->value.b != 0;
    default: return false;
    }
}

double JsonNode::getDoubleW(const Bytes& path) const { return getDouble(w(path)); }
// A string goes through jsontext::parseDoublePrefix; null and containers give 0.
double JsonNode::getDouble(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    if (!n) return 0;
    switch (n->type) {
    case kJsonDouble: return n->value.d;
    case kJsonInt64: return static_cast<double>(n->value.i);
    case kJsonBool: return n->value.b ? 1 : 0;
    case kJsonString: return jsontext::parseDoublePrefix(nodeString(n));
    default: return 0;
    }
}

std::int64_t JsonNode::getInt64W(const Bytes& path) const { return getInt64(w(path)); }
// Doubles go through saturateToInt64 instead of a plain cast, which is undefined for values
// outside the int64 range.
std::int64_t JsonNode::getInt64(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    if (!n) return 0;
    switch (n->type) {
    case kJsonDouble: return jsontext::saturateToInt64(n->value.d);
    case kJsonInt64: return n->value.i;
    case kJsonBool: return n->value.b ? 1 : 0;
    case kJsonString: return jsontext::parseInt64Prefix(nodeString(n));
    default: return 0;
    }
}

std::int32_t JsonNode::getInt32W(const Bytes& path) const { return getInt32(w(path)); }
// Both doubles and 64-bit integers go through saturateToInt32; booleans give 0 or 1.
std::int32_t JsonNode::getInt32(std::string_view path) const {
    JsonNodeRecord* n = readAt(path);
    if (!n) return 0;
    switch (n->type) {
    case kJsonDouble: return jsontext::saturateToInt32(n->value.d);
    case kJsonInt64: return jsontext::saturateToInt32(n->value.i);
    case kJsonBool: return n->value.b ? 1 : 0;
    case kJsonString: return jsontext::parseInt32Prefix(nodeString(n));
    default: return 0;
    }
}

// names is cleared only when the path finds an object; otherwise it is left as passed and 0 is
// returned.
int JsonNode::memberNamesW(const Bytes& path, std::vector<Bytes>& names) const {
    JsonNodeRecord* n = readAt(w(path));
    if (!n || n->type != kJsonObject) return 0;
    names.clear();
    for (std::int32_t i = 0; i < childCount(n); ++i) names.push_back(jsontext::wtf8ToUtf16(nodeKey(childAt(n, i))));
    return static_cast<int>(names.size());
}
int JsonNode::memberNames(std::string_view path, std::vector<std::string>& names) const {
    JsonNodeRecord* n = readAt(path);
    if (!n || n->type != kJsonObject) return 0;
    names.clear();
    for (std::int32_t i = 0; i < childCount(n); ++i) names.push_back(jsontext::wtf8ToUtf8(nodeKey(childAt(n, i))));
    return static_cast<int>(names.size());
}

int JsonNode::childrenW(const Bytes& path, std::vector<JsonNode>& out) const { return children(w(path), out); }
// out is cleared and refilled only when the record has children, so a missing path or an empty
// container leaves it untouched; the count is returned either way.
int JsonNode::children(std::string_view path, std::vector<JsonNode>& out) const {
    JsonNodeRecord* n = readAt(path);
    std::int32_t c = childCount(n);
    if (c > 0) {
        out.clear();
        for (std::int32_t i = 0; i < c; ++i) out.emplace_back(childAt(n, i));
    }
    return c;
}

JsonNode JsonNode::deepCopyW(const Bytes& path) { return deepCopy(w(path)); }
// The copy lives in the same pool as its source; nothing here attaches it to the tree.
JsonNode JsonNode::deepCopy(std::string_view path) {
    JsonNodeRecord* t = createAt(path);
    return JsonNode(t ? deepCopyNode(t, t->pool) : nullptr);
}

bool JsonNode::sortByKeyW(const Bytes& path, bool descending, bool ignoreCase) {
    return sortByKey(w(path), descending, ignoreCase);
}
bool JsonNode::sortByKey(std::string_view path, bool descending, bool ignoreCase) {
    return sortObjectByKey(readAt(path), descending, ignoreCase);
}

// An empty comparator leaves the order alone; otherwise each pair of records is wrapped in handles
// for it.
void JsonNode::sortWithImpl(std::string_view path, const Comparator& comparator) {
    if (!comparator) return;
    sortNodeWith(readAt(path), [&](JsonNodeRecord* a, JsonNodeRecord* b) { return comparator(JsonNode(a), JsonNode(b)); });
}
void JsonNode::sortWithW(const Bytes& path, const Comparator& comparator) { sortWithImpl(w(path), comparator); }
void JsonNode::sortWith(std::string_view path, const Comparator& comparator) { sortWithImpl(path, comparator); }

// The text is parsed into a temporary object record in the target's pool and merged into the
// target; that record is released whether the parse or the merge fails or succeeds.
bool JsonNode::mergeTextImpl(std::string_view path, std::string_view text, int options, bool addNewKeys) {
    JsonNodeRecord* t = createAt(path);
    if (!t) return false;
    JsonPoolLock lock(t->pool);
    JsonNodeRecord* parsed = newObjectNode(t->pool);
    if (!parsed) return false;
    if (parseJsonText(parsed, text, options).code != 0) {
        releaseNodeValue(parsed);
        return false;
    }
    bool ok = mergeJsonNodes(t, parsed, addNewKeys);
    releaseNodeValue(parsed);
    return ok;
}
bool JsonNode::mergeTextW(const Bytes& path, const Bytes& text, int options, bool addNewKeys) {
    // Same two-byte minimum as parseIntoW.
    if (text.size() < 2) return false;
    return mergeTextImpl(w(path), w(text), options, addNewKeys);
}
bool JsonNode::mergeText(std::string_view path, std::string_view text, int options, bool addNewKeys) {
    return mergeTextImpl(path, jsontext::validUtf8(text), options, addNewKeys);
}

// Only an object source is merged; anything else fails before the path is resolved.
bool JsonNode::mergeObject(std::string_view path, const JsonNode& source) {
    if (!source.node_ || source.node_->type != kJsonObject) return false;
    return mergeObjectMembers(createAt(path), source.node_);
}

// Only an array source is appended; anything else fails before the path is resolved.
bool JsonNode::appendArray(std::string_view path, const JsonNode& source) {
    if (!source.node_ || source.node_->type != kJsonArray) return false;
    return appendArrayElements(createAt(path), source.node_);
}

// --- JsonDocument ---

JsonDocument::~JsonDocument() { free(); }

// Swapping moves the root over, so other no longer owns it.
JsonDocument::JsonDocument(JsonDocument&& other) noexcept { std::swap(node_, other.node_); }

// Self-move is skipped so the document does not free its own root; after free() the swap hands
// other this document's emptied node_.
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        free();
        std::swap(node_, other.node_);
    }
    return *this;
}

void JsonDocument::free() {
    if (!node_) return;
    // The pool holds every byte of the document: destroying it is the release.
    jsonPoolDestroy(node_->pool);
    // Cleared so that a second free(), or the destructor after it, does nothing.
    node_ = nullptr;
}

// The new pool and root are built before free(), so on failure the document still holds its old
// root; the new root is an empty object.
bool JsonDocument::makeRoot() {
    JsonPool* pool = jsonPoolCreate(0);
    if (!pool) return false;
    JsonNodeRecord* root = newObjectNode(pool);
    if (!root) {
        jsonPoolDestroy(pool);
        return false;
    }
    free();
    node_ = root;
    return true;
}

// position is zeroed first, and code -3 means no root could be made. Empty text leaves that empty
// object root with code 0; anything else is parsed into it.
bool JsonDocument::create(std::string_view text, int options, int* code, int* position) {
    if (position) *position = 0;
    if (!makeRoot()) {
        if (code) *code = -3;
        return false;
    }
    if (text.empty()) {
        if (code) *code = 0;
        return true;
    }
    return parse(text, options, code, position);
}

bool JsonDocument::createW(const Bytes& text, int options, int* code, int* position) {
    if (position) *position = 0;
    if (!makeRoot()) {
        if (code) *code = -3;
        return false;
    }
    if (text.empty()) {
        if (code) *code = 0;
        return true;
    }
    return parseW(text, options, code, position);
}

// Parses into the current root, making one if there is none (code -2 when that fails); code and
// position are copied from parseJsonText's result.
bool JsonDocument::parseWtf8(std::string_view text, int options, int* code, int* position) {
    if (!node_ && !makeRoot()) {
        if (code) *code = -2;
        if (position) *position = 0;
        return false;
    }
    JsonParseResult r = parseJsonText(node_, text, options);
    if (code) *code = r.code;
    if (position) *position = r.position;
    return r.code == 0;
}

// Same UTF-8 check as parseInto.
bool JsonDocument::parse(std::string_view text, int options, int* code, int* position) {
    if (jsontext::isValidUtf8(text)) return parseWtf8(text, options, code, position);
    return parseWtf8(sanitizeUtf8(text), options, code, position);
}

// Under 2 bytes fails with code -2 and position 0, the same code as a missing root in parseWtf8.
bool JsonDocument::parseW(const Bytes& text, int options, int* code, int* position) {
    if (text.size() < 2) {
        if (code) *code = -2;
        if (position) *position = 0;
        return false;
    }
    return parseWtf8(w(text), options, code, position);
}
