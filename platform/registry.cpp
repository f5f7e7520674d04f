#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/registry_journal.h"

namespace fs = std::filesystem;

namespace {

// What a call waits for another program's write lock. Short, because the
// window thread reads and writes settings: a write that finds the store busy
// for longer is queued and made by the deferred writer, which waits as long
// as it takes.
constexpr int kBusyTimeoutMs = 50;
constexpr int kDeferredBusyTimeoutMs = 1000;
// Reads never wait for writers of the write-ahead log; only its rare
// recovery, or a program that locks readers out, holds them, so they wait a
// little longer before they answer that the store is busy.
constexpr int kReadBusyTimeoutMs = 500;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Creates the store file with owner-only rights before SQLite first opens it;
// SQLite gives its -wal and -shm files the same rights. A file that exists is
// never opened here: closing any descriptor of it would drop every POSIX lock
// this process holds on it, SQLite's own included, and another program would
// then take itself for the last user and delete the write-ahead log under us.
// The mutex keeps other threads from opening a new file before its creator has
// closed its descriptor.
bool prepareFile(const std::string& path) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path() && !fs::exists(p.parent_path(), ec)) {
        fs::create_directories(p.parent_path(), ec);
        if (ec) return false;
        ::chmod(p.parent_path().c_str(), 0700);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    return true;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// --- Problems: told once each, to whoever listens ---

std::mutex problemMutex;
RegistryProblemListener problemListener;
bool problemTold[3] = {};

void reportProblem(RegistryProblem::Kind kind, const std::string& path, const std::string& detail,
                   const std::string& keptAs = {}) {
    RegistryProblemListener listener;
    {
        std::lock_guard lock(problemMutex);
        bool& told = problemTold[static_cast<int>(kind)];
        if (told) return;
        told = true;
        listener = problemListener;
    }
    if (listener) listener({kind, path, detail, keptAs});
}

std::string errorText(sqlite3* db, int rc) {
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// A store that is not a database, or a folder where the file should be, is
// renamed beside itself with the time (its journal files with it), never
// deleted: the user may want it back. Only what was found broken is moved,
// so a store another thread made afresh meanwhile stays.
std::string moveAside(const std::string& path, const struct stat& broken) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != broken.st_ino || now.st_dev != broken.st_dev) return {};
    const std::string aside = besideWithTime(path, "broken");
    if (::rename(path.c_str(), aside.c_str()) != 0) return {};
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        (void)::rename((path + suffix).c_str(), (aside + suffix).c_str());
    return aside;
}

// Opens the store and makes sure it holds the tables, waiting up to busyMs
// for another program's lock. The result code is SQLITE_NOTADB for a file
// that is not a store.
Db openOnce(const std::string& path, int busyMs, int& rc, std::string& error) {
    if (!prepareFile(path)) {
        rc = SQLITE_CANTOPEN;
        error = std::strerror(errno);
        return nullptr;
    }
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = errorText(db.get(), rc);
        return nullptr;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), busyMs);
    exec(db.get(), "PRAGMA journal_mode=WAL");
    exec(db.get(), "PRAGMA synchronous=NORMAL");
    rc = sqlite3_exec(db.get(),
                      "CREATE TABLE IF NOT EXISTS reg_keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
                      "CREATE TABLE IF NOT EXISTS reg_values(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL"
                      " COLLATE NOCASE, type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, name))",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = errorText(db.get(), rc);
        return nullptr;
    }
    return db;
}

