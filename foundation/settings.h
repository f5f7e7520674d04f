#pragma once
// The settings store: one text value per setting name in the per-user
// registry, read where it is used with the caller's default, written where it
// changes. No cache, so a write is seen by every reader's next read, in both
// programs.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/text.h"
#include "platform/registry.h"

inline constexpr std::string_view kSettingsBase = "Software\\Kel_Soft\\Kel_Music\\Set\\";
// The key that holds values outside the settings, such as PlayInfo.
inline constexpr std::string_view kProgramKey = "Software\\Kel_Soft\\Kel_Music";

inline constexpr std::string_view kTrueText = "真";
inline constexpr std::string_view kFalseText = "假";

// The setting's text, or the default when it is missing or not a text value.
// A stored empty text gives "". An expandable text has its %VAR% references expanded.
std::string readSetting(std::string_view name, std::string_view defaultValue = {});
// Stores the text; creates missing keys; fails silently. A setting the user
// changes in a window is written with WriteOrigin::User: the user hears of it
// when another program's lock keeps it waiting, never of what the program
// keeps on its own account.
void writeSetting(std::string_view name, std::string_view value, WriteOrigin origin = WriteOrigin::Program);

// readSetting for a caller that must tell a store it could not read from a
// setting that is not set.
struct SettingRead {
    enum Status {
        Read,       // text is the setting, or the default when it is not set
        StoreBusy,  // another program held the store locked past the wait
        StoreFailed // the store could not be opened or read
    };
    Status status = Read;
    std::string text;
    std::string detail;  // why the store gave nothing
};
SettingRead readSettingChecked(std::string_view name, std::string_view defaultValue,
                               std::chrono::milliseconds busyWait);

// How many settings this program has written so far (any thread). Only this
// program writes settings: a window that looks at some many times a second
// reads them again only after this count moved.
std::uint64_t settingsWriteCount();

// The same rules for a value under any key path of the store.
std::string readRegistryText(std::string_view keyPath, std::string_view valueName, std::string_view defaultValue = {});
void writeRegistryText(std::string_view keyPath, std::string_view valueName, std::string_view value,
                       WriteOrigin origin = WriteOrigin::Program);

// True exactly for the bytes of "真".
bool isTrueText(std::string_view text);

// A value that carries its own kind: an integer, a text or a byte set.
using SettingValue = std::variant<std::int64_t, std::string, Bytes>;

// The truth of a loosely typed value: an integer is true unless 0; a byte set
// is false when, without ASCII spaces, it is empty or "假"; a text is false when
// it is empty or, without ASCII and full-width spaces, "假". Anything else is true.
bool valueToBool(const SettingValue& value);
