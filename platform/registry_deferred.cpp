#include "platform/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/registry.h"
#include "platform/registry_journal.h"

// Writes that found the store locked by another program wait here for a
// writer thread of their own; what still waits when a program ends is kept in
// the store's journal, which the next process makes before it uses the store.

namespace registry_store {

namespace {

// What the writer thread waits for the lock at a time, between looks at how
// long its writes have waited.
constexpr int kDeferredBusyTimeoutMs = 1000;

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
    std::uint64_t journalId = 0;  // the journal it came from; 0: asked for by this program
    // The user asked for a change that waits in it (WriteOrigin::User), the
    // oldest still waiting at userAskedAt: only such writes are told to the
    // wait listener.
    bool byUser = false;
    std::chrono::steady_clock::time_point userAskedAt;
    bool told = false;  // to the wait listener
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

    void add(const std::string& path, StoreChange change, WriteOrigin origin);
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

void DeferredWriter::add(const std::string& path, StoreChange change, WriteOrigin origin) {
    auto lock = hold();
    PendingWrite write{path, std::move(change), 0, origin == WriteOrigin::User, std::chrono::steady_clock::now(), false};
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
        // Not begun: this change takes its place, over the value that one
        // was asked over. A change of the user's in it still waits.
        write.change.base = last->change.base;
        write.change.baseValue = last->change.baseValue;
        if (last->byUser) {
            write.byUser = true;
            write.userAskedAt = last->userAskedAt;
            write.told = last->told;
        }
        queue.erase(std::next(last).base());
    }
    queue.push_back(std::move(write));
    startThread();
}

void DeferredWriter::addJournal(const std::string& path, const Journal& journal) {
    auto lock = hold();
    // Changes of an earlier run: never told as waiting changes of this one.
    for (const StoreChange& change : journal.changes) queue.push_back({path, change, journal.id, false, {}, false});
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
            if (w.byUser && !w.told && now - w.userAskedAt >= waitAfter) {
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

}  // namespace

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

std::optional<StoredValue> pendingValue(const std::string& store, const std::string& key, std::string_view name) {
    return deferred().find(store, key, name);
}

bool writesPending(const std::string& store) { return deferred().pendingFor(store); }

void queueChange(const std::string& store, StoreChange change, WriteOrigin origin) {
    deferred().add(store, std::move(change), origin);
}

}  // namespace registry_store

using namespace registry_store;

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

