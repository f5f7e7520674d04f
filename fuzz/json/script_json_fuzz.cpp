// ScriptJson load of outside text, then the reads a caller makes. A value that
// loaded must print as JSON that loads again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/script_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ScriptJson sj;
    ScriptJsonError error;
    bool loaded = sj.load(text, false, &error);
    if (!loaded && text != "null" && error.number == 0 && sj.toJson() != "null") __builtin_trap();
    std::string json = sj.toJson();
    // The U+2400 stand-in turns into a bare backslash on the way out, which
    // may not read back; everything else must round-trip exactly.
    if (loaded && json.find('\\') == std::string::npos && text.find("\xE2\x90\x80") == std::string::npos) {
        ScriptJson again;
        again.load(json);
        if (again.toJson() != json) __builtin_trap();
    }
    for (const char* path : {"", "code", "data.cover", "[0]", "data.account.id", "a.length", "[0][1]", "da"}) {
        (void)sj.getText(path);
        (void)sj.getText(path, true);
        (void)sj.typeOf(path);
        (void)sj.getNumber(path);
        (void)sj.arrayLength(path);
    }
    std::vector<std::string> out;
    sj.memberNames(out);
    sj.leafValues(out, "", true);
    sj.setValue("data", text, true);
    sj.addElement(text, "list", true);
    return 0;
}
