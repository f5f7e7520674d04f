/*
 * Keeps one JSON tree in a variable named da and reads and writes it through JavaScript-style
 * paths such as da.a[0]['b'], with results that follow ECMAScript rules for property access,
 * ToString, ToNumber and JSON.stringify. Incoming text goes through parseStrict, an RFC 8259
 * parser driven by an explicit stack of open containers. Paths are split by splitPath and walked
 * by step, which can also give a string's length or one of its characters as a value made on the
 * way. Writes find the parent container with Engine::target and store into it through assign.
 * Copies of a ScriptJson share one Holder and therefore one tree.
 */
#include "foundation/script_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "foundation/json_parser.h"
#include "foundation/json_text.h"
#include "foundation/utilities.h"

// ---- the value model ----

struct ScriptJson::Value {
    // kUndefined marks array holes and values that are missing; it prints as null in JSON and as
    // empty text in ToString.
    enum Type : std::uint8_t { kUndefined, kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // WTF-8
    // items is used only by kArray, and members and index only by kObject.
    std::vector<std::unique_ptr<Value>> items;
    // Members stay in insertion order, which stringify, memberNames and leafValues follow. index
    // must always give each name's position here, and only setMember and eraseMember keep it in
    // step.
    std::vector<std::pair<std::string, std::unique_ptr<Value>>> members;
    std::unordered_map<std::string, std::size_t> index;  // member name -> position

    Value() = default;
    explicit Value(Type t) : type(t) {}
    // Copying is refused so that no tree is duplicated by accident; copyValue makes deep copies on
    // purpose.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Children are released from a work list, so a deep value never
    // exhausts the stack on its way out.
    ~Value() {
        // Each node moves its children into work before it is destroyed, so no destructor ever
        // recurses. For a chain a→b→c, the destructor of a queues b, and b queues c just before b
        // is released.
        std::vector<std::unique_ptr<Value>> work;
        drainInto(work);
        while (!work.empty()) {
            std::unique_ptr<Value> v = std::move(work.back());
            work.pop_back();
            v->drainInto(work);
        }
    }

    // Leaves this node with no children, so its own destruction later does no further work.
    void drainInto(std::vector<std::unique_ptr<Value>>& work) {
        for (auto& item : items) work.push_back(std::move(item));
        for (auto& member : members) work.push_back(std::move(member.second));
        items.clear();
        members.clear();
        index.clear();
    }

    // Returns null for a missing name; the pointer stays owned by the member list.
    Value* member(std::string_view name) const {
        auto it = index.find(std::string(name));
        return it == index.end() ? nullptr : members[it->second].second.get();
    }

    // A duplicate name keeps its first place and takes the new value.
    void setMember(std::string_view name, std::unique_ptr<Value> v) {
        auto it = index.find(std::string(name));
        if (it != index.end()) {
            members[it->second].second = std::move(v);
            return;
        }
        // The new position is members.size() taken before the push, which is exactly where
        // emplace_back places the member.
        index.emplace(std::string(name), members.size());
        members.emplace_back(std::string(name), std::move(v));
    }

    bool eraseMember(std::string_view name) {
        auto it = index.find(std::string(name));
        if (it == index.end()) return false;
        std::size_t at = it->second;
        // The removed value is held until return, so it is destroyed only after members and index
        // agree again.
        std::unique_ptr<Value> gone = std::move(members[at].second);
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(at));
        index.erase(it);
        // Every later member moves down by one. For example, erasing b from a,b,c leaves c at
        // position 1.
        for (auto& [key, pos] : index)
            if (pos > at) --pos;
        return true;
    }
};

struct ScriptJson::Holder {
    // The variable da starts as an empty object. Since copies share the Holder, an assignment to
    // the root through one copy is seen by all of them.
    std::unique_ptr<Value> da = std::make_unique<Value>(Value::kObject);
};

namespace {

using Value = ScriptJson::Value;
using ValuePtr = std::unique_ptr<Value>;

// Plain-text values stored by setValue hold this character in place of each backslash, and outward
// turns it back on output.
const std::string kBackslashStandIn = "\xE2\x90\x80";  // U+2400

std::unique_ptr<Value> makeString(std::string text) {
    auto v = std::make_unique<Value>(Value::kString);
    v->text = std::move(text);
    return v;
}

std::unique_ptr<Value> makeNumber(double n) {
    auto v = std::make_unique<Value>(Value::kNumber);
    v->number = n;
    return v;
}

// Makes a deep copy with a work list of (source, destination) pairs instead of recursion. Each
// node first gets its scalar fields; then each child gets a shallow copy and is queued to receive
// its own children. The source has no duplicate names, so setMember always appends, and
// member(name) finds the copy just added.
ValuePtr copyValue(const Value& source) {
    auto shallow = [](const Value& s) {
        auto v = std::make_unique<Value>(s.type);
        v->boolean = s.boolean;
        v->number = s.number;
        v->text = s.text;
        return v;
    };
    ValuePtr root = shallow(source);
    std::vector<std::pair<const Value*, Value*>> work{{&source, root.get()}};
    while (!work.empty()) {
        auto [s, d] = work.back();
        work.pop_back();
        for (const auto& item : s->items) {
            d->items.push_back(shallow(*item));
            work.emplace_back(item.get(), d->items.back().get());
        }
        for (const auto& [name, m] : s->members) {
            d->setMember(name, shallow(*m));
            work.emplace_back(m.get(), d->member(name));
        }
    }
    return root;
}

// Text leaving the object: U+2400 back to a backslash, lone surrogates to U+FFFD.
std::string outward(std::string_view wtf8) { return jsontext::wtf8ToUtf8(replaceAll(wtf8, kBackslashStandIn, "\\")); }

// ---- strict JSON (RFC 8259) ----

struct ParseFailure {
    // A byte offset into the validated text, where the problem was found.
    std::size_t offset = 0;
    std::string what;
};

// Parses one whole text in a single forward pass. s_ is a view, so the text must outlive the
// parser; pos_ is the next byte to read, and after a failure what_ names the problem and pos_ is
// where it was found.
class StrictParser {
public:
    explicit StrictParser(std::string_view text) : s_(text) {}

