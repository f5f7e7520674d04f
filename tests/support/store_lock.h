#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testenv {

// Another program that keeps everyone, readers too, out of a settings store
// until it is told to let go: a process of its own that takes an exclusive
// transaction after switching the store to a rollback journal, or to
// exclusive locking. Nothing else may have the store open when it starts.
// Going away, it lets go.
class StoreLock {
public:
    enum Form { RollbackJournal, ExclusiveLocking };

    StoreLock(const std::string& store, Form form) {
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
            if (db) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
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

    // True when the store is locked as asked: a reader of another connection
    // was refused.
    bool held() const { return held_; }

    // Lets go of the store and waits until the process has ended. Safe from
    // any process that shares the descriptor (a forked child).
    void release() {
        if (releaseFd_ >= 0) {
            const char go = 'r';
            (void)::write(releaseFd_, &go, 1);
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

}  // namespace testenv