// The store, or nothing with the reason in rc and error. A store that another
// program holds locked is no problem to tell: the next call tries again.
Db openStore(const std::string& path, int busyMs, int& rc, std::string& error) {
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    rc = SQLITE_OK;
    error.clear();
    if (existed && S_ISDIR(before.st_mode)) {
        rc = SQLITE_NOTADB;
        error = "a folder is in its place";
    }
    Db db = rc == SQLITE_OK ? openOnce(path, busyMs, rc, error) : nullptr;
    if (db) return db;
    if (isBusy(rc)) return nullptr;
    const int primary = rc & 0xFF;
    if (existed && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)) {
        db.reset();
        const std::string brokenError = error;
        const std::string aside = moveAside(path, before);
        // Moved here, or already replaced by another thread: either way a
        // new store is there to open.
        Db fresh = openOnce(path, busyMs, rc, error);
        if (fresh) {
            if (!aside.empty()) reportProblem(RegistryProblem::Broken, path, brokenError, aside);
            return fresh;
        }
    }
    reportProblem(RegistryProblem::CannotOpen, path, error);
    return nullptr;
}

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

Connection& threadConnection(int openBusyMs = kBusyTimeoutMs) {
    thread_local Connection slot;
    std::string path = registryFilePath();
    if (slot.db && slot.pid != ::getpid()) {
        // A connection must not cross fork(); the child leaves it alone and opens its own.
        (void)slot.read.release();
        (void)slot.db.release();
    }
    if (!slot.db || slot.path != path) {
        slot.read.reset();
        slot.db = openStore(path, openBusyMs, slot.openCode, slot.openError);
        slot.path = path;
        slot.pid = ::getpid();
    }
    return slot;
}

Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
}

void bindText(sqlite3_stmt* s, int index, std::string_view v) {
    sqlite3_bind_text(s, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// A key path without leading, trailing or doubled backslashes.
std::string normaliseKey(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

bool stepDone(sqlite3_stmt* s) { return sqlite3_step(s) == SQLITE_DONE; }

class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db), open_(exec(db, "BEGIN IMMEDIATE")) {}
    // Takes over a transaction the caller began.
    Transaction(sqlite3* db, bool begun) : db_(db), open_(begun) {}
    ~Transaction() {
        if (open_) exec(db_, "ROLLBACK");
    }
    bool ok() const { return open_; }
    bool commit() { return commitCode() == SQLITE_OK; }
    int commitCode() {
        open_ = false;
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_;
    bool open_;
};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What became of a change made over the value it was asked over.
enum class Outcome {
    Made,
    AlreadyThere,  // the store held the change already (a journal made twice)
    Superseded,    // another program changed the value after the change was asked for
};

// The value of key and name in the store: SQLITE_ROW with it in found,
// SQLITE_DONE when there is none, or the code that stopped the read. The
// caller resets the statement.
int selectStored(sqlite3_stmt* select, std::string_view key, std::string_view name, StoredValue& found) {
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    bindText(select, 1, key);
    bindText(select, 2, name);
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW) return rc;
    found.type = static_cast<RegistryType>(sqlite3_column_int(select, 0));
    const void* blob = sqlite3_column_blob(select, 1);
    const int size = sqlite3_column_bytes(select, 1);
    found.bytes.assign(blob && size > 0 ? static_cast<const char*>(blob) : "", blob && size > 0 ? size : 0);
    return rc;
}

// Makes the changes in one transaction, each only while the store still
// holds the value it was asked over (any value when that is unknown).
// SQLITE_OK with each change's outcome, or the code that stopped them all.
int makeChanges(sqlite3* db, const std::vector<const StoreChange*>& changes, std::vector<Outcome>& outcomes,
                std::string& error) {
    auto failed = [&](int rc) {
        error = errorText(db, rc);
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    };
    outcomes.clear();
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    Transaction tx(db, true);
    Stmt addKey = prepare(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
    Stmt put = prepare(db,
                       "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    Stmt current = prepare(db, "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2");
    if (!addKey || !put || !current) return failed(sqlite3_errcode(db));
    for (const StoreChange* change : changes) {
        if (change->base != StoreChange::Base::Unknown) {
            StoredValue now;
            rc = selectStored(current.get(), change->key, change->name, now);
            sqlite3_reset(current.get());
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed(rc);
            const bool there = rc == SQLITE_ROW;
            if (there && now == change->value) {
                outcomes.push_back(Outcome::AlreadyThere);
                continue;
            }
            const bool asAsked = change->base == StoreChange::Base::Absent ? !there : there && now == change->baseValue;
            if (!asAsked) {
                outcomes.push_back(Outcome::Superseded);
                continue;
            }
        }
        const std::string& key = change->key;
        for (std::size_t at = key.find('\\'); ; at = key.find('\\', at + 1)) {
            std::string_view prefix = at == std::string::npos ? std::string_view(key) : std::string_view(key).substr(0, at);
            sqlite3_reset(addKey.get());
            bindText(addKey.get(), 1, prefix);
            if ((rc = sqlite3_step(addKey.get())) != SQLITE_DONE) return failed(rc);
            if (at == std::string::npos) break;
        }
        sqlite3_reset(put.get());
        bindText(put.get(), 1, key);
        bindText(put.get(), 2, change->name);
        sqlite3_bind_int(put.get(), 3, static_cast<int>(change->value.type));
        sqlite3_bind_blob(put.get(), 4, change->value.bytes.data(), static_cast<int>(change->value.bytes.size()),
                          SQLITE_TRANSIENT);
        if ((rc = sqlite3_step(put.get())) != SQLITE_DONE) return failed(rc);
        outcomes.push_back(Outcome::Made);
    }
    if ((rc = tx.commitCode()) != SQLITE_OK) return failed(rc);
    return SQLITE_OK;
}

// The value of key and name on this thread's connection, its statement kept
// prepared and reset on every way out, so that no read transaction stays open
// between reads.
int readStored(Connection& c, std::string_view key, std::string_view name, StoredValue& found, std::string& error) {
    if (!c.read) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v3(c.db.get(), "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2",
                                          -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) {
            error = errorText(c.db.get(), rc);
            return rc;
        }
        c.read.reset(s);
    }
    const int rc = selectStored(c.read.get(), key, name, found);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) error = errorText(c.db.get(), rc);
    sqlite3_reset(c.read.get());
    sqlite3_clear_bindings(c.read.get());
    return rc;
}

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool sameValue(const StoreChange& a, const StoreChange& b) {
    return lowerAscii(a.key) == lowerAscii(b.key) && lowerAscii(a.name) == lowerAscii(b.name);
}

// A line on stderr, for what no listener is told: a program may meet it
// before it has any.
void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str()); }

