#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace testenv {

// Another program that keeps a settings store locked until it is told to let
// go: a process of its own. RollbackJournal and ExclusiveLocking keep
// everyone, readers too, out: it takes an exclusive transaction after
// switching the store to a rollback journal, or to exclusive locking, and
// nothing else may have the store open when it starts. WriteLock keeps only
// writers out of a store in write-ahead mode, as `BEGIN IMMEDIATE` in the
// sqlite3 shell does. Letting go, it rolls its transaction back, or runs
// atRelease in it and commits (a change of its own). Going away, it lets go.
class StoreLock {
public:
    enum Form { RollbackJournal, ExclusiveLocking, WriteLock };

    StoreLock(const std::string& store, Form form, std::string atRelease = {}) {
        int ready[2], release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = holdLocked(store, form);
            const char ok = db ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1) _exit(1);
            char go;
            (void)::read(release[0], &go, 1);  // a byte, or the end when the test process is gone
            if (db && !atRelease.empty() && sqlite3_exec(db, atRelease.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            else if (db)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char ok = '0';
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~StoreLock() { release(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // True when the store is locked as asked: a reader (a writer, for
    // WriteLock) of another connection was refused.
    bool held() const { return held_; }

    // Lets go of the store and waits until the process has ended. Safe from
    // any process that shares the descriptor (a forked child).
    void release() {
        if (releaseFd_ >= 0) {
            // Another process may have let it go already: no SIGPIPE then.
            struct sigaction ignore {}, old {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, &old);
            const char go = 'r';
            (void)::write(releaseFd_, &go, 1);
            ::sigaction(SIGPIPE, &old, nullptr);
            ::close(releaseFd_);
            releaseFd_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // The descriptor whose byte lets go, for a process that cannot wait for
    // the holder (it is not its parent).
    int releaseFd() const { return releaseFd_; }

private:
    // The connection with its transaction open, or nothing when readers
    // could still get in.
    static sqlite3* holdLocked(const std::string& store, Form form) {
        sqlite3* db = nullptr;
        if (form == WriteLock) {
            if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                return nullptr;
            }
            sqlite3* other = nullptr;
            sqlite3_open(store.c_str(), &other);
            const bool reads = sqlite3_exec(other, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
            const int rc = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            if (reads && (rc & 0xFF) == SQLITE_BUSY) return db;
            sqlite3_close(db);
            return nullptr;
        }
        const char* sql = form == RollbackJournal ? "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE"
                                                  : "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE";
        // The transaction holds its lock once it has written to the file.
        if (sqlite3_open(store.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "CREATE TABLE lock_probe(x)", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3* reader = nullptr;
        sqlite3_open(store.c_str(), &reader);
        const int rc = sqlite3_exec(reader, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        if ((rc & 0xFF) == SQLITE_BUSY) return db;
        sqlite3_close(db);
        return nullptr;
    }

    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

// The data of a value as the store file holds it, read on a connection of
// its own, past the registry code (whose first read would make a journal
// beside the store); nullopt when there is none.
inline std::optional<std::string> storedData(const std::string& store, const char* key, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE key = ?1 AND name = ?2", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, name, -1, SQLITE_STATIC);
    std::optional<std::string> value;
    if (sqlite3_step(s) == SQLITE_ROW)
        value.emplace(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

}  // namespace testenv
