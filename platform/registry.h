#pragma once
// The per-user "registry": typed values under keys named by a path such as
// "Software\Kel_Soft\Kel_Music\Set", kept in one SQLite file that both
// programs share. Key paths and value names compare without regard to ASCII
// case, so a value written under one spelling is read under any other.
//
// Every call may come from any thread; each thread keeps its own connection.
// Nothing is cached: a read always sees the latest committed write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum class RegistryType : int {
    String = 1,        // text
    ExpandString = 2,  // text whose %NAME% references readSetting expands
    Binary = 3,        // raw bytes
    Dword = 4,         // 32-bit number
};

struct RegistryValue {
    RegistryType type = RegistryType::String;
    std::string data;          // text (UTF-8) or raw bytes
    std::uint32_t dword = 0;   // for Dword

    static RegistryValue text(std::string_view s) { return {RegistryType::String, std::string(s), 0}; }
    static RegistryValue expandText(std::string_view s) { return {RegistryType::ExpandString, std::string(s), 0}; }
    static RegistryValue binary(std::string_view b) { return {RegistryType::Binary, std::string(b), 0}; }
    static RegistryValue number(std::uint32_t v) { return {RegistryType::Dword, {}, v}; }
};

// The store file: $KELVO_REGISTRY when set, else
// $XDG_CONFIG_HOME/kelvo/registry.sqlite3 (~/.config when unset).
std::string registryFilePath();

// The value, or nothing when the key, the value or the store is missing or unreadable.
std::optional<RegistryValue> registryRead(std::string_view keyPath, std::string_view valueName);

// Writes the value, creating the key and every missing key above it. False
// when the store cannot be opened or written. A store that another program
// keeps locked for more than a moment does not hold the caller: the write is
// queued, made by a writer thread once the lock is free, and every read of
// this process sees it meanwhile (true is returned).
bool registryWrite(std::string_view keyPath, std::string_view valueName, const RegistryValue& value);

// Waits up to the limit for queued writes to be made; true when none is left.
bool registryWaitForPendingWrites(std::chrono::milliseconds limit);

// What went wrong with the store, told once per kind to the listener (on
// whichever thread met it). A store that is not a database, or a folder in
// its place, is renamed to keptAs and a new one made (Broken); a store that
// cannot be opened (CannotOpen) or written (CannotWrite, such as a read-only
// file) leaves reads at their defaults and writes undone.
struct RegistryProblem {
    enum Kind { Broken = 0, CannotOpen = 1, CannotWrite = 2 };
    Kind kind;
    std::string path;
    std::string detail;  // the system's or the database's reason
    std::string keptAs;  // Broken: where the old store is now
};
using RegistryProblemListener = std::function<void(const RegistryProblem&)>;
// Replaces the listener and forgets which problems were told.
void setRegistryProblemListener(RegistryProblemListener listener);

bool registryDeleteValue(std::string_view keyPath, std::string_view valueName);
// Deletes the key, its values and every key below it.
bool registryDeleteKey(std::string_view keyPath);
bool registryKeyExists(std::string_view keyPath);

// Expands %NAME% references from the environment; an undefined name and a
// lone percent sign are left as written.
std::string expandEnvironmentReferences(std::string_view text);