void tellSuperseded(const std::string& store, const StoreChange& change) {
    say(store + ": " + change.key + "\\" + change.name +
        " was written by another program after this change of it was asked for; that value stays");
}

// Writes that found the store busy, in order, made by one writer thread that
// waits for the lock as long as it takes. Until a write is made, reads of
// this process see it from here, so a setting written is what the next read
// gives. A later write of the same value takes the place of one of this
// process not yet begun, so the queue holds at most three writes of a value:
// one being made, one from a journal, the newest.
struct PendingWrite {
    std::string path;  // the store it belongs to
    StoreChange change;
    // When the oldest change of this value still waiting was asked for.
    std::chrono::steady_clock::time_point queuedAt;
    std::uint64_t journalId = 0;  // the journal it came from; 0: asked for by this program
    bool told = false;            // to the wait listener
};

struct DeferredWriter {
    std::mutex mutex;
    // --- guarded by the mutex, taken through hold() ---
    std::condition_variable* changed = new std::condition_variable();  // never freed: see hold()
    pid_t pid = ::getpid();
    std::deque<PendingWrite> queue;  // the front is the one being made
    bool threadStarted = false;
    // The journal each store's queue began with, removed once the queue of
    // that store is empty, unless one of its changes could not be made.
    std::vector<std::pair<std::string, std::uint64_t>> journals;
    std::vector<std::uint64_t> failedJournals;
    std::chrono::milliseconds waitAfter{0};
    RegistryWaitListener waitListener;

