#include "platform/registry.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 10000;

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

Db openStore(const std::string& path) {
    if (!prepareFile(path)) return nullptr;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    exec(db.get(), "PRAGMA journal_mode=WAL");
    exec(db.get(), "PRAGMA synchronous=NORMAL");
    if (!exec(db.get(),
              "CREATE TABLE IF NOT EXISTS reg_keys(path TEXT PRIMARY KEY COLLATE NOCASE);"
              "CREATE TABLE IF NOT EXISTS reg_values(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
              " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, name))"))
        return nullptr;
    return db;
}

// One connection per thread, reopened when the store path changes (tests move
// it), with the read statement kept prepared: settings are read on timers, and
// compiling the query each time was most of a read's cost.
struct Connection {
    std::string path;
    pid_t pid = 0;
    Db db;
    Stmt read;  // finalized before the connection closes
};

Connection& threadConnection() {
    thread_local Connection slot;
    std::string path = registryFilePath();
    if (slot.db && slot.pid != ::getpid()) {
        // A connection must not cross fork(); the child leaves it alone and opens its own.
        (void)slot.read.release();
        (void)slot.db.release();
    }
    if (!slot.db || slot.path != path) {
        slot.read.reset();
        slot.db = openStore(path);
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
    ~Transaction() {
        if (open_) exec(db_, "ROLLBACK");
    }
    bool ok() const { return open_; }
    bool commit() {
        open_ = false;
        return exec(db_, "COMMIT");
    }

private:
    sqlite3* db_;
    bool open_;
};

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

std::optional<RegistryValue> registryRead(std::string_view keyPath, std::string_view valueName) {
    Connection& c = threadConnection();
    if (!c.db) return std::nullopt;
    if (!c.read) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(c.db.get(), "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2", -1,
                               SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            return std::nullopt;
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
    if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
    RegistryValue v;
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
    return v;
}

bool registryWrite(std::string_view keyPath, std::string_view valueName, const RegistryValue& value) {
    sqlite3* db = connection();
    if (!db) return false;
    std::string key = normaliseKey(keyPath);
    if (key.empty()) return false;
    std::string data = value.data;
    if (value.type == RegistryType::Dword) {
        data.clear();
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((value.dword >> (8 * i)) & 0xFF));
    }
    Transaction tx(db);
    if (!tx.ok()) return false;
    Stmt addKey = prepare(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
    if (!addKey) return false;
    for (std::size_t at = key.find('\\'); ; at = key.find('\\', at + 1)) {
        std::string_view prefix = at == std::string::npos ? std::string_view(key) : std::string_view(key).substr(0, at);
        sqlite3_reset(addKey.get());
        bindText(addKey.get(), 1, prefix);
        if (!stepDone(addKey.get())) return false;
        if (at == std::string::npos) break;
    }
    Stmt put = prepare(db,
                       "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!put) return false;
    bindText(put.get(), 1, key);
    bindText(put.get(), 2, valueName);
    sqlite3_bind_int(put.get(), 3, static_cast<int>(value.type));
    sqlite3_bind_blob(put.get(), 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    if (!stepDone(put.get())) return false;
    return tx.commit();
}

bool registryDeleteValue(std::string_view keyPath, std::string_view valueName) {
    sqlite3* db = connection();
    if (!db) return false;
    Stmt s = prepare(db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    if (!s) return false;
    bindText(s.get(), 1, normaliseKey(keyPath));
    bindText(s.get(), 2, valueName);
    return stepDone(s.get()) && sqlite3_changes(db) > 0;
}

bool registryDeleteKey(std::string_view keyPath) {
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
