#pragma once
// Inside the registry, shared by its two halves and by nothing else:
// registry.cpp opens the store and reads and writes it on each thread's own
// connection; registry_deferred.cpp keeps the writes that wait for another
// program's lock, and the journal of those still waiting when a program ends.

#include <sqlite3.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_journal.h"

namespace registry_store {

// What a call waits for another program's write lock. Short, because the
// window thread reads and writes settings: a write that finds the store busy
// for longer is queued and made by the deferred writer, which waits as long
// as it takes.
inline constexpr int kBusyTimeoutMs = 50;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// One connection per thread, reopened when the store path changes (tests move
// it), with the read statement kept prepared: settings are read on timers, and
// compiling the query each time was most of a read's cost.
struct Connection {
    std::string path;
    pid_t pid = 0;
    Db db;
    Stmt read;  // finalized before the connection closes
    int openCode = SQLITE_OK;  // why db is missing
    std::string openError;
};

// This thread's connection to the store at registryFilePath(); opening waits
// up to openBusyMs for another program's lock.
Connection& threadConnection(int openBusyMs = kBusyTimeoutMs);

// The store at path, or nothing with the reason in rc and error.
Db openStore(const std::string& path, int busyMs, int& rc, std::string& error);

bool isBusy(int rc);
std::string lowerAscii(std::string_view s);

// Tells the problem to the listener, once per kind.
void reportProblem(RegistryProblem::Kind kind, const std::string& path, const std::string& detail,
                   const std::string& keptAs = {});

// What became of a change made over the value it was asked over.
enum class Outcome {
    Made,
    AlreadyThere,  // the store held the change already (a journal made twice)
    Superseded,    // another program changed the value after the change was asked for
};

// Makes the changes in one transaction, each only while the store still
// holds the value it was asked over (any value when that is unknown).
// SQLITE_OK with each change's outcome, or the code that stopped them all.
int makeChanges(sqlite3* db, const std::vector<const StoreChange*>& changes, std::vector<Outcome>& outcomes,
                std::string& error);

// The value of key and name on the connection: SQLITE_ROW with it in found,
// SQLITE_DONE when there is none, or the code that stopped the read.
int readStored(Connection& c, std::string_view key, std::string_view name, StoredValue& found, std::string& error);

// --- registry_deferred.cpp ---

// Makes the store's journal, once per process and store, before anything
// else of the process reads or writes the store.
void makeJournalOnce(const std::string& store);

// The newest value of key and name that waits to be written, if any.
std::optional<StoredValue> pendingValue(const std::string& store, const std::string& key, std::string_view name);
// Whether any write to the store waits.
bool writesPending(const std::string& store);
// Queues a change that found the store busy, behind those waiting.
void queueChange(const std::string& store, StoreChange change, WriteOrigin origin);

}  // namespace registry_store
