#pragma once
// ScriptJson: one JSON value answering JavaScript-style queries, read and
// printed the way a JavaScript engine would (numbers as Number::toString,
// "[object Object]", arrays joined by ","). No script engine is involved:
// the text is parsed as strict JSON (RFC 8259) and paths such as
// "data.cover" or "result.songs[0].id" are looked up, never run as code.
//
// The value is held as the variable "da": a path that starts with "da" and
// names a value is taken as it stands, any other path is relative to "da".
// A text stored by setValue keeps its backslashes as U+2400 inside, and every
// text or JSON result turns U+2400 back into a backslash. Texts in and out are
// UTF-8; a copy of a ScriptJson shares the value with the one it copies.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ScriptJsonError {
    int number = 0;  // non-zero after a failed load
    std::string source;
    std::string description;
    std::string helpFile;
    int helpContext = 0;
    std::string text;
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in UTF-16 units
};

class ScriptJson {
public:
    // Kind codes of typeOf.
    enum Kind { kMissing = 0, kBoolean = 1, kNumber = 2, kObject = 4, kArray = 5, kString = 6, kOther = -1 };

    ScriptJson();
    ~ScriptJson();
    ScriptJson(const ScriptJson&);
    ScriptJson& operator=(const ScriptJson&);

    // Replaces everything held by the value of the text; true when that value
    // is neither null nor missing. `literal` is accepted and has no effect.
    bool load(std::string_view text, bool literal = false, ScriptJsonError* error = nullptr);
    bool clear();
    std::string toJson() const;
    bool setValue(std::string_view path, std::string_view value, bool isJson = false);
    bool setExpression(std::string_view path, std::string_view expression);
    // Rewrites the path into its absolute form; true when it names a value
    // that is neither null nor missing.
    bool resolvePath(std::string& path) const;
    bool exists(std::string_view path) const;
    int typeOf(std::string_view path) const;
    std::string getText(std::string_view path, bool asJson = false) const;
    int memberNames(std::vector<std::string>& names, std::string_view path = {}) const;
    int arrayLength(std::string_view path = {}) const;
    ScriptJson getObject(std::string_view path) const;
    bool addElement(std::string_view value, std::string_view path = {}, bool isJson = false, bool atFront = false);
    ScriptJson getElementObject(int index, std::string_view path = {}) const;
    // Without asJson only a string element gives its text; others give "".
    std::string getElementText(int index, std::string_view path = {}, bool asJson = false) const;
    bool setElement(int index, std::string_view path, std::string_view value, bool isJson = false);
    bool removeElement(int index, std::string_view path = {});
    bool remove(std::string_view path);
    bool setNumber(std::string_view path, double value);
    double getNumber(std::string_view path) const;
    std::string toJsonAt(std::string_view path) const;
    int leafValues(std::vector<std::string>& values, std::string_view path, bool recursive) const;

    // ECMAScript Number::toString(10).
    static std::string numberToString(double value);

    struct Value;
    struct Holder;

private:
    std::shared_ptr<Holder> holder_;
};
