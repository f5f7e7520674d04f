#include "foundation/json_parser.h"

#include <cstring>
#include <vector>

#include "foundation/json_text.h"

namespace {

enum State { kExpectKey = 1, kExpectValue = 2, kClosed = 3 };

struct Entry {
    JsonNodeRecord* node;
    int state;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(char c) { return c == '"' || c == '\''; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class NumberKind { kInvalid, kInt64, kDouble };

NumberKind classifyNumber(std::string_view t) {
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

class Parser {
public:
    Parser(JsonNodeRecord* target, std::string_view text, int options)
        : target_(target), s_(text.data()), n_(text.size()), options_(options) {}

    JsonParseResult run() {
        stack_.reserve(1024);
        clearNodeValue(target_);
        for (pos_ = 0; pos_ <= n_; ++pos_) {
            char c = at(pos_);
            if (isBlank(c) || c == '\0') continue;
            int r;
            if (c == '{')
                r = open(kJsonObject, std::string_view());
            else if (c == '[')
                r = open(kJsonArray, std::string_view());
            else
                r = readToken();
            if (r != 0) {
                clearNodeValue(target_);
                return {r, static_cast<int>(pos_)};
            }
        }
        if (!stack_.empty()) {
            clearNodeValue(target_);
            return {-5, static_cast<int>(n_ + 1)};
        }
        return {0, 0};
    }

private:
    char at(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

    // Inside quotes every unit but a quote or a backslash is simply counted:
    // the length of such a run from p.
    std::size_t plainRun(std::size_t p) const {
        std::size_t q = p;
        while (q < n_) {
            char c = s_[q];
            if (c == '"' || c == '\'' || c == '\\') break;
            ++q;
        }
        return q - p;
    }

    // Moves past a backslash escape: two units, or six for \u; never past the end.
    std::size_t escapeEnd(std::size_t p) const {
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

    // Opens a container at pos_: the whole document, an element, or a member
    // under `key` (raw key text, still escaped).
    // keyEscaped false: the scan saw no backslash in the key.
    int open(int type, std::string_view key, bool haveKey = false, bool keyEscaped = true) {
        if (stack_.empty()) {
            bool ok = type == kJsonObject ? convertToObject(target_) : convertToArray(target_);
            if (!ok) return -3;
            stack_.push_back({target_, type == kJsonObject ? kExpectKey : kExpectValue});
            return 0;
        }
        Entry& top = stack_.back();
        if (top.state != kExpectValue) return -4;
        JsonNodeRecord* parent = top.node;
        if (parent->type == kJsonObject && !haveKey) return -4;
        JsonNodeRecord* node = type == kJsonObject ? newObjectNode(pool()) : newArrayNode(pool());
        if (!node) return -3;
        if (!attach(parent, node, key, keyEscaped)) {
            releaseNodeValue(node);
            return -3;
        }
        stack_.push_back({node, type == kJsonObject ? kExpectKey : kExpectValue});
        return 0;
    }

    JsonPool* pool() const { return target_->pool; }

    bool attach(JsonNodeRecord* parent, JsonNodeRecord* node, std::string_view rawKey, bool keyEscaped = true) {
        node->parent = parent;
        if (parent->type == kJsonArray) return jsonVectorPush(parent->value.array, node) >= 0;
        std::string_view key = rawKey;
        if (keyEscaped && std::memchr(rawKey.data(), '\\', rawKey.size())) {
            keyBuffer_.resize(rawKey.size());
            std::size_t len = unescapeJsonText(rawKey.data(), rawKey.size(), keyBuffer_.data(),
                                               options_ & kJsonDecodeUnicodeEscapes, true);
            key = std::string_view(keyBuffer_.data(), len);
        }
        JsonNodeRecord* old = nullptr;
        if (jsonMapInsert(parent->value.object, key, node, std::nullopt, &old) < 0) return false;
        if (old) releaseNodeValue(old);
        return true;
    }

    int readToken() {
        if (stack_.empty()) return readTopLevel();
        Entry& top = stack_.back();
        if (top.node->type == kJsonArray) return readArrayToken();
        return readObjectToken();
    }

    int readTopLevel() {
        // The whole text is the token. It is read once: reading it again at
        // every later unit would give the same result in quadratic time.
        pos_ = n_;
        if (options_ & kJsonIgnoreTopLevelScalar) return 0;
        JsonNodeRecord* node = makeValue(0, n_, true);
        if (!node) {
            pos_ = 0;
            return errorCode_;
        }
        // The target itself takes the value.
        return moveNodeValue(target_, node) ? 0 : -3;
    }

    int readArrayToken() {
        Entry& top = stack_.back();
        JsonNodeRecord* array = top.node;
        if (top.state == kClosed) {
            top.state = kExpectValue;
            if (at(pos_) == ',') return 0;
        }
        if (top.state != kExpectValue) return -6;
        std::size_t start = pos_, length = 0;
        char quote = 0;
        bool escaped = false;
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
                if (length == 0) return open(c == '{' ? kJsonObject : kJsonArray, std::string_view());
                pos_ = start;
                return -6;
            } else if (!quote && c == ']') {
                stack_.pop_back();
                if (!stack_.empty()) stack_.back().state = kClosed;
                if (length > 0) break;
                return 0;
            } else if (!quote && c == ',') {
                break;
            } else {
                ++pos_, ++length;
            }
        }
        if (quote) {
            pos_ = start;
            return -7;
        }
        if (length == 0) return 0;
        JsonNodeRecord* node = makeValue(start, length, escaped);
        if (!node) {
            pos_ = start;
            return errorCode_;
        }
        node->parent = array;
        if (jsonVectorPush(array->value.array, node) < 0) {
            releaseNodeValue(node);
            pos_ = start;
            return -3;
        }
        return 0;
    }

    int readObjectToken() {
        Entry* top = &stack_.back();
        JsonNodeRecord* object = top->node;
        if (top->state == kClosed) {
            top->state = kExpectKey;
            if (at(pos_) == ',') return 0;
        }
        if (top->state != kExpectKey) return -4;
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
                if (state == kExpectKey && keyLength == 0) keyStart = pos_;
                if (state == kExpectValue && valueLength == 0) valueStart = pos_;
            } else if (quote && isQuote(c)) {
                ++pos_;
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
                stack_.back().state = kExpectValue;
            } else if (!quote && (c == '{' || c == '[')) {
                if (valueLength == 0)
                    return open(c == '{' ? kJsonObject : kJsonArray, std::string_view(s_ + keyStart, keyLength),
                                state == kExpectValue, keyEscaped);
                pos_ = valueStart;
                return -6;
            } else if (!quote && c == '}') {
                stack_.pop_back();
                if (!stack_.empty()) stack_.back().state = kClosed;
                if (keyLength > 0 || (keyClosed && state == kExpectValue)) {
                    endedAtBrace = true;
                    break;
                }
                return 0;
            } else if (!quote && c == ',') {
                break;
            } else {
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
        if (haveKey && valueLength == 0) {
            pos_ = valueStart;
            return -6;
        }
        if (quote) {
            pos_ = keyLength > 0 ? keyStart : valueStart;
            return -7;
        }
        if (!endedAtBrace) stack_.back().state = kExpectKey;
        JsonNodeRecord* node = makeValue(valueStart, valueLength, valueEscaped);
        if (!node) {
            pos_ = valueStart;
            return errorCode_;
        }
        if (!attach(object, node, std::string_view(s_ + keyStart, keyLength), keyEscaped)) {
            releaseNodeValue(node);
            pos_ = valueStart;
            return -3;
        }
        return 0;
    }

    // Converts a token into a new detached node; null with errorCode_ set.
    // escaped false: the scan saw no backslash in the token, so it needs no unescaping.
    JsonNodeRecord* makeValue(std::size_t start, std::size_t length, bool escaped) {
        std::string_view t(s_ + start, length);
        JsonNodeRecord* node = nullptr;
        if (!t.empty() && isQuote(t[0])) {
            if (t.size() < 2 || t.back() != t[0]) {
                errorCode_ = -6;
                return nullptr;
            }
            std::string_view inner = t.substr(1, t.size() - 2);
            node = newNodeWithText(pool(), kJsonString, inner.size());
            if (!node) {
                errorCode_ = -3;
                return nullptr;
            }
            char* text = inlineText(node);
            std::size_t len = inner.size();
            if (escaped)
                len = unescapeJsonText(inner.data(), inner.size(), text, options_ & kJsonDecodeUnicodeEscapes, false);
            else if (len)
                std::memcpy(text, inner.data(), len);
            text[len] = '\0';
            node->value.str = text;
            node->textLength = static_cast<std::uint32_t>(len);
            return node;
        }
        if (t == "null") {
            node = newNullNode(pool());
        } else if (t == "true" || t == "false") {
            node = newBoolNode(pool(), t[0] == 't');
        } else {
            // The common case, a plain integer of up to 18 digits, in one pass.
            std::size_t k = !t.empty() && t[0] == '-' ? 1 : 0;
            std::int64_t plain = 0;
            std::size_t digits = 0;
            while (k + digits < t.size() && digits < 18 && t[k + digits] >= '0' && t[k + digits] <= '9') {
                plain = plain * 10 + (t[k + digits] - '0');
                ++digits;
            }
            if (digits > 0 && digits <= 18 && k + digits == t.size()) {
                node = newNodeWithText(pool(), kJsonInt64, t.size());
                if (!node) {
                    errorCode_ = -3;
                    return nullptr;
                }
                node->value.i = k ? -plain : plain;
                node->raw = inlineText(node);
                std::memcpy(node->raw, t.data(), t.size());
                node->textLength = static_cast<std::uint32_t>(t.size());
                return node;
            }
            NumberKind kind = classifyNumber(t);
            if (kind == NumberKind::kInvalid) {
                errorCode_ = -6;
                return nullptr;
            }
            node = newNodeWithText(pool(), kind == NumberKind::kInt64 ? kJsonInt64 : kJsonDouble, t.size());
            if (node) {
                if (kind == NumberKind::kInt64)
                    node->value.i = jsontext::parseInt64Prefix(t);
                else
                    node->value.d = jsontext::parseDoublePrefix(t);
                node->raw = inlineText(node);
                std::memcpy(node->raw, t.data(), t.size());
                node->textLength = static_cast<std::uint32_t>(t.size());
            }
        }
        if (!node) errorCode_ = -3;
        return node;
    }

    JsonNodeRecord* target_;
    const char* s_;
    std::size_t n_;
    int options_;
    std::size_t pos_ = 0;
    std::vector<Entry> stack_;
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

JsonParseResult parseJsonText(JsonNodeRecord* target, std::string_view text, int options) {
    if (!target) return {-2, 0};
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<const char*>(nul) - text.data());
    JsonPoolLock lock(target->pool);
    Parser parser(target, text, options);
    JsonParseResult r = parser.run();
    if (r.code != 0) {
        // The scan counts bytes; callers count UTF-16 units.
        std::size_t bytes = static_cast<std::size_t>(r.position);
        std::size_t beyond = bytes > text.size() ? bytes - text.size() : 0;
        r.position = jsontext::utf16Units(text, bytes) + static_cast<int>(beyond);
    }
    return r;
}