    // The lock. A child made by fork has no writer thread (threads do not
    // cross fork) and starts with nothing queued: what its parent queued,
    // the parent writes. Its condition variable is new, since the parent's
    // may have had waiters.
    std::unique_lock<std::mutex> hold() {
        std::unique_lock lock(mutex);
        if (pid != ::getpid()) {
            pid = ::getpid();
            queue.clear();
            journals.clear();
            failedJournals.clear();
            threadStarted = false;
            changed = new std::condition_variable();
        }
        return lock;
    }

    static bool matches(const PendingWrite& w, const std::string& path, const std::string& key, std::string_view name) {
        return w.path == path && lowerAscii(w.change.key) == lowerAscii(key) && lowerAscii(w.change.name) == lowerAscii(name);
    }

    // The newest pending value of key and name in the store, if any.
    std::optional<StoredValue> find(const std::string& path, const std::string& key, std::string_view name) {
        auto lock = hold();
        for (auto it = queue.rbegin(); it != queue.rend(); ++it)
            if (matches(*it, path, key, name)) return it->change.value;
        return std::nullopt;
    }

    bool pendingFor(const std::string& path) {
        auto lock = hold();
        return std::any_of(queue.begin(), queue.end(), [&](const PendingWrite& w) { return w.path == path; });
    }

    void add(const std::string& path, StoreChange change);
    void addJournal(const std::string& path, const Journal& journal);

    bool waitEmpty(std::chrono::milliseconds limit) {
        auto lock = hold();
        return changed->wait_for(lock, limit, [&] { return queue.empty(); });
    }

    std::vector<PendingWrite> snapshot() {
        auto lock = hold();
        return {queue.begin(), queue.end()};
    }

    void startThread() {
        if (!threadStarted) {
            threadStarted = true;
            std::thread([this] { run(); }).detach();
        }
        changed->notify_all();
    }

    void run();
    void finishFront(bool made);
    void tellLongWaits();
};

DeferredWriter& deferred() {
    static auto* writer = new DeferredWriter();  // lives as long as the process: its thread may outlive main
    return *writer;
}

// The value the store holds before a change is queued, read on the calling
// thread's connection; unknown when the store cannot be read at once.
void readBase(StoreChange& change) {
    change.base = StoreChange::Base::Unknown;
    Connection& c = threadConnection();
    if (!c.db) return;
    sqlite3_busy_timeout(c.db.get(), kBusyTimeoutMs);
    std::string error;
    const int rc = readStored(c, change.key, change.name, change.baseValue, error);
    if (rc == SQLITE_ROW) change.base = StoreChange::Base::Present;
    if (rc == SQLITE_DONE) change.base = StoreChange::Base::Absent;
}

void DeferredWriter::add(const std::string& path, StoreChange change) {
    auto lock = hold();
    PendingWrite write{path, std::move(change), std::chrono::steady_clock::now(), 0, false};
    auto last = std::find_if(queue.rbegin(), queue.rend(),
                             [&](const PendingWrite& w) { return matches(w, path, write.change.key, write.change.name); });
    if (last == queue.rend()) {
        // Read under the lock: no write of this value can be made meanwhile.
        readBase(write.change);
    } else if (std::next(last) == queue.rend() || last->journalId != 0) {
        // Being made now, or a change of a journal, which another process
        // that found the journal may make first: this change follows it.
        write.change.base = StoreChange::Base::Present;
        write.change.baseValue = last->change.value;
    } else {
        // Not begun: this change takes its place, over the value that one was asked over.
        write.change.base = last->change.base;
        write.change.baseValue = last->change.baseValue;
        write.queuedAt = last->queuedAt;
        write.told = last->told;
        queue.erase(std::next(last).base());
    }
    queue.push_back(std::move(write));
    startThread();
}

void DeferredWriter::addJournal(const std::string& path, const Journal& journal) {
    auto lock = hold();
    const auto now = std::chrono::steady_clock::now();
    // Changes of an earlier run: never told as waiting changes of this one.
    for (const StoreChange& change : journal.changes) queue.push_back({path, change, now, journal.id, true});
    journals.emplace_back(path, journal.id);
    startThread();
}

