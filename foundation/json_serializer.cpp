/*
 * Turns a node tree into JSON text. serializeNodeWtf8 walks the tree with an explicit stack of
 * frames, each holding a container and the index of its next child to write, and writes straight
 * into one string. begin either opens a container and pushes its frame or writes a scalar,
 * afterChild adds the separator once a child is done, and the loop closes a container when its
 * frame runs out of children. The UTF-16 and UTF-8 entry points serialize to WTF-8 first and then
 * convert the whole result.
 */
#include "foundation/json_serializer.h"

#include <cstring>
#include <vector>

#include "foundation/json_text.h"

namespace {

// With escape false the text is copied as it is; otherwise each run of characters between two
// special ones is appended in one piece, from start up to the special character.
void escapeJsonString(std::string& out, std::string_view s, bool escape) {
    if (!escape) {
        out.append(s);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* rep = nullptr;
        switch (s[i]) {
        case '\\': rep = "\\\\"; break;
        case '/': rep = "\\/"; break;
        case '"': rep = "\\\""; break;
        case '\b': rep = "\\b"; break;
        case '\t': rep = "\\t"; break;
        case '\n':
            // The parser reads \n as CR LF; a line feed that does not follow a
            // CR is written so that it reads back as itself.
            rep = i > 0 && s[i - 1] == '\r' ? "\\n" : "\\u000a";
            break;
        case '\r': rep = "\\r"; break;
        case '\f': rep = "\\f"; break;
        default: continue;
        }
        out.append(s, start, i - start);
        out.append(rep);
        start = i + 1;
    }
    out.append(s, start, s.size() - start);
}

void appendTabs(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

struct Frame {
    const JsonNodeRecord* node;
    std::int32_t next;  // index of the next child to write
};

}  // namespace

std::string serializeNodeWtf8(const JsonNodeRecord* node, bool pretty, bool escape, std::size_t bufferSize) {
    std::string out;
    if (!node) return out;
    // Half the given size is reserved up front, or 512 bytes when the size is zero.
    out.reserve(bufferSize > 0 ? bufferSize / 2 : 512);
    std::vector<Frame> stack;
    int depth = 0;
    auto writeScalar = [&](const JsonNodeRecord* n) {
        char buffer[32];
        switch (n->type) {
        case kJsonNull: out += "null"; break;
        case kJsonBool: out += n->value.b ? "true" : "false"; break;
        case kJsonDouble:
        case kJsonInt64: out += scalarText(n, buffer); break;
        case kJsonString:
            out += '"';
            escapeJsonString(out, nodeString(n), escape);
            out += '"';
            break;
        default: break;
        }
    };
    // After a member or element is written: the comma, and in pretty objects the line end.
    auto afterChild = [&](const Frame& parent) {
        bool more = parent.next < childCount(parent.node);
        if (more) out += ',';
        if (pretty && parent.node->type == kJsonObject) out += "\r\n";
    };
    // Opens a container (pushing its frame) or writes a scalar; true when opened.
    auto begin = [&](const JsonNodeRecord* n) {
        if (n->type == kJsonObject) {
            out += '{';
            if (pretty) out += "\r\n";
            ++depth;
            stack.push_back({n, 0});
            return true;
        }
        if (n->type == kJsonArray) {
            out += '[';
            ++depth;
            stack.push_back({n, 0});
            return true;
        }
        writeScalar(n);
        return false;
    };
    // A scalar root is written here and leaves the stack empty, so the loop never runs. Pretty
    // example: {"a":1,"b":[2,3]} comes out as { CR LF TAB "a":1, CR LF TAB "b":[2,3] CR LF }, with
    // the array kept on one line.
    begin(node);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const JsonNodeRecord* n = f.node;
        if (f.next >= childCount(n)) {
            --depth;
            if (n->type == kJsonObject) {
                // Depth was already lowered, so a nested object's closing brace is indented like
                // its key; the outermost brace gets no tab.
                if (pretty && depth > 0) appendTabs(out, depth);
                out += '}';
            } else {
                out += ']';
            }
            stack.pop_back();
            if (!stack.empty()) afterChild(stack.back());
            continue;
        }
        const JsonNodeRecord* child = childAt(n, f.next++);
        if (n->type == kJsonObject) {
            if (pretty && depth > 0) appendTabs(out, depth);
            out += '"';
            escapeJsonString(out, nodeKey(child), escape);
            out += "\":";
        }
        // The parent is addressed by index because begin may push onto the vector, which can
        // reallocate it and leave f dangling.
        std::size_t index = stack.size() - 1;
        if (!begin(child)) afterChild(stack[index]);
    }
    return out;
}

Bytes serializeNodeUtf16(const JsonNodeRecord* node, bool pretty, bool escape, std::size_t bufferSize) {
    if (!node) return {};
    return jsontext::wtf8ToUtf16(serializeNodeWtf8(node, pretty, escape, bufferSize));
}

std::string serializeNodeText(const JsonNodeRecord* node, bool pretty, bool escape, std::size_t bufferSize) {
    if (!node) return {};
    return jsontext::wtf8ToUtf8(serializeNodeWtf8(node, pretty, escape, bufferSize));
}
