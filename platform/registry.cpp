#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/registry_journal.h"
#include "platform/registry_store.h"

namespace fs = std::filesystem;

namespace registry_store {

namespace {

// Reads never wait for writers of the write-ahead log; only its rare
// recovery, or a program that locks readers out, holds them, so they wait a
// little longer before they answer that the store is busy.
constexpr int kReadBusyTimeoutMs = 500;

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

}  // namespace

void reportProblem(RegistryProblem::Kind kind, const std::string& path, const std::string& detail,
                   const std::string& keptAs) {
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

bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

namespace {

std::string errorText(sqlite3* db, int rc) {
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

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

}  // namespace

// A store that another program holds locked is no problem to tell: the next
// call tries again.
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

Connection& threadConnection(int openBusyMs) {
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

namespace {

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

}  // namespace

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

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

}  // namespace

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

// The statement is kept prepared and reset on every way out, so that no read
// transaction stays open between reads.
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

}  // namespace registry_store

using namespace registry_store;

namespace {

// This thread's connection to the store, for calls that use it directly.
sqlite3* connection() {
    makeJournalOnce(registryFilePath());
    return threadConnection().db.get();
}

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
    if (auto pending = pendingValue(store, key, valueName)) {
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

bool registryWrite(std::string_view keyPath, std::string_view valueName, const RegistryValue& value,
                   WriteOrigin origin) {
    std::string key = normaliseKey(keyPath);
    if (key.empty()) return false;
    const std::string path = registryFilePath();
    makeJournalOnce(path);
    StoreChange change{std::move(key), std::string(valueName), storedValueOf(value), StoreChange::Base::Unknown, {},
                       wallClockMs()};
    // Behind writes still waiting, a write waits too: the order holds.
    if (writesPending(path)) {
        queueChange(path, std::move(change), origin);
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
        queueChange(path, std::move(change), origin);
        return true;
    }
    reportProblem(RegistryProblem::CannotWrite, path, error);
    return false;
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