// Removes the store's journal when it is still the one with the id.
void removeJournal(const std::string& store, std::uint64_t id) {
    JournalLock lock(store);
    const std::string path = journalPathOf(store);
    const JournalFile file = readJournalFile(path);
    if (file.status == JournalFile::Read && file.journal.id == id) ::unlink(path.c_str());
}

void DeferredWriter::finishFront(bool made) {
    std::string path;
    std::uint64_t journalDone = 0;
    {
        auto lock = hold();
        const PendingWrite& front = queue.front();
        path = front.path;
        if (!made && front.journalId) failedJournals.push_back(front.journalId);
        const bool lastOfStore =
            std::count_if(queue.begin(), queue.end(), [&](const PendingWrite& w) { return w.path == path; }) == 1;
        auto journal = std::find_if(journals.begin(), journals.end(), [&](const auto& j) { return j.first == path; });
        if (lastOfStore && journal != journals.end()) {
            if (std::find(failedJournals.begin(), failedJournals.end(), journal->second) == failedJournals.end())
                journalDone = journal->second;
            journals.erase(journal);
        }
    }
    // Before the queue is seen empty, so that an end waiting for it leaves no
    // journal behind whose changes are all made.
    if (journalDone) removeJournal(path, journalDone);
    auto lock = hold();
    queue.pop_front();
    changed->notify_all();
}

void DeferredWriter::tellLongWaits() {
    std::vector<RegistryWaiting> due;
    RegistryWaitListener listener;
    {
        auto lock = hold();
        if (!waitListener) return;
        listener = waitListener;
        const auto now = std::chrono::steady_clock::now();
        for (PendingWrite& w : queue)
            if (!w.told && now - w.queuedAt >= waitAfter) {
                w.told = true;
                due.push_back({w.path, w.change.key, w.change.name});
            }
    }
    for (const RegistryWaiting& w : due) listener(w);
}

