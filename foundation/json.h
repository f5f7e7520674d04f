#pragma once
// JsonNode and JsonDocument: the face of the JSON library.
//
// A JsonDocument owns one document (its pool and root); a JsonNode is a light
// view of one node of some document, valid while that document lives and the
// node has not been removed. Every method takes a path relative to the node
// it is called on (empty = the node itself), such as "result.songs[0].id".
// Text forms take and return program text (UTF-8); the W forms take and
// return UTF-16LE bytes with a terminator. Nothing throws: failures show as
// false, a view holding none, 0, -1 or an empty text.
//
//   JsonDocument doc;
//   if (doc.parse(reply)) {
//       for (int i = 0; i < doc.count("result.songs"); ++i)
//           use(doc.getText("result.songs[" + std::to_string(i) + "].id"));
//   }

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_nodes.h"
#include "foundation/text.h"

class JsonNode {
public:
    JsonNode() = default;
    explicit JsonNode(JsonNodeRecord* node) : node_(node) {}

    bool hasNode() const { return node_ != nullptr; }
    JsonNodeRecord* getHandle() const { return node_; }
    void setHandle(JsonNodeRecord* node) { node_ = node; }

    Bytes toJsonW(const Bytes& path = {}, bool pretty = false, bool escape = true, int bufferSize = 1024) const;
    std::string toJson(std::string_view path = {}, bool pretty = false, bool escape = true, int bufferSize = 1024) const;
    // The JsonValueType code, -1 when the path does not resolve.
    int typeOf(std::string_view path = {}) const;
    int typeOfW(const Bytes& path) const;
    JsonNode parentOf(std::string_view path = {}) const;
    JsonNode parentOfW(const Bytes& path) const;
    // Members of an object, elements of an array, else 0.
    int count(std::string_view path = {}) const;
    int countW(const Bytes& path) const;
    bool removeMemberW(const Bytes& path, const Bytes& key);
    bool removeMember(std::string_view path, std::string_view key);
    bool removeElement(std::string_view path, int index);
    bool removeElementW(const Bytes& path, int index);
    void clearValue(std::string_view path = {});
    void clearValueW(const Bytes& path);
    // A new detached node of a type code 0..6 in this node's document.
    JsonNode newNode(int type) const;
    JsonNode addMember(std::string_view path, std::string_view key, int type = kJsonNull);
    JsonNode addMemberW(const Bytes& path, const Bytes& key, int type = kJsonNull);
    JsonNode insertMemberW(const Bytes& path, int position, const Bytes& key, int type = kJsonNull);
    JsonNode insertMember(std::string_view path, int position, std::string_view key, int type = kJsonNull);
    bool setMemberCopy(std::string_view path, std::string_view key, const JsonNode& source);
    bool setMemberCopyW(const Bytes& path, const Bytes& key, const JsonNode& source);
    JsonNode getMember(std::string_view path, std::string_view key) const;
    JsonNode getMemberW(const Bytes& path, const Bytes& key) const;
    Bytes keyNameW(const Bytes& path = {}) const;
    std::string keyName(std::string_view path = {}) const;
    JsonNode appendElement(std::string_view path = {}, int type = kJsonNull);
    JsonNode appendElementW(const Bytes& path, int type = kJsonNull);
    JsonNode insertElement(std::string_view path, int position, int type = kJsonNull);
    JsonNode insertElementW(const Bytes& path, int position, int type = kJsonNull);
    JsonNode getChild(std::string_view path, int index) const;
    JsonNode getChildW(const Bytes& path, int index) const;
    bool setElementCopy(std::string_view path, int index, const JsonNode& source);
    bool setElementCopyW(const Bytes& path, int index, const JsonNode& source);
    // False for the empty path.
    bool existsW(const Bytes& path) const;
    bool exists(std::string_view path) const;
    JsonNode getOrCreate(std::string_view path);
    JsonNode getOrCreateW(const Bytes& path);
    bool makeObject(std::string_view path = {});
    bool makeObjectW(const Bytes& path);
    bool makeArray(std::string_view path = {});
    bool makeArrayW(const Bytes& path);
    bool setString(std::string_view path, std::string_view value);
    bool setStringW(const Bytes& path, const Bytes& value);
    bool setNullW(const Bytes& path);
    bool setNull(std::string_view path);
    bool setBoolW(const Bytes& path, bool value);
    bool setBool(std::string_view path, bool value);
    bool setDoubleW(const Bytes& path, double value);
    bool setDouble(std::string_view path, double value);
    bool setInt64W(const Bytes& path, std::int64_t value);
    bool setInt64(std::string_view path, std::int64_t value);
    bool setInt32W(const Bytes& path, std::int32_t value);
    bool setInt32(std::string_view path, std::int32_t value);
    bool parseInto(std::string_view path, std::string_view text, int options = 1);
    bool parseIntoW(const Bytes& path, const Bytes& text, int options = 1);
    // The raw text of a number or boolean; empty for everything else.
    std::string rawText(std::string_view path = {}) const;
    Bytes rawTextW(const Bytes& path) const;
    // Numbers and booleans: their text; strings: the string; else "".
    std::string getText(std::string_view path = {}) const;
    Bytes getTextW(const Bytes& path) const;
    bool getBoolW(const Bytes& path) const;
    bool getBool(std::string_view path = {}) const;
    double getDoubleW(const Bytes& path) const;
    double getDouble(std::string_view path = {}) const;
    // Integer getters saturate at their type's limits instead of wrapping.
    std::int64_t getInt64W(const Bytes& path) const;
    std::int64_t getInt64(std::string_view path = {}) const;
    std::int32_t getInt32W(const Bytes& path) const;
    std::int32_t getInt32(std::string_view path = {}) const;
    // The list is replaced by the keys when the node is an object.
    int memberNamesW(const Bytes& path, std::vector<Bytes>& names) const;
    int memberNames(std::string_view path, std::vector<std::string>& names) const;
    // The list is replaced by views of the children when there is at least one.
    int childrenW(const Bytes& path, std::vector<JsonNode>& children) const;
    int children(std::string_view path, std::vector<JsonNode>& children) const;
    JsonNode deepCopyW(const Bytes& path);
    JsonNode deepCopy(std::string_view path = {});
    bool sortByKeyW(const Bytes& path, bool descending = false, bool ignoreCase = false);
    bool sortByKey(std::string_view path = {}, bool descending = false, bool ignoreCase = false);
    using Comparator = std::function<int(const JsonNode& a, const JsonNode& b)>;
    void sortWithW(const Bytes& path, const Comparator& comparator);
    void sortWith(std::string_view path, const Comparator& comparator);
    bool mergeTextW(const Bytes& path, const Bytes& text, int options = 1, bool addNewKeys = false);
    bool mergeText(std::string_view path, std::string_view text, int options = 1, bool addNewKeys = false);
    bool mergeObject(std::string_view path, const JsonNode& source);
    bool appendArray(std::string_view path, const JsonNode& source);

protected:
    JsonNodeRecord* node_ = nullptr;

private:
    // The implementations work on WTF-8 paths and texts.
    JsonNodeRecord* readAt(std::string_view path) const;
    JsonNodeRecord* createAt(std::string_view path) const;
    bool removeMemberImpl(std::string_view path, std::string_view key);
    JsonNode addMemberImpl(std::string_view path, std::string_view key, int type, std::optional<int> position);
    bool setMemberCopyImpl(std::string_view path, std::string_view key, const JsonNode& source);
    JsonNode insertElementImpl(std::string_view path, std::optional<int> position, int type);
    bool setElementCopyImpl(std::string_view path, int index, const JsonNode& source);
    template <typename Make>
    bool setValue(std::string_view path, Make make);
    bool parseIntoImpl(std::string_view path, std::string_view text, int options);
    bool mergeTextImpl(std::string_view path, std::string_view text, int options, bool addNewKeys);
    void sortWithImpl(std::string_view path, const Comparator& comparator);
};

class JsonDocument : public JsonNode {
public:
    JsonDocument() = default;
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;

    // A fresh pool and empty root object (the previous document released),
    // then the text parsed into it when one is given.
    bool create(std::string_view text = {}, int options = 1, int* code = nullptr, int* position = nullptr);
    bool createW(const Bytes& text = {}, int options = 1, int* code = nullptr, int* position = nullptr);
    void free();
    // Parses into the root (made on first use). The code is that of the
    // parser (0 parsed, -2..-7); the position counts UTF-16 units.
    bool parseW(const Bytes& text, int options = 1, int* code = nullptr, int* position = nullptr);
    bool parse(std::string_view text, int options = 1, int* code = nullptr, int* position = nullptr);

private:
    bool makeRoot();
    bool parseWtf8(std::string_view text, int options, int* code, int* position);
};
