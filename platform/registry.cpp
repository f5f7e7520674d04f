#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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

namespace fs = std::filesystem;

namespace {

// What a call waits for another program's write lock. Short, because the
// window thread reads and writes settings: a write that finds the store busy
// for longer is queued and made by the deferred writer, which waits as long
// as it takes.
constexpr int kBusyTimeoutMs = 50;
constexpr int kDeferredBusyTimeoutMs = 2000;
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
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string aside = path + ".broken-" + stamp;
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".broken-" + stamp + "-" + std::to_string(n);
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

sqlite3* connection() { return threadConnection().db.get(); }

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

// One write into the store on the calling thread's connection, with the
// given wait for other writers. SQLITE_OK, or the code that stopped it.
int writeNow(sqlite3* db, const std::string& key, std::string_view valueName, const RegistryValue& value,
             std::string& error) {
    std::string data = value.data;
    if (value.type == RegistryType::Dword) {
        data.clear();
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((value.dword >> (8 * i)) & 0xFF));
    }
    auto failed = [&](int rc) {
        error = errorText(db, rc);
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    };
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    Transaction tx(db, true);
    Stmt addKey = prepare(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
    if (!addKey) return failed(sqlite3_errcode(db));
    for (std::size_t at = key.find('\\'); ; at = key.find('\\', at + 1)) {
        std::string_view prefix = at == std::string::npos ? std::string_view(key) : std::string_view(key).substr(0, at);
        sqlite3_reset(addKey.get());
        bindText(addKey.get(), 1, prefix);
        if ((rc = sqlite3_step(addKey.get())) != SQLITE_DONE) return failed(rc);
        if (at == std::string::npos) break;
    }
    Stmt put = prepare(db,
                       "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!put) return failed(sqlite3_errcode(db));
    bindText(put.get(), 1, key);
    bindText(put.get(), 2, valueName);
    sqlite3_bind_int(put.get(), 3, static_cast<int>(value.type));
    sqlite3_bind_blob(put.get(), 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    if ((rc = sqlite3_step(put.get())) != SQLITE_DONE) return failed(rc);
    if ((rc = tx.commitCode()) != SQLITE_OK) return failed(rc);
    return SQLITE_OK;
}

// Writes that found the store busy, in order, made by one writer thread that
// waits for the lock as long as it takes. Until a write is made, reads of
// this process see it from here, so a setting written is what the next read
// gives. Later writes join the queue behind it, so the order holds.
struct PendingWrite {
    std::string path;  // the store it belongs to
    std::string key;   // normalised
    std::string name;
    RegistryValue value;
};

struct DeferredWriter {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PendingWrite> queue;
    bool threadStarted = false;

    // The newest pending value of key and name in the store, if any.
    std::optional<RegistryValue> find(const std::string& path, const std::string& key, std::string_view name) {
        std::lock_guard lock(mutex);
        if (queue.empty()) return std::nullopt;
        const std::string k = lowerAscii(key), n = lowerAscii(name);
        for (auto it = queue.rbegin(); it != queue.rend(); ++it)
            if (it->path == path && lowerAscii(it->key) == k && lowerAscii(it->name) == n) return it->value;
        return std::nullopt;
    }

    bool pendingFor(const std::string& path) {
        std::lock_guard lock(mutex);
        if (queue.empty()) return false;
        return std::any_of(queue.begin(), queue.end(), [&](const PendingWrite& w) { return w.path == path; });
    }

    void add(PendingWrite write) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(write));
        if (!threadStarted) {
            threadStarted = true;
            std::thread([this] { run(); }).detach();
        }
        changed.notify_all();
    }

    bool waitEmpty(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return queue.empty(); });
    }

    void run();
};

DeferredWriter& deferred() {
    static auto* writer = new DeferredWriter();  // lives as long as the process: its thread may outlive main
    return *writer;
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
    RegistryRead r;
    if (auto pending = deferred().find(registryFilePath(), normaliseKey(keyPath), valueName)) {
        r.status = RegistryRead::Found;
        r.value = *pending;
        return r;
    }
    Connection& c = threadConnection(openBusyMs);
    if (!c.db) return readFailure(c.openCode, c.openError);
    sqlite3_busy_timeout(c.db.get(), readBusyMs);
    if (!c.read) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v3(c.db.get(), "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2",
                                          -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) return readFailure(rc, errorText(c.db.get(), rc));
        c.read.reset(s);
    }
    sqlite3_stmt* s = c.read.get();
    // Reset on every way out, so that no read transaction stays open between reads.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    } reset{s};
    bindText(s, 1, normaliseKey(keyPath));
    bindText(s, 2, valueName);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return r;
    if (rc != SQLITE_ROW) return readFailure(rc, errorText(c.db.get(), rc));
    r.status = RegistryRead::Found;
    RegistryValue& v = r.value;
    v.type = static_cast<RegistryType>(sqlite3_column_int(s, 0));
    const void* blob = sqlite3_column_blob(s, 1);
    int size = sqlite3_column_bytes(s, 1);
    if (blob && size > 0) v.data.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
    if (v.type == RegistryType::Dword) {
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < 4 && i < v.data.size(); ++i)
            n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(v.data[i])) << (8 * i);
        v.dword = n;
    }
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
    PendingWrite write{path, key, std::string(valueName), value};
    // Behind writes still waiting, a write waits too: the order holds.
    if (deferred().pendingFor(path)) {
        deferred().add(std::move(write));
        return true;
    }
    sqlite3* db = connection();
    if (!db) return false;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::string error;
    const int rc = writeNow(db, key, valueName, value, error);
    if (rc == SQLITE_OK) return true;
    if (isBusy(rc)) {
        deferred().add(std::move(write));
        return true;
    }
    reportProblem(RegistryProblem::CannotWrite, path, error);
    return false;
}

void DeferredWriter::run() {
    int openFailures = 0;
    for (;;) {
        PendingWrite write;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !queue.empty(); });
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
        int rc = SQLITE_CANTOPEN;
        std::string error = "the store cannot be opened";
        if (c.db) {
            openFailures = 0;
            sqlite3_busy_timeout(c.db.get(), kDeferredBusyTimeoutMs);
            rc = writeNow(c.db.get(), write.key, write.name, write.value, error);
            if (isBusy(rc)) continue;  // waited its while; the lock is still held
        } else if (++openFailures < 50) {
            // Busy while opening, or gone for a moment: try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (rc != SQLITE_OK) reportProblem(RegistryProblem::CannotWrite, write.path, error);
        std::lock_guard lock(mutex);
        queue.pop_front();
        changed.notify_all();
    }
}

bool registryWaitForPendingWrites(std::chrono::milliseconds limit) { return deferred().waitEmpty(limit); }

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