void DeferredWriter::run() {
    int openFailures = 0;
    for (;;) {
        PendingWrite write;
        {
            auto lock = hold();
            changed->wait(lock, [&] { return !queue.empty(); });
            write = queue.front();
        }
        // The write's store, on this thread's own connection.
        Connection& c = threadConnection();
        if (!c.db || c.path != write.path) {
            c.read.reset();
            c.db = openStore(write.path, kBusyTimeoutMs, c.openCode, c.openError);
            c.path = write.path;
            c.pid = ::getpid();
        }
        if (!c.db) {
            // Locked while opening, or gone for a moment: try again shortly.
            // Only a store that stays unusable gives the write up.
            if (isBusy(c.openCode) || ++openFailures < 50) {
                tellLongWaits();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            reportProblem(RegistryProblem::CannotWrite, write.path, c.openError);
            finishFront(false);
            continue;
        }
        openFailures = 0;
        sqlite3_busy_timeout(c.db.get(), kDeferredBusyTimeoutMs);
        std::vector<Outcome> outcomes;
        std::string error;
        const int rc = makeChanges(c.db.get(), {&write.change}, outcomes, error);
        if (isBusy(rc)) {  // waited its while; the lock is still held
            tellLongWaits();
            continue;
        }
        if (rc != SQLITE_OK)
            reportProblem(RegistryProblem::CannotWrite, write.path, error);
        else if (outcomes.front() == Outcome::Superseded)
            tellSuperseded(write.path, write.change);
        finishFront(rc == SQLITE_OK);
    }
}

// Which stores this process has looked at for a journal; a child made by
// fork looks again.
struct JournalsSeen {
    std::mutex mutex;
    pid_t pid = 0;
    std::vector<std::string> stores;
};

// The changes of the store's journal, made before anything else of this
// process reads or writes the store: at once when the store is free, else
// queued, where every read of this process finds them until the writer has
// made them. A journal that is not whole is set aside and nothing of it made.
void makeJournal(const std::string& store) {
    const std::string path = journalPathOf(store);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    JournalLock lock(store);
    JournalFile file = readJournalFile(path);
    switch (file.status) {
    case JournalFile::Absent: return;
    case JournalFile::Unreadable: say("the unsaved settings in " + path + " cannot be read (" + file.detail + ")"); return;
    case JournalFile::Damaged: {
        const std::string aside = setJournalAside(path);
        say("the unsaved settings in " + path + " are damaged (" + file.detail + "); none of them was made" +
            (aside.empty() ? std::string() : "; the file is kept as " + aside));
        return;
    }
    case JournalFile::Read: break;
    }
    if (file.journal.changes.empty()) {
        ::unlink(path.c_str());
        return;
    }
    Connection& c = threadConnection();
    if (c.db) {
        sqlite3_busy_timeout(c.db.get(), kBusyTimeoutMs);
        std::vector<const StoreChange*> changes;
        for (const StoreChange& change : file.journal.changes) changes.push_back(&change);
        std::vector<Outcome> outcomes;
        std::string error;
        const int rc = makeChanges(c.db.get(), changes, outcomes, error);
        if (rc == SQLITE_OK) {
            for (std::size_t i = 0; i < outcomes.size(); ++i)
                if (outcomes[i] == Outcome::Superseded) tellSuperseded(store, *changes[i]);
            ::unlink(path.c_str());
            return;
        }
        if (!isBusy(rc)) reportProblem(RegistryProblem::CannotWrite, store, error);
    }
    deferred().addJournal(store, file.journal);
}

void makeJournalOnce(const std::string& store) {
    static auto* seen = new JournalsSeen();  // lives as long as the process: threads may read after main
    std::lock_guard lock(seen->mutex);
    if (seen->pid != ::getpid()) {
        seen->pid = ::getpid();
        seen->stores.clear();
    }
    if (std::find(seen->stores.begin(), seen->stores.end(), store) != seen->stores.end()) return;
    seen->stores.push_back(store);
    makeJournal(store);
}

// This thread's connection to the store, for calls that use it directly.
sqlite3* connection() {
    makeJournalOnce(registryFilePath());
    return threadConnection().db.get();
}

}  // namespace

std::string registryFilePath() {
    if (const char* p = std::getenv("KELVO_REGISTRY"); p && *p) return p;
    fs::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = fs::path(h) / ".config";
    } else {
        base = "/tmp";
    }
    return (base / "kelvo" / "registry.sqlite3").string();
}

namespace {

RegistryRead readFailure(int rc, std::string detail) {
    RegistryRead r;
    r.status = isBusy(rc) ? RegistryRead::Busy : RegistryRead::Failed;
    r.detail = std::move(detail);
    return r;
}

// One read on this thread's connection: opening waits up to openBusyMs for
// another program's lock, the query up to readBusyMs.
RegistryRead readValue(std::string_view keyPath, std::string_view valueName, int openBusyMs, int readBusyMs) {
    const std::string store = registryFilePath();
    makeJournalOnce(store);
    const std::string key = normaliseKey(keyPath);
    RegistryRead r;
    if (auto pending = deferred().find(store, key, valueName)) {
        r.status = RegistryRead::Found;
        r.value = registryValueOf(*pending);
        return r;
    }
    Connection& c = threadConnection(openBusyMs);
    if (!c.db) return readFailure(c.openCode, c.openError);
    sqlite3_busy_timeout(c.db.get(), readBusyMs);
    StoredValue found;
    const int rc = readStored(c, key, valueName, found, r.detail);
    if (rc == SQLITE_DONE) return r;
    if (rc != SQLITE_ROW) return readFailure(rc, r.detail);
    r.status = RegistryRead::Found;
    r.value = registryValueOf(found);
    return r;
}

}  // namespace

RegistryRead registryRead(std::string_view keyPath, std::string_view valueName) {
    return readValue(keyPath, valueName, kBusyTimeoutMs, kReadBusyTimeoutMs);
}

