#include "foundation/settings.h"

#include <atomic>

#include "platform/registry.h"

namespace {

std::atomic<std::uint64_t> writes{0};

struct SplitPath {
    std::string key;
    std::string value;
};

// The full path is cut at its last backslash only: `play/fadeInOut` is one
// value name, `Lyrics\lockLyrics` is the value lockLyrics of the sub-key Lyrics.
// A backslash byte never occurs inside a multi-byte UTF-8 character.
SplitPath splitAtLastBackslash(std::string_view full) {
    std::size_t at = full.rfind('\\');
    if (at == std::string_view::npos) return {"", std::string(full)};
    return {std::string(full.substr(0, at)), std::string(full.substr(at + 1))};
}

// The text of what a read found; the default for no value and for a value
// that is not text.
std::string textOf(const RegistryRead& v, std::string_view def) {
    if (!v) return std::string(def);
    switch (v->type) {
        case RegistryType::String: return v->data.substr(0, v->data.find('\0'));
        case RegistryType::ExpandString: return expandEnvironmentReferences(v->data.substr(0, v->data.find('\0')));
        default: return std::string(def);
    }
}

// Every failure gives the default, as a setting that is not set does.
std::string readText(std::string_view key, std::string_view name, std::string_view def) {
    return textOf(registryRead(key, name), def);
}

std::string removeAll(std::string s, std::string_view what) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
    return s;
}

}  // namespace

std::string readSetting(std::string_view name, std::string_view defaultValue) {
    std::string full = std::string(kSettingsBase) + std::string(name);
    SplitPath p = splitAtLastBackslash(full);
    return readText(p.key, p.value, defaultValue);
}

SettingRead readSettingChecked(std::string_view name, std::string_view defaultValue, std::chrono::milliseconds busyWait) {
    SplitPath p = splitAtLastBackslash(std::string(kSettingsBase) + std::string(name));
    const RegistryRead v = registryRead(p.key, p.value, busyWait);
    SettingRead r;
    switch (v.status) {
        case RegistryRead::Found:
        case RegistryRead::Missing: r.text = textOf(v, defaultValue); break;
        case RegistryRead::Busy: r.status = SettingRead::StoreBusy; break;
        case RegistryRead::Failed: r.status = SettingRead::StoreFailed; break;
    }
    r.detail = v.detail;
    return r;
}

void writeSetting(std::string_view name, std::string_view value, WriteOrigin origin) {
    std::string full = std::string(kSettingsBase) + std::string(name);
    SplitPath p = splitAtLastBackslash(full);
    (void)registryWrite(p.key, p.value, RegistryValue::text(value), origin);  // failures are silent by design
    ++writes;
}

std::uint64_t settingsWriteCount() { return writes.load(); }

std::string readRegistryText(std::string_view keyPath, std::string_view valueName, std::string_view defaultValue) {
    return readText(keyPath, valueName, defaultValue);
}

void writeRegistryText(std::string_view keyPath, std::string_view valueName, std::string_view value,
                       WriteOrigin origin) {
    (void)registryWrite(keyPath, valueName, RegistryValue::text(value), origin);
    ++writes;
}

bool isTrueText(std::string_view text) { return text == kTrueText; }

bool valueToBool(const SettingValue& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n != 0;
    if (const auto* b = std::get_if<Bytes>(&value)) {
        std::string s;
        for (auto c : *b)
            if (c != 0x20) s.push_back(static_cast<char>(c));
        // A byte set may carry "假" as program text or as its GBK bytes.
        return !(s.empty() || s == kFalseText || s == "\xBC\xD9");
    }
    const std::string& t = std::get<std::string>(value);
    if (t.empty() || t[0] == '\0') return false;
    std::string stripped = removeAll(removeAll(t, " "), "\u3000");
    return stripped != kFalseText;
}