    // The result is null on failure, and then failure holds the offset and the message.
    ValuePtr parse(ParseFailure& failure) {
        ValuePtr result = run();
        if (!result) failure = {pos_, what_};
        return result;
    }

private:
    ValuePtr fail(const char* what) {
        what_ = what;
        return nullptr;
    }

    void skipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    bool readString(std::string& out) {
        ++pos_;  // opening quote
        while (pos_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw control bytes are not allowed inside a string, as RFC 8259 requires.
            if (c < 0x20) return (what_ = "control character in a string"), false;
            if (c != '\\') {
                std::size_t start = pos_;
                while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                       static_cast<unsigned char>(s_[pos_]) >= 0x20)
                    ++pos_;
                out.append(s_.substr(start, pos_ - start));
                continue;
            }
            // A backslash as the last byte leaves the loop and reports the string as unterminated.
            if (pos_ + 1 >= s_.size()) break;
            char e = s_[pos_ + 1];
            pos_ += 2;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) return (what_ = "bad unicode escape"), false;
                std::uint32_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    char h = s_[pos_ + k];
                    int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                    if (d < 0) return (what_ = "bad unicode escape"), false;
                    unit = unit * 16 + static_cast<std::uint32_t>(d);
                }
                pos_ += 4;
                jsontext::appendUnit(out, unit);
                break;
            }
            default:
                // Steps back to the escape letter, so the reported offset points at it.
                pos_ -= 1;
                return (what_ = "bad escape"), false;
            }
        }
        what_ = "unterminated string";
        return false;
    }

    // Follows the RFC 8259 number grammar: an optional minus sign, then either a lone 0 or digits,
    // then an optional fraction and exponent. A leading zero ends the integer part, so in "01"
    // only "0" is read and the "1" later fails as text after the value.
    ValuePtr readNumber() {
        std::size_t start = pos_;
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        // Indexing here is allowed because readValue calls this only at a '-' or a digit.
        if (s_[pos_] == '-') ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return fail("bad number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) return fail("bad number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail("bad number");
        }
        double v = 0;
        // from_chars reads exactly the checked token and does not depend on the locale.
        auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v);
        if (r.ec == std::errc::result_out_of_range) {
            // Past the range of a double: infinity, or zero for tiny values.
            bool tiny = false;
            // The sign of the last exponent decides the direction: "1e400" gives infinity,
            // "1e-400" gives 0 and "-1e400" gives minus infinity. s_[k + 1] exists because the
            // exponent was checked to have digits.
            for (std::size_t k = start; k < pos_; ++k)
                if (s_[k] == 'e' || s_[k] == 'E') tiny = s_[k + 1] == '-';
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (s_[start] == '-') v = -v;
        }
        return makeNumber(v);
    }

    bool literal(std::string_view word) {
        // Only the word itself is compared, so "trueX" reads true and leaves "X" for the caller's
        // check of what follows.
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Reads one scalar, or the opening bracket of a container (opened = true).
    ValuePtr readValue(bool& opened) {
        opened = false;
        skipBlanks();
        if (pos_ >= s_.size()) return fail("unexpected end of text");
        char c = s_[pos_];
        if (c == '{' || c == '[') {
            ++pos_;
            opened = true;
            // A container comes back empty with opened set, and run fills it.
            return std::make_unique<Value>(c == '{' ? Value::kObject : Value::kArray);
        }
        if (c == '"') {
            std::string text;
            if (!readString(text)) return nullptr;
            return makeString(std::move(text));
        }
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
        if (literal("true")) {
            auto v = std::make_unique<Value>(Value::kBool);
            v->boolean = true;
            return v;
        }
        if (literal("false")) return std::make_unique<Value>(Value::kBool);
        if (literal("null")) return std::make_unique<Value>(Value::kNull);
        return fail("unexpected character");
    }

    // A member name and its colon.
    bool readKey(std::string& key) {
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '"') return (what_ = "expected a member name"), false;
        key.clear();
        if (!readString(key)) return false;
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != ':') return (what_ = "expected ':'"), false;
        ++pos_;
        return true;
    }

    // One forward pass with an explicit stack of open containers.
    ValuePtr run() {
        std::vector<Value*> stack;
        ValuePtr root;
        std::string key;
        for (;;) {
            bool opened = false;
            ValuePtr v = readValue(opened);
            if (!v) return nullptr;
            // The raw pointer is kept because v is moved into the tree before the container can be
            // pushed onto the stack.
            Value* raw = v.get();
            if (stack.empty())
                root = std::move(v);
            else if (stack.back()->type == Value::kArray)
                stack.back()->items.push_back(std::move(v));
            else
                stack.back()->setMember(key, std::move(v));
            bool expectValue = false;
            if (opened) {
                // When the limit's number of containers is already open, one more bracket fails
                // instead of being pushed.
                if (stack.size() >= kJsonMaxDepth) {
                    --pos_;  // at the bracket that went too deep
                    return fail("nesting too deep");
                }
                stack.push_back(raw);
                skipBlanks();
                char closer = raw->type == Value::kObject ? '}' : ']';
                // An empty container closes at once without reading any key.
                if (pos_ < s_.size() && s_[pos_] == closer) {
                    ++pos_;
                    stack.pop_back();
                } else {
                    // After "{" a member name and its colon must come before the first value.
                    if (raw->type == Value::kObject && !readKey(key)) return nullptr;
                    expectValue = true;
                }
            }
            while (!expectValue) {
                skipBlanks();
                if (stack.empty()) {
                    // Once the root is complete, only blanks may follow it.
                    if (pos_ != s_.size()) return fail("text after the value");
                    return root;
                }
                Value* top = stack.back();
                if (pos_ >= s_.size()) return fail("unexpected end of text");
                if (s_[pos_] == (top->type == Value::kObject ? '}' : ']')) {
                    ++pos_;
                    stack.pop_back();
                    continue;
                }
                if (s_[pos_] != ',') return fail("expected ',' or a closing bracket");
                ++pos_;
                // After a comma inside an object, the next member name is read before its value.
                if (top->type == Value::kObject && !readKey(key)) return nullptr;
                expectValue = true;
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    const char* what_ = "syntax error";
};

// Invalid UTF-8 is first substituted through validUtf8 rather than rejected, so error offsets
// refer to that text. On failure, error gets number 1002, the parser's message, and a 1-based line
// and column, with the column counted in UTF-16 units. Example: "{\n  x" fails at byte 4, after
// the newline at byte 1, so the line is 2 and the column is 2 units + 1 = 3.
std::optional<ValuePtr> parseStrict(std::string_view text, ScriptJsonError* error) {
    std::string valid = jsontext::validUtf8(text);
    ParseFailure failure;
    ValuePtr v = StrictParser(valid).parse(failure);
    // The error is reset on every call, so a success leaves it in its default state.
    if (error) *error = ScriptJsonError{};
    if (v) return v;
    if (error) {
        error->number = 1002;
        error->source = "JSON.parse";
        error->description = failure.what;
        std::size_t lineStart = 0;
        int line = 1;
        for (std::size_t k = 0; k < failure.offset && k < valid.size(); ++k)
            if (valid[k] == '\n') ++line, lineStart = k + 1;
        error->line = line;
        error->column = jsontext::utf16Units(std::string_view(valid).substr(lineStart), failure.offset - lineStart) + 1;
    }
    return std::nullopt;
}

// ---- JavaScript-style paths ----

struct Segment {
    // kIndex is used only for bare numbers in brackets; names, dotted or quoted, are kName.
    enum Kind { kName, kIndex } kind;
    std::string name;       // kName, or the index written as a name
    long long index = 0;    // kIndex
};

// Any byte of 0x80 or above counts, so non-ASCII names pass without being decoded.
bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool isIdentPart(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// Splits an absolute path "da.x[0]['y']" into its global name and segments;
// false for anything that is not such a chain.
bool splitPath(std::string_view p, std::string& global, std::vector<Segment>& segments) {
    // Accepts only a leading name followed by ".name", "['name']", "[\"name\"]" or "[number]",
    // with blanks allowed inside the brackets. Example: da.x[0]['y'] gives global da and segments
    // x, the index 0 and y.
    std::size_t i = 0;
    if (i >= p.size() || !isIdentStart(p[i])) return false;
    while (i < p.size() && isIdentPart(p[i])) ++i;
    global = std::string(p.substr(0, i));
    while (i < p.size()) {
        if (p[i] == '.') {
            std::size_t start = ++i;
            if (i >= p.size() || !isIdentStart(p[i])) return false;
            while (i < p.size() && isIdentPart(p[i])) ++i;
            segments.push_back({Segment::kName, std::string(p.substr(start, i - start))});
        } else if (p[i] == '[') {
            ++i;
            while (i < p.size() && p[i] == ' ') ++i;
            if (i < p.size() && (p[i] == '"' || p[i] == '\'')) {
                char q = p[i++];
                std::string name;
                while (i < p.size() && p[i] != q) {
                    // A backslash makes the next character literal, so "\'" gives a quote and "\n"
                    // gives a plain 'n'.
                    if (p[i] == '\\' && i + 1 < p.size()) ++i;
                    name += p[i++];
                }
                if (i >= p.size()) return false;
                ++i;
                segments.push_back({Segment::kName, name});
            } else {
                std::size_t start = i;
                if (i < p.size() && p[i] == '-') ++i;
                std::size_t digits = i;
                while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
                // At most 15 digits are accepted, which keeps stoll well within range.
                if (i == digits || i - digits > 15) return false;
                std::string text(p.substr(start, i - start));
                Segment s{Segment::kIndex, text, std::stoll(text)};
                // A number with leading zeros names the property of its value.
                s.name = std::to_string(s.index);
                segments.push_back(s);
            }
            while (i < p.size() && p[i] == ' ') ++i;
            if (i >= p.size() || p[i] != ']') return false;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// A canonical array index written as a name ("0", "12").
std::optional<std::size_t> arrayIndexOf(const Segment& s) {
    // A kIndex segment counts unless it is negative. A name counts only in canonical form: "0" and
    // "12" do, while "01", "-1", "1.0" and the empty name do not.
    if (s.kind == Segment::kIndex) {
        if (s.index < 0) return std::nullopt;
        return static_cast<std::size_t>(s.index);
    }
    if (s.name.empty() || s.name.size() > 15 || (s.name.size() > 1 && s.name[0] == '0')) return std::nullopt;
    for (char c : s.name)
        if (c < '0' || c > '9') return std::nullopt;
    return static_cast<std::size_t>(std::stoull(s.name));
}

// The outcome of evaluating a path: an error (a TypeError in ECMAScript), a
// missing value, a value held in the tree, or a value made on the way
// (a string's length or one of its characters).
struct Eval {
    // The default kind is kError, so an Eval built with {} stands for a TypeError.
    enum Kind { kError, kUndefined, kRef, kTemp } kind = kError;
    const Value* ref = nullptr;
    // Shared ownership lets copies of an Eval keep a value made on the way alive.
    std::shared_ptr<Value> temp;
    // Errors and missing values both give null.
    const Value* value() const { return kind == kRef ? ref : kind == kTemp ? temp.get() : nullptr; }
    bool isNullish() const {
        const Value* v = value();
        return !v || v->type == Value::kNull || v->type == Value::kUndefined;
    }
};

// Splits the little-endian bytes from wtf8ToUtf16 into units and drops the final unit, the
// terminator.
std::vector<std::uint16_t> utf16Of(std::string_view wtf8) {
    Bytes b = jsontext::wtf8ToUtf16(wtf8);
    std::vector<std::uint16_t> units;
    for (std::size_t k = 0; k + 1 < b.size(); k += 2) units.push_back(static_cast<std::uint16_t>(b[k] | (b[k + 1] << 8)));
    if (!units.empty()) units.pop_back();  // the terminator
    return units;
}

// One property access, done as in ECMAScript. On null or undefined it is an error. An object looks
// the name up. Arrays and strings also answer length and canonical indices. Anything else gives
// undefined rather than an error, including a property of a number or boolean. Example: with s =
// "a😀", da.s.length is 3, because the emoji takes two UTF-16 units.
Eval step(const Eval& from, const Segment& seg) {
    const Value* v = from.value();
    if (!v || v->type == Value::kNull || v->type == Value::kUndefined) return {};  // TypeError
    Eval out;
    out.kind = Eval::kUndefined;
    switch (v->type) {
    case Value::kObject:
        // A bracket number also works on objects, because its segment name holds the number's
        // text, so obj[0] looks up "0".
        if (const Value* m = v->member(seg.name)) out = {Eval::kRef, m, nullptr};
        break;
    case Value::kArray:
        if (seg.name == "length") {
            out = {Eval::kTemp, nullptr, std::shared_ptr<Value>(makeNumber(static_cast<double>(v->items.size())))};
        } else if (auto i = arrayIndexOf(seg); i && *i < v->items.size()) {
            out = {Eval::kRef, v->items[*i].get(), nullptr};
        }
        break;
    case Value::kString: {
        std::vector<std::uint16_t> units = utf16Of(v->text);
        if (seg.name == "length") {
            out = {Eval::kTemp, nullptr, std::shared_ptr<Value>(makeNumber(static_cast<double>(units.size())))};
        } else if (auto i = arrayIndexOf(seg); i && *i < units.size()) {
            // Each character is a single UTF-16 unit, so an index inside a surrogate pair gives a
            // lone surrogate.
            std::string ch;
            jsontext::appendUnit(ch, units[*i]);
            out = {Eval::kTemp, nullptr, std::shared_ptr<Value>(makeString(ch))};
        }
        break;
    }
    default:
        break;
    }
    return out;
}

// ---- printing ----

std::string toStringOf(const Value& root) {
    // Arrays join their elements' texts with ","; null and missing elements
    // give "". Done with a work list so nested arrays cannot exhaust the stack.
    std::string out;
    struct Frame {
        const Value* array;
        std::size_t next;
    };
    std::vector<Frame> stack;
    // Elements that are null or undefined write nothing. For example, [1,[2,null],"x"] gives
    // "1,2,,x".
    auto scalar = [&](const Value& v) {
        switch (v.type) {
        case Value::kBool: out += v.boolean ? "true" : "false"; break;
        case Value::kNumber: out += ScriptJson::numberToString(v.number); break;
        case Value::kString: out += v.text; break;
        // Objects give "[object Object]", as ECMAScript's ToString does.
        case Value::kObject: out += "[object Object]"; break;
        default: break;
        }
    };
    if (root.type != Value::kArray) {
        scalar(root);
        return out;
    }
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.array->items.size()) {
            stack.pop_back();
            continue;
        }
        if (f.next > 0) out += ',';
        const Value& item = *f.array->items[f.next++];
        if (item.type == Value::kArray)
            stack.push_back({&item, 0});
        else
            scalar(item);
    }
    return out;
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else if (c == 0xED && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
                // A lone surrogate is written as its escape.
                std::uint32_t u = 0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                                  (static_cast<unsigned char>(s[i + 2]) & 0x3F);
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 15];
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// JSON.stringify; nothing (nullopt) for a missing value.
std::optional<std::string> stringify(const Value* root) {
    // Only a missing root gives nothing. Inside a container, an undefined element such as an array
    // hole is written as null.
    if (!root || root->type == Value::kUndefined) return std::nullopt;
    std::string out;
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    // Scalars are written at once; a container writes its opening bracket and pushes a frame that
    // the loop below goes on to fill.
    auto begin = [&](const Value& v) {
        switch (v.type) {
        case Value::kUndefined:
        case Value::kNull: out += "null"; break;
        case Value::kBool: out += v.boolean ? "true" : "false"; break;
        // NaN and the infinities are written as null, as JSON.stringify does.
        case Value::kNumber: out += std::isfinite(v.number) ? ScriptJson::numberToString(v.number) : "null"; break;
        case Value::kString: appendQuoted(out, v.text); break;
        case Value::kArray:
            out += '[';
            stack.push_back({&v, 0});
            break;
        case Value::kObject:
            out += '{';
            stack.push_back({&v, 0});
            break;
        }
    };
    begin(*root);
    while (!stack.empty()) {
        // f is not used after begin runs, because begin may push a frame and move the stack's
        // storage.
        Frame& f = stack.back();
        const Value& c = *f.container;
        std::size_t count = c.type == Value::kArray ? c.items.size() : c.members.size();
        if (f.next >= count) {
            out += c.type == Value::kArray ? ']' : '}';
            stack.pop_back();
            continue;
        }
        if (f.next > 0) out += ',';
        if (c.type == Value::kArray) {
            begin(*c.items[f.next++]);
        } else {
            const auto& [name, value] = c.members[f.next++];
            appendQuoted(out, name);
            out += ':';
            begin(*value);
        }
    }
    return out;
}

// The white space and line terminators that ECMAScript trims from a string before converting it to
// a number.
bool isJsSpace(std::uint32_t cp) {
    return cp == 9 || cp == 10 || cp == 11 || cp == 12 || cp == 13 || cp == 32 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000 || cp == 0xFEFF;
}

// ToNumber of a string: NaN when the text is not a numeric literal.
double stringToNumber(std::string_view text) {
    // Works on UTF-16 units so that trimming sees the same characters ECMAScript does; any
    // non-ASCII unit left after trimming gives NaN.
    std::vector<std::uint16_t> units = utf16Of(text);
    std::size_t a = 0, b = units.size();
    while (a < b && isJsSpace(units[a])) ++a;
    while (b > a && isJsSpace(units[b - 1])) --b;
    std::string t;
    for (std::size_t k = a; k < b; ++k) {
        if (units[k] >= 0x80) return std::nan("");
        t += static_cast<char>(units[k]);
    }
    // An empty or all-blank text converts to 0.
    if (t.empty()) return 0;
    // A prefixed number must be unsigned and have at least one digit. "0x1F" gives 31, "0b102"
    // gives NaN, and "-0x1" gives NaN. "0x" alone falls through to the decimal grammar, which
    // rejects it.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X' || t[1] == 'o' || t[1] == 'O' || t[1] == 'b' || t[1] == 'B')) {
        int base = (t[1] == 'x' || t[1] == 'X') ? 16 : (t[1] == 'o' || t[1] == 'O') ? 8 : 2;
        double v = 0;
        for (std::size_t k = 2; k < t.size(); ++k) {
            char c = t[k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
            if (d >= base) return std::nan("");
            v = v * base + d;
        }
        return v;
    }
    bool negative = false;
    std::size_t k = 0;
    if (t[0] == '+' || t[0] == '-') negative = t[0] == '-', k = 1;
    std::string_view body = std::string_view(t).substr(k);
    // Only the exact word "Infinity" is accepted, with an optional sign.
    if (body == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    // StrUnsignedDecimalLiteral: digits, an optional fraction, an optional exponent.
    std::size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++intDigits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++fracDigits;
    }
    // "5." and ".5" are valid, but "." alone is not.
    if (intDigits + fracDigits == 0) return std::nan("");
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return std::nan("");
    }
    if (i != body.size()) return std::nan("");
    // The body has been fully checked, so the parse reads all of it, and the sign is applied here.
    double v = jsontext::parseDoublePrefix(body);
    return negative ? -v : v;
}

// null gives 0, booleans give 0 or 1, and a missing value, undefined or an object gives NaN.
// Arrays go through their ToString: [] gives 0, [7] gives 7 and [1,2] gives NaN.
double toNumber(const Value* v) {
    if (!v) return std::nan("");
    switch (v->type) {
    case Value::kNull: return 0;
    case Value::kBool: return v->boolean ? 1 : 0;
    case Value::kNumber: return v->number;
    case Value::kString: return stringToNumber(v->text);
    case Value::kArray: return stringToNumber(toStringOf(*v));
    default: return std::nan("");
    }
}

}  // namespace

// ---- ScriptJson ----

namespace {

// Answers paths against the root it was given. assign can replace the root, so an Engine taken
// before such an assignment must be made again, as addElement does.
struct Engine {
    Value* da;

    Eval eval(std::string_view path) const {
        std::string global;
        std::vector<Segment> segments;
        // Only paths whose global name is da are answered; any other chain is an error.
        if (!splitPath(path, global, segments) || global != "da") return {};
        Eval e{Eval::kRef, da, nullptr};
        for (const Segment& s : segments) {
            e = step(e, s);
            if (e.kind == Eval::kError) return e;
        }
        return e;
    }

    // The container and last segment an assignment or delete works on.
    bool target(std::string_view path, Value*& parent, Segment& last, bool& isRoot) const {
        std::string global;
        std::vector<Segment> segments;
        if (!splitPath(path, global, segments) || global != "da") return false;
        isRoot = segments.empty();
        if (isRoot) return true;
        last = segments.back();
        segments.pop_back();
        Eval e{Eval::kRef, da, nullptr};
        for (const Segment& s : segments) {
            e = step(e, s);
            if (e.kind == Eval::kError) return false;
        }
        if (e.kind != Eval::kRef || e.isNullish()) return false;
        // A kRef points into the tree this Engine was given, so changing it through a non-const
        // pointer is allowed.
        parent = const_cast<Value*>(e.ref);
        return true;
    }
};

}  // namespace

ScriptJson::ScriptJson() : holder_(std::make_shared<Holder>()) {}
ScriptJson::~ScriptJson() = default;
ScriptJson::ScriptJson(const ScriptJson&) = default;
ScriptJson& ScriptJson::operator=(const ScriptJson&) = default;

namespace {

Engine engineOf(const std::shared_ptr<ScriptJson::Holder>& h);

// Stores a value at an absolute path: the variable itself, a member of an
// object or an element of an array (extending it with holes).
bool assign(ScriptJson::Holder& h, std::string_view path, ValuePtr v);

}  // namespace

namespace {

Engine engineOf(const std::shared_ptr<ScriptJson::Holder>& h) { return Engine{h->da.get()}; }

// Objects take the value under the last name. Arrays take only canonical indices below 2^24
// (16,777,216); a store past the end pads the array with undefined holes. For example, storing v
// at [3] of an empty array prints as [null,null,null,v].
bool assign(ScriptJson::Holder& h, std::string_view path, ValuePtr v) {
    Engine e{h.da.get()};
    Value* parent = nullptr;
    Segment last{Segment::kName, {}};
    bool isRoot = false;
    if (!e.target(path, parent, last, isRoot)) return false;
    if (isRoot) {
        // Replacing the root destroys the old tree, so any Value pointer taken before no longer
        // points into it.
        h.da = std::move(v);
        return true;
    }
    if (parent->type == Value::kObject) {
        parent->setMember(last.name, std::move(v));
        return true;
    }
    if (parent->type == Value::kArray) {
        auto i = arrayIndexOf(last);
        if (!i || *i >= (std::size_t{1} << 24)) return false;
        while (parent->items.size() <= *i) parent->items.push_back(std::make_unique<Value>(Value::kUndefined));
        parent->items[*i] = std::move(v);
        return true;
    }
    return false;  // a property of a string, number or boolean is not kept
}

}  // namespace

bool ScriptJson::load(std::string_view text, bool, ScriptJsonError* error) {
    // The root is null while parsing, so a failed parse leaves da as null and not as the earlier
    // tree. A text that is the literal null also returns false.
    holder_->da = std::make_unique<Value>(Value::kNull);
    std::optional<ValuePtr> parsed = parseStrict(text, error);
    if (!parsed) return false;
    holder_->da = std::move(*parsed);
    return holder_->da->type != Value::kNull;
}

bool ScriptJson::clear() {
    // Resets da to an empty object, the state a new instance starts in.
    holder_->da = std::make_unique<Value>(Value::kObject);
    return true;
}

std::string ScriptJson::toJson() const {
    // The whole variable as it stands, null included: no path resolution.
    std::optional<std::string> json = stringify(holder_->da.get());
    return json ? outward(*json) : std::string();
}

// A path starting with da is kept when it reaches a value. Any other path is taken as relative and
// prefixed: "" gives da, "[0]" gives da[0], "x.y" gives da.x.y, and "data" gives da.data, because
// "data" does not split into the global da. The result tells whether the final path names a value
// that is neither null nor undefined.
bool ScriptJson::resolvePath(std::string& path) const {
    Engine e = engineOf(holder_);
    if (path.rfind("da", 0) == 0) {
        Eval r = e.eval(path);
        if (r.kind != Eval::kError && !r.isNullish()) return true;
    }
    if (path.empty())
        path = "da";
    else if (path[0] == '[')
        path = "da" + path;
    else
        path = "da." + path;
    Eval r = e.eval(path);
    return r.kind != Eval::kError && !r.isNullish();
}

bool ScriptJson::exists(std::string_view path) const {
    std::string p(path);
    return resolvePath(p);
}

int ScriptJson::typeOf(std::string_view path) const {
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    // Null, undefined and missing values all count as missing.
    if (r.isNullish()) return kMissing;
    switch (r.value()->type) {
    case Value::kString: return kString;
    case Value::kArray: return kArray;
    case Value::kObject: return kObject;
    case Value::kNumber: return kNumber;
    case Value::kBool: return kBoolean;
    default: return kOther;
    }
}

// Without asJson the value goes through ToString: arrays are joined with commas, objects give
// "[object Object]" and numbers take the ECMAScript form.
std::string ScriptJson::getText(std::string_view path, bool asJson) const {
    if (asJson) return toJsonAt(path);
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    if (r.isNullish()) return {};
    return outward(toStringOf(*r.value()));
}

int ScriptJson::memberNames(std::vector<std::string>& names, std::string_view path) const {
    names.clear();
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    const Value* v = r.value();
    if (!v || v->type != Value::kObject) return 0;
    // Names come in insertion order, with any lone surrogate replaced for output.
    for (const auto& [name, value] : v->members) names.push_back(jsontext::wtf8ToUtf8(name));
    return static_cast<int>(names.size());
}

int ScriptJson::arrayLength(std::string_view path) const {
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    const Value* v = r.value();
    if (!v || v->type != Value::kArray) return 0;
    return static_cast<int>(v->items.size());
}

std::string ScriptJson::toJsonAt(std::string_view path) const {
    std::string p(path);
    resolvePath(p);
    std::optional<std::string> json = stringify(engineOf(holder_).eval(p).value());
    return json ? outward(*json) : std::string();
}

// Copies through JSON text, so the result has its own Holder and does not share this tree. When
// the path names nothing, the load fails and the copy's da is null.
ScriptJson ScriptJson::getObject(std::string_view path) const {
    ScriptJson copy;
    copy.load(toJsonAt(path));
    return copy;
}

ScriptJson ScriptJson::getElementObject(int index, std::string_view path) const {
    std::string p(path);
    resolvePath(p);
    // The index is added as a bracket, so a negative index names no element and the copy is loaded
    // from empty text.
    std::optional<std::string> json = stringify(engineOf(holder_).eval(p + "[" + std::to_string(index) + "]").value());
    ScriptJson copy;
    copy.load(json ? outward(*json) : std::string());
    return copy;
}

std::string ScriptJson::getElementText(int index, std::string_view path, bool asJson) const {
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p + "[" + std::to_string(index) + "]");
    if (asJson) {
        std::optional<std::string> json = stringify(r.value());
        return json ? outward(*json) : std::string();
    }
    const Value* v = r.value();
    // Without asJson only a string element gives text; numbers, booleans and containers give "".
    if (!v || v->type != Value::kString) return {};
    return outward(v->text);
}

bool ScriptJson::setValue(std::string_view path, std::string_view value, bool isJson) {
    std::string p(path);
    bool named = resolvePath(p);
    if (!isJson) {
        std::string stored = replaceAll(jsontext::validUtf8(value), "\\", kBackslashStandIn);
        return assign(*holder_, p, makeString(std::move(stored)));
    }
    std::optional<ValuePtr> parsed = parseStrict(value.empty() ? std::string_view("{}") : value, nullptr);
    if (!parsed) return false;
    Eval r = engineOf(holder_).eval(p);
    // named is true only when the path resolved to a value, and the merge also needs that value to
    // be an object held in the tree.
    if (named && r.kind == Eval::kRef && r.ref->type == Value::kObject) {
        // Merge into the object in place, member by member to any depth.
        std::vector<std::pair<Value*, const Value*>> work{{const_cast<Value*>(r.ref), parsed->get()}};
        while (!work.empty()) {
            auto [t, s] = work.back();
            work.pop_back();
            if (t->type == Value::kArray) {
                // An array target only grows: an array source appends copies of its elements, an
                // object source appends copies of its member values, and a scalar source adds
                // nothing.
                if (s->type == Value::kArray)
                    for (const auto& item : s->items) t->items.push_back(copyValue(*item));
                else if (s->type == Value::kObject)
                    for (const auto& m : s->members) t->items.push_back(copyValue(*m.second));
                continue;
            }
            // A scalar merged into a container leaves the container as it was, including a scalar
            // value merged at the top.
            if (s->type != Value::kObject && s->type != Value::kArray) continue;
            std::vector<std::pair<std::string, const Value*>> from;
            if (s->type == Value::kObject)
                for (const auto& m : s->members) from.emplace_back(m.first, m.second.get());
            else
                for (std::size_t k = 0; k < s->items.size(); ++k) from.emplace_back(std::to_string(k), s->items[k].get());
            for (const auto& [name, sv] : from) {
                Value* tv = t->member(name);
                if (tv && (tv->type == Value::kObject || tv->type == Value::kArray)) {
                    work.emplace_back(tv, sv);
                } else {
                    // A member that is missing or scalar on the target side is replaced by a full
                    // copy of the source value.
                    t->setMember(name, copyValue(*sv));
                }
            }
        }
        return true;
    }
    // Here the parsed value takes the place of whatever the path held, or is added as a new member
    // or element.
    return assign(*holder_, p, std::move(*parsed));
}

bool ScriptJson::setExpression(std::string_view path, std::string_view expression) {
    // Always replaces the value at the path, never merges, and unlike setValue an empty expression
    // fails.
    std::optional<ValuePtr> parsed = parseStrict(expression, nullptr);
    if (!parsed) return false;
    std::string p(path);
    resolvePath(p);
    return assign(*holder_, p, std::move(*parsed));
}

namespace {

// An element to store: the value's JSON when asked, else the value as a string.
std::optional<ValuePtr> elementOf(std::string_view value, bool isJson) {
    if (isJson) return parseStrict(value, nullptr);
    return makeString(jsontext::validUtf8(value));
}

}  // namespace

bool ScriptJson::addElement(std::string_view value, std::string_view path, bool isJson, bool atFront) {
    std::optional<ValuePtr> parsed = elementOf(value, isJson);
    if (!parsed) return false;
    ValuePtr element = std::move(*parsed);
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    if (r.kind != Eval::kRef || r.ref->type != Value::kArray) {
        // A path that does not hold an array is first set to an empty array, which drops whatever
        // was there.
        if (!assign(*holder_, p, std::make_unique<Value>(Value::kArray))) return false;
        // Evaluated again, because the assignment may have replaced the root that the first Eval
        // pointed into.
        r = engineOf(holder_).eval(p);
        if (r.kind != Eval::kRef) return false;
    }
    auto* array = const_cast<Value*>(r.ref);
    if (atFront)
        array->items.insert(array->items.begin(), std::move(element));
    else
        array->items.push_back(std::move(element));
    return true;
}

bool ScriptJson::setElement(int index, std::string_view path, std::string_view value, bool isJson) {
    if (index < 0) return false;
    std::optional<ValuePtr> parsed = elementOf(value, isJson);
    if (!parsed) return false;
    ValuePtr element = std::move(*parsed);
    std::string p(path);
    resolvePath(p);
    // Goes through assign, so an index past the end pads the array with undefined holes.
    return assign(*holder_, p + "[" + std::to_string(index) + "]", std::move(element));
}

bool ScriptJson::removeElement(int index, std::string_view path) {
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    if (r.kind != Eval::kRef || r.ref->type != Value::kArray) return false;
    auto* array = const_cast<Value*>(r.ref);
    long long size = static_cast<long long>(array->items.size());
    // A negative index counts from the end, as splice does: -1 on three elements removes index 2.
    // An index out of range removes nothing but still returns true. Later elements move down,
    // unlike remove, which leaves a hole.
    long long start = index < 0 ? std::max(size + index, 0LL) : std::min<long long>(index, size);
    if (start < size) array->items.erase(array->items.begin() + start);
    return true;
}

bool ScriptJson::remove(std::string_view path) {
    std::string p(path);
    resolvePath(p);
    Engine e = engineOf(holder_);
    Value* parent = nullptr;
    Segment last{Segment::kName, {}};
    bool isRoot = false;
    // The root itself cannot be removed, and a parent that does not exist fails.
    if (!e.target(p, parent, last, isRoot) || isRoot) return false;
    if (parent->type == Value::kObject) {
        // Removing a member that does not exist still returns true.
        parent->eraseMember(last.name);
    } else if (parent->type == Value::kArray) {
        if (last.name == "length") return false;
        // Only a canonical index inside the array is affected; any other name on an array changes
        // nothing.
        if (auto i = arrayIndexOf(last); i && *i < parent->items.size())
            parent->items[*i] = std::make_unique<Value>(Value::kUndefined);  // a hole, as delete leaves
    }
    return true;
}

bool ScriptJson::setNumber(std::string_view path, double value) {
    std::string p(path);
    resolvePath(p);
    return assign(*holder_, p, makeNumber(value));
}

double ScriptJson::getNumber(std::string_view path) const {
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);
    // Uses ToNumber, so "12" gives 12 and true gives 1. Errors, missing values and NaN all give 0.
    double n = r.kind == Eval::kError ? 0 : toNumber(r.value());
    return std::isnan(n) ? 0 : n;
}

// Collects the ToString text of the strings, numbers and booleans in document order and skips null
// and undefined. Nested containers are entered only when recursive is set. Example:
// {"a":1,"b":[true,"x"],"c":null} gives "1","true","x" when recursive, and only "1" when not.
int ScriptJson::leafValues(std::vector<std::string>& values, std::string_view path, bool recursive) const {
    values.clear();
    std::string p(path);
    resolvePath(p);
    Eval r = engineOf(holder_).eval(p);  // keeps a value made on the way alive
    const Value* root = r.value();
    if (!root || (root->type != Value::kObject && root->type != Value::kArray)) return 0;
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Value& c = *f.container;
        std::size_t count = c.type == Value::kArray ? c.items.size() : c.members.size();
        if (f.next >= count) {
            stack.pop_back();
            continue;
        }
        const Value& v = c.type == Value::kArray ? *c.items[f.next] : *c.members[f.next].second;
        ++f.next;
        if (v.type == Value::kString || v.type == Value::kNumber || v.type == Value::kBool)
            values.push_back(jsontext::wtf8ToUtf8(toStringOf(v)));
        else if (recursive && (v.type == Value::kObject || v.type == Value::kArray))
            stack.push_back({&v, 0});
    }
    return static_cast<int>(values.size());
}

// Follows ECMAScript's Number::toString. to_chars in scientific form gives the shortest digits
// that round-trip; k is their count and n is the decimal point's position, and together they
// choose the form. Examples: 123 has k = 3 and n = 3 and gives "123"; 1.25 has n = 1 and gives
// "1.25"; 0.000001 has n = -5 and gives "0.000001"; 1e-7 has n = -6 and gives "1e-7"; 1e21 has n =
// 22 and gives "1e+21".
std::string ScriptJson::numberToString(double value) {
    if (std::isnan(value)) return "NaN";
    // Both 0 and -0 give "0".
    if (value == 0) return "0";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value < 0) return "-" + numberToString(-value);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    int k = static_cast<int>(digits.size());
    int n = exponent + 1;
    // Integers up to 21 digits are written in full: 1.5e20 gives "15" followed by 19 zeros.
    if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) return digits.substr(0, n) + "." + digits.substr(n);
    if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    std::string out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
    return out;
}