RegistryRead registryRead(std::string_view keyPath, std::string_view valueName, std::chrono::milliseconds busyWait) {
    const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(busyWait.count(), 0, 600000));
    return readValue(keyPath, valueName, ms, ms);
}

bool registryWrite(std::string_view keyPath, std::string_view valueName, const RegistryValue& value) {
    std::string key = normaliseKey(keyPath);
    if (key.empty()) return false;
    const std::string path = registryFilePath();
    makeJournalOnce(path);
    StoreChange change{std::move(key), std::string(valueName), storedValueOf(value), StoreChange::Base::Unknown, {},
                       wallClockMs()};
    // Behind writes still waiting, a write waits too: the order holds.
    if (deferred().pendingFor(path)) {
        deferred().add(path, std::move(change));
        return true;
    }
    Connection& c = threadConnection();
    if (!c.db && !isBusy(c.openCode)) return false;
    int rc = c.openCode;
    std::string error;
    if (c.db) {
        sqlite3_busy_timeout(c.db.get(), kBusyTimeoutMs);
        std::vector<Outcome> outcomes;
        rc = makeChanges(c.db.get(), {&change}, outcomes, error);
        if (rc == SQLITE_OK) return true;
    }
    if (isBusy(rc)) {
        deferred().add(path, std::move(change));
        return true;
    }
    reportProblem(RegistryProblem::CannotWrite, path, error);
    return false;
}

bool registryWaitForPendingWrites(std::chrono::milliseconds limit) { return deferred().waitEmpty(limit); }

PendingWritesKept registryKeepPendingWrites(std::chrono::milliseconds limit) {
    PendingWritesKept kept;
    if (deferred().waitEmpty(limit)) return kept;
    const std::vector<PendingWrite> waiting = deferred().snapshot();
    std::vector<std::string> stores;
    for (const PendingWrite& w : waiting)
        if (std::find(stores.begin(), stores.end(), w.path) == stores.end()) stores.push_back(w.path);
    for (const std::string& store : stores) {
        std::vector<StoreChange> mine;
        std::vector<std::uint64_t> cameFrom;  // the journals that some of them came from
        bool allFromOneJournal = true;
        for (const PendingWrite& w : waiting) {
            if (w.path != store) continue;
            mine.push_back(w.change);
            if (w.journalId && std::find(cameFrom.begin(), cameFrom.end(), w.journalId) == cameFrom.end())
                cameFrom.push_back(w.journalId);
            allFromOneJournal = allFromOneJournal && w.journalId && cameFrom.size() == 1;
        }
        const std::string path = journalPathOf(store);
        kept.journal = path;
        JournalLock lock(store);
        const JournalFile there = readJournalFile(path);
        // Still the journal they came from: it holds them already.
        if (there.status == JournalFile::Read && allFromOneJournal && cameFrom.front() == there.journal.id) {
            kept.kept += mine.size();
            continue;
        }
        Journal out;
        out.id = newJournalId();
        if (there.status == JournalFile::Read &&
            std::find(cameFrom.begin(), cameFrom.end(), there.journal.id) == cameFrom.end()) {
            // Another program ended with changes waiting after this one
            // looked: both are kept, and of two changes of one value the
            // later asked for.
            auto latest = [](const std::vector<StoreChange>& changes, const StoreChange& of) {
                std::int64_t at = -1;
                for (const StoreChange& c : changes)
                    if (sameValue(c, of)) at = std::max(at, c.madeAtMs);
                return at;
            };
            const std::vector<StoreChange>& theirs = there.journal.changes;
            for (const StoreChange& c : theirs)
                if (latest(theirs, c) > latest(mine, c)) out.changes.push_back(c);
            std::vector<StoreChange> later;
            for (const StoreChange& c : mine)
                if (latest(theirs, c) <= latest(mine, c)) later.push_back(c);
            mine = std::move(later);
        } else if (there.status == JournalFile::Damaged) {
            const std::string aside = setJournalAside(path);
            say("the unsaved settings in " + path + " were damaged (" + there.detail + ")" +
                (aside.empty() ? std::string() : "; the file is kept as " + aside));
        }
        out.changes.insert(out.changes.end(), mine.begin(), mine.end());
        // A journal has a size limit that no list of settings comes near;
        // the largest values would go first.
        auto bytesOf = [](const StoreChange& c) {
            return c.key.size() + c.name.size() + c.value.bytes.size() + c.baseValue.bytes.size() + 128;
        };
        std::size_t size = 0;
        for (const StoreChange& c : out.changes) size += bytesOf(c);
        while (size > kJournalMaxBytes && !out.changes.empty()) {
            auto largest = std::max_element(out.changes.begin(), out.changes.end(),
                                            [&](const StoreChange& a, const StoreChange& b) { return bytesOf(a) < bytesOf(b); });
            size -= bytesOf(*largest);
            say("the unsaved setting " + largest->key + "\\" + largest->name + " is too large to keep");
            out.changes.erase(largest);
            ++kept.lost;
        }
        std::string error;
        if (writeJournalFile(path, out, error)) {
            kept.kept += out.changes.size();
        } else {
            kept.lost += out.changes.size();
            kept.detail = error;
        }
    }
    return kept;
}

