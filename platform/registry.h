#pragma once
// The per-user "registry": typed values under keys named by a path such as
// "Software\Kel_Soft\Kel_Music\Set", kept in one SQLite file that both
// programs share. Key paths and value names compare without regard to ASCII
// case, so a value written under one spelling is read under any other.
//
// Every call may come from any thread; each thread keeps its own connection.
// Nothing is cached: a read always sees the latest committed write, or this
// process's own write that still waits for another program's lock.
//
// Writes that waited until a program ended are kept in a journal beside the
// store (registryKeepPendingWrites); the first call of the next process that
// uses the store makes them before it reads or writes anything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What a read found. A store that another program holds locked, or one that
// cannot be opened or read, is a failure of its own, never a missing value.
struct RegistryRead {
    enum Status { Found, Missing, Busy, Failed };
    Status status = Missing;
    RegistryValue value;  // Found
    std::string detail;   // Busy and Failed: the database's or the system's reason

    explicit operator bool() const { return status == Found; }
    const RegistryValue& operator*() const { return value; }
    const RegistryValue* operator->() const { return &value; }
};

// The value of the key and name. A locked store is waited for only a moment,
// since the window thread reads settings.
RegistryRead registryRead(std::string_view keyPath, std::string_view valueName);
// The same read, each step waiting up to `busyWait` for a store that another
// program holds locked.
RegistryRead registryRead(std::string_view keyPath, std::string_view valueName, std::chrono::milliseconds busyWait);

// Who asks for a write: the program, for what it keeps on its own account
// (what plays and where, the play list, window places, caches), or the user,
// changing a setting in a window. Both are stored alike; only the wait
// listener tells them apart.
enum class WriteOrigin { Program, User };

// Writes the value, creating the key and every missing key above it. False
// when the store cannot be opened or written. A store that another program
// keeps locked for more than a moment does not hold the caller: the write is
// queued, made by a writer thread once the lock is free, and every read of
// this process sees it meanwhile (true is returned). A queued write is made
// only over the value the store held when it was asked for: a value another
// program writes meanwhile stays, and the write is given up with a line on
// stderr.
bool registryWrite(std::string_view keyPath, std::string_view valueName, const RegistryValue& value,
                   WriteOrigin origin = WriteOrigin::Program);

// Waits up to the limit for queued writes to be made; true when none is left.
bool registryWaitForPendingWrites(std::chrono::milliseconds limit);

// For the end of a program: waits up to the limit for queued writes, then
// keeps those still waiting in the journal of their store, for the next
// process to make.
struct PendingWritesKept {
    std::size_t kept = 0;  // writes in the journal
    std::size_t lost = 0;  // writes neither made nor kept
    std::string journal;   // the journal's path, when one was needed
    std::string detail;    // why writes were lost
};
PendingWritesKept registryKeepPendingWrites(std::chrono::milliseconds limit);

// A change the user asked for (WriteOrigin::User) that has waited `after`
// for another program's lock is told once to the listener, on the writer's
// thread; what the program writes on its own account never is. A later write
// of the program that takes the place of a waiting change of the user's
// keeps it the user's, waiting since the user asked.
struct RegistryWaiting {
    std::string path;  // the store
    std::string key;
    std::string name;
};
using RegistryWaitListener = std::function<void(const RegistryWaiting&)>;
void setRegistryWaitListener(std::chrono::milliseconds after, RegistryWaitListener listener);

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
