#pragma once
// The journal of store writes that a program could not make before it ended,
// because another program held the store's write lock. It lies beside the
// store (the store's name + ".pending"), owner-only, and is always written
// whole: under a temporary name, synced, then renamed into place. The next
// program that uses the store makes its changes before its first read or
// write (registry.cpp).
//
// Each change carries the value the store held when it was asked for (its
// base). It is made only while the store still holds that base, or already
// holds the change: so a journal made twice changes nothing the second time,
// and a value another program wrote after the change was asked for stays.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

// A value as the store keeps it: its type and its bytes (a number as four
// little-endian bytes).
struct StoredValue {
    RegistryType type = RegistryType::String;
    std::string bytes;
    bool operator==(const StoredValue&) const = default;
};

StoredValue storedValueOf(const RegistryValue& value);
RegistryValue registryValueOf(const StoredValue& stored);

struct StoreChange {
    enum class Base : unsigned char {
        Unknown = 0,  // the store could not be read: the change is made whatever it holds
        Absent = 1,   // the value did not exist
        Present = 2,  // the value was baseValue
    };
    std::string key;  // normalised key path
    std::string name;
    StoredValue value;
    Base base = Base::Unknown;
    StoredValue baseValue;      // Present
    std::int64_t madeAtMs = 0;  // when it was asked for: milliseconds since 1970 (UTC)
};

struct Journal {
    std::uint64_t id = 0;  // drawn anew for every journal written
    std::vector<StoreChange> changes;  // in the order they are to be made
};

// Larger journals are never written nor read: a full play list is a few MB.
inline constexpr std::size_t kJournalMaxBytes = 64u << 20;

std::string journalPathOf(const std::string& store);
std::uint64_t newJournalId();

std::string encodeJournal(const Journal& journal);
// The journal, or nothing when the bytes are not one whole journal.
std::optional<Journal> decodeJournal(std::string_view bytes);

struct JournalFile {
    enum Status { Absent, Read, Damaged, Unreadable };
    Status status = Absent;
    Journal journal;     // Read
    std::string detail;  // Damaged and Unreadable: why
};
JournalFile readJournalFile(const std::string& path);

// Writes the journal whole in place of any journal there; false with the
// reason when it could not, in which case the journal there is untouched.
bool writeJournalFile(const std::string& path, const Journal& journal, std::string& error);

// path + "." + tag + "-" + the local time, then "-2", "-3"... while that is taken.
std::string besideWithTime(const std::string& path, std::string_view tag);

// Renames the file beside itself with the time; its new name, "" when it
// could not be moved.
std::string setJournalAside(const std::string& path);

// Keeps other programs from reading, writing or removing the journal of a
// store meanwhile (a lock on the store's folder). A lock not had within a
// couple of seconds is gone without: each journal is written whole anyway.
class JournalLock {
public:
    explicit JournalLock(const std::string& store);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    int fd_ = -1;
};