void setRegistryWaitListener(std::chrono::milliseconds after, RegistryWaitListener listener) {
    DeferredWriter& w = deferred();
    auto lock = w.hold();
    w.waitAfter = after;
    w.waitListener = std::move(listener);
}

void setRegistryProblemListener(RegistryProblemListener listener) {
    std::lock_guard lock(problemMutex);
    problemListener = std::move(listener);
    for (bool& told : problemTold) told = false;
}

bool registryDeleteValue(std::string_view keyPath, std::string_view valueName) {
    (void)registryWaitForPendingWrites(std::chrono::seconds(30));
    sqlite3* db = connection();
    if (!db) return false;
    Stmt s = prepare(db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    if (!s) return false;
    bindText(s.get(), 1, normaliseKey(keyPath));
    bindText(s.get(), 2, valueName);
    return stepDone(s.get()) && sqlite3_changes(db) > 0;
}

bool registryDeleteKey(std::string_view keyPath) {
    (void)registryWaitForPendingWrites(std::chrono::seconds(30));
    sqlite3* db = connection();
    if (!db) return false;
    std::string key = normaliseKey(keyPath);
    if (key.empty()) return false;
    Transaction tx(db);
    if (!tx.ok()) return false;
    // Sub-keys are matched by prefix compared without case; LIKE would treat
    // % and _ in a key name as wildcards, so compare the prefix directly.
    const char* sqls[] = {
        "DELETE FROM reg_values WHERE key = ?1 OR (length(key) > length(?1) AND"
         " substr(key, 1, length(?1) + 1) COLLATE NOCASE = ?1 || '\\')",
        "DELETE FROM reg_keys WHERE path = ?1 OR (length(path) > length(?1) AND"
         " substr(path, 1, length(?1) + 1) COLLATE NOCASE = ?1 || '\\')",
    };
    for (const char* sql : sqls) {
        Stmt s = prepare(db, sql);
        if (!s) return false;
        bindText(s.get(), 1, key);
        if (!stepDone(s.get())) return false;
    }
    return tx.commit();
}

bool registryKeyExists(std::string_view keyPath) {
    sqlite3* db = connection();
    if (!db) return false;
    Stmt s = prepare(db, "SELECT 1 FROM reg_keys WHERE path = ?1");
    if (!s) return false;
    bindText(s.get(), 1, normaliseKey(keyPath));
    return sqlite3_step(s.get()) == SQLITE_ROW;
}

std::string expandEnvironmentReferences(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        std::string name(text.substr(open + 1, close - open - 1));
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out.append(value);
            i = close + 1;
        } else {
            // Left as written; the closing sign may open the next reference.
            out.append(text.substr(open, close - open));
            i = close;
        }
    }
    out.append(text.substr(i));
    return out;
}
