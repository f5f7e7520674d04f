#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/support/process.h"
#include "tests/support/store_lock.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(Registry, TypedValuesRoundTrip) {
    ASSERT_TRUE(registryWrite("Software\\T", "s", RegistryValue::text("中文 text")));
    ASSERT_TRUE(registryWrite("Software\\T", "d", RegistryValue::number(0xDEADBEEF)));
    ASSERT_TRUE(registryWrite("Software\\T", "b", RegistryValue::binary(std::string("\x00\x01\xFF", 3))));
    auto s = registryRead("Software\\T", "s");
    auto d = registryRead("software\\t", "D");
    auto b = registryRead("Software\\T", "b");
    ASSERT_TRUE(s && d && b);
    EXPECT_EQ(s->type, RegistryType::String);
    EXPECT_EQ(s->data, "中文 text");
    EXPECT_EQ(d->type, RegistryType::Dword);
    EXPECT_EQ(d->dword, 0xDEADBEEFu);
    EXPECT_EQ(b->data, std::string("\x00\x01\xFF", 3));
    EXPECT_FALSE(registryRead("Software\\T", "missing"));
    EXPECT_FALSE(registryRead("Software\\Missing", "s"));
}

TEST(Registry, WritesCreateEveryKeyOnThePath) {
    ASSERT_TRUE(registryWrite("Software\\A\\B\\C", "v", RegistryValue::text("x")));
    EXPECT_TRUE(registryKeyExists("Software"));
    EXPECT_TRUE(registryKeyExists("Software\\A"));
    EXPECT_TRUE(registryKeyExists("software\\a\\b"));
    EXPECT_TRUE(registryKeyExists("Software\\A\\B\\C\\"));
}

TEST(Registry, DeleteKeyTakesSubKeysButNotLookalikes) {
    ASSERT_TRUE(registryWrite("Software\\Del\\Sub", "v", RegistryValue::text("1")));
    ASSERT_TRUE(registryWrite("Software\\Del", "v", RegistryValue::text("1")));
    ASSERT_TRUE(registryWrite("Software\\Del_x", "v", RegistryValue::text("keep")));
    ASSERT_TRUE(registryWrite("Software\\Del%", "v", RegistryValue::text("keep")));
    ASSERT_TRUE(registryDeleteKey("Software\\Del"));
    EXPECT_FALSE(registryKeyExists("Software\\Del"));
    EXPECT_FALSE(registryRead("Software\\Del\\Sub", "v"));
    EXPECT_EQ(registryRead("Software\\Del_x", "v")->data, "keep");
    EXPECT_EQ(registryRead("Software\\Del%", "v")->data, "keep");
}

TEST(Registry, NamesAreDataNotSql) {
    const std::string evil = "x'); DROP TABLE reg_values; --";
    ASSERT_TRUE(registryWrite("Software\\" + evil, evil, RegistryValue::text(evil)));
    EXPECT_EQ(registryRead("Software\\" + evil, evil)->data, evil);
    ASSERT_TRUE(registryWrite("Software\\Other", "v", RegistryValue::text("still here")));
    EXPECT_EQ(registryRead("Software\\Other", "v")->data, "still here");
}

TEST(Registry, StoreFileIsPrivateAndPathOverridable) {
    testenv::TempDir dir;
    std::string path = (dir / "sub" / "reg.sqlite3").string();
    setenv("KELVO_REGISTRY", path.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "v", RegistryValue::text("1")));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A store elsewhere does not see this one.
    setenv("KELVO_REGISTRY", (dir / "other.sqlite3").c_str(), 1);
    EXPECT_FALSE(registryRead("Software\\P", "v"));
    setenv("KELVO_REGISTRY", path.c_str(), 1);
    EXPECT_TRUE(registryRead("Software\\P", "v"));
}

TEST(Registry, AStoreThatCannotBeOpenedFailsAndIsToldOnce) {
    std::vector<RegistryProblem> told;
    setRegistryProblemListener([&](const RegistryProblem& p) { told.push_back(p); });
    setenv("KELVO_REGISTRY", "/proc/kelvo-no-such/reg.sqlite3", 1);
    EXPECT_FALSE(registryWrite("Software\\P", "v", RegistryValue::text("1")));
    EXPECT_FALSE(registryWrite("Software\\P", "w", RegistryValue::text("1")));
    EXPECT_EQ(registryRead("Software\\P", "v").status, RegistryRead::Failed) << "a failure, not a missing value";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, RegistryProblem::CannotOpen);
    EXPECT_EQ(told[0].path, "/proc/kelvo-no-such/reg.sqlite3");
    EXPECT_FALSE(told[0].detail.empty());
    setRegistryProblemListener({});
}

// Garbage where the store should be, or a folder: the old one is renamed
// aside (kept, never deleted), a new store is made, and the user is told.
TEST(Registry, ABrokenStoreIsKeptAsideAndMadeAnew) {
    const struct {
        const char* name;
        void (*plant)(const fs::path& store);
    } cases[] = {
        {"garbage", [](const fs::path& store) { testenv::writeFile(store, std::string(5000, '\x5A') + "not a database"); }},
        {"a folder", [](const fs::path& store) {
             fs::create_directories(store);
             testenv::writeFile(store / "inside", "kept");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir dir;
        const fs::path store = dir / "registry.sqlite3";
        c.plant(store);
        std::vector<RegistryProblem> told;
        setRegistryProblemListener([&](const RegistryProblem& p) { told.push_back(p); });
        setenv("KELVO_REGISTRY", store.c_str(), 1);
        EXPECT_FALSE(registryRead("Software\\P", "v")) << "a broken store reads as empty";
        EXPECT_TRUE(registryWrite("Software\\P", "v", RegistryValue::text("new")));
        ASSERT_TRUE(registryRead("Software\\P", "v"));
        EXPECT_EQ(registryRead("Software\\P", "v")->data, "new");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, RegistryProblem::Broken);
        EXPECT_EQ(told[0].path, store.string());
        EXPECT_NE(told[0].keptAs.find("registry.sqlite3.broken-"), std::string::npos) << told[0].keptAs;
        if (fs::is_directory(told[0].keptAs))
            EXPECT_EQ(testenv::readFile(fs::path(told[0].keptAs) / "inside"), "kept");
        else
            EXPECT_EQ(testenv::readFile(told[0].keptAs).substr(5000), "not a database");
        EXPECT_TRUE(fs::is_regular_file(store));
    }
    setRegistryProblemListener({});
}

// A store this user may read but not write: every write fails, and that is
// told once, not swallowed.
TEST(Registry, AReadOnlyStoreIsTold) {
    testenv::TempDir dir;
    const fs::path store = dir / "registry.sqlite3";
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "v", RegistryValue::text("old")));
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(store.c_str(), 0444);
    // Root writes whatever the mode says: the check runs as nobody then.
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        int kinds = 0;
        setRegistryProblemListener([&](const RegistryProblem& p) { kinds |= 1 << (p.kind + 1); });
        const bool wrote = registryWrite("Software\\P", "v", RegistryValue::text("new"));
        const bool wroteAgain = registryWrite("Software\\P", "w", RegistryValue::text("new"));
        // Bit 0: a write claimed success; then which problems were told.
        _exit((wrote || wroteAgain ? 1 : 0) | kinds);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 90) << "could not become nobody";
    EXPECT_EQ(code & 1, 0) << "no write may claim success";
    const int cannotWrite = 1 << (RegistryProblem::CannotWrite + 1), cannotOpen = 1 << (RegistryProblem::CannotOpen + 1);
    EXPECT_TRUE((code & cannotWrite) || (code & cannotOpen)) << "told: " << code;
    ::chmod(store.c_str(), 0600);
    EXPECT_EQ(registryRead("Software\\P", "v")->data, "old");
}

// Another program holds the store's write lock for a long while: writes
// return at once, reads of this process see them, and they reach the file,
// in order, once the lock is free.
TEST(Registry, ABusyStoreQueuesWritesWithoutWaitingAndReadsSeeThem) {
    testenv::TempDir dir;
    const fs::path store = dir / "registry.sqlite3";
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "a", RegistryValue::text("1")));

    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &outside), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(registryWrite("Software\\P", "a", RegistryValue::text("2")));
    EXPECT_TRUE(registryWrite("Software\\P\\Sub", "b", RegistryValue::text("x")));
    EXPECT_TRUE(registryWrite("Software\\P", "a", RegistryValue::text("3")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the writes waited for the lock";
    ASSERT_TRUE(registryRead("software\\p", "A"));
    EXPECT_EQ(registryRead("software\\p", "A")->data, "3") << "the newest queued value, found without case";
    EXPECT_EQ(registryRead("Software\\P\\Sub", "b")->data, "x");
    EXPECT_FALSE(registryWaitForPendingWrites(std::chrono::milliseconds(300))) << "nothing can be written yet";

    ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(registryWaitForPendingWrites(std::chrono::seconds(20)));
    auto stored = [&](const char* key, const char* name) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(outside, "SELECT data FROM reg_values WHERE key = ?1 AND name = ?2", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, name, -1, SQLITE_STATIC);
        std::string value = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
        sqlite3_finalize(s);
        return value;
    };
    EXPECT_EQ(stored("Software\\P", "a"), "3") << "the last write wins in the file too";
    EXPECT_EQ(stored("Software\\P\\Sub", "b"), "x");
    sqlite3_close(outside);
}

// A write that waits for another program's write lock is made only over the
// value it was asked over: a value the other program writes before it lets
// go stays, and reads give it from then on; a value it left alone gets the
// waiting write.
TEST(Registry, AValueTheLockHolderWritesStaysOverAWaitingWrite) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "a", RegistryValue::text("old")));
    ASSERT_TRUE(registryWrite("Software\\P", "b", RegistryValue::text("old")));
    {
        testenv::StoreLock lock(store, testenv::StoreLock::WriteLock,
                                "UPDATE reg_values SET data = 'theirs' WHERE name = 'a'");
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(registryWrite("Software\\P", "a", RegistryValue::text("mine")));
        EXPECT_TRUE(registryWrite("Software\\P", "b", RegistryValue::text("mine")));
        EXPECT_EQ(registryRead("Software\\P", "a")->data, "mine") << "the value that waits, not the stored one";
    }
    ASSERT_TRUE(registryWaitForPendingWrites(std::chrono::seconds(30)));
    EXPECT_EQ(registryRead("Software\\P", "a")->data, "theirs") << "the other program's later value was overwritten";
    EXPECT_EQ(registryRead("Software\\P", "b")->data, "mine");
}

// The names the wait listener is told, as they come.
class WaitsTold {
public:
    explicit WaitsTold(std::chrono::milliseconds after) {
        setRegistryWaitListener(after, [this](const RegistryWaiting& w) {
            std::lock_guard lock(mutex_);
            names_.push_back(w.name);
            changed_.notify_all();
        });
    }
    ~WaitsTold() { setRegistryWaitListener(std::chrono::milliseconds(0), nullptr); }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    bool waitFor(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2),
                                 [&] { return std::find(names_.begin(), names_.end(), name) != names_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
};

// Another program holds the write lock. Of the writes that wait, the
// listener is told those the user asked for, each once, and no other: a
// write of the program that takes the place of a change of the user's not
// yet made (a window opened by a check box writes the box's setting again)
// leaves it the user's, and a change of the user's that takes the place of
// the program's is the user's. All of them are made once the lock is free.
TEST(Registry, OnlyTheUsersWaitingChangesAreTold) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "first", RegistryValue::text("0")));
    constexpr auto P = WriteOrigin::Program, U = WriteOrigin::User;
    const struct {
        const char* name;
        const char* value;
        WriteOrigin origin;
    } writes[] = {
        {"first", "1", P},  // being made while the others wait behind it
        {"NeteaseID", "{}", P},
        {"basicPlayListPoint", "3", P},
        {"userThenProgram", "on", U},
        {"userThenProgram", "on", P},
        {"programThenUser", "a", P},
        {"programThenUser", "b", U},
        {"Window_Mini_top", "10", P},
        {"last", "x", U},
    };
    {
        WaitsTold told(std::chrono::milliseconds(0));
        testenv::StoreLock lock(store, testenv::StoreLock::WriteLock);
        ASSERT_TRUE(lock.held());
        for (const auto& w : writes) ASSERT_TRUE(registryWrite("Software\\P", w.name, RegistryValue::text(w.value), w.origin));
        // Told in the order they wait: once "last" is, every write before it
        // has been looked at.
        ASSERT_TRUE(told.waitFor("last"));
        EXPECT_EQ(told.names(), (std::vector<std::string>{"userThenProgram", "programThenUser", "last"}));
    }
    ASSERT_TRUE(registryWaitForPendingWrites(std::chrono::seconds(30)));
    for (const auto& [name, value] :
         {std::pair{"first", "1"}, {"NeteaseID", "{}"}, {"userThenProgram", "on"}, {"programThenUser", "b"}, {"last", "x"}})
        EXPECT_EQ(registryRead("Software\\P", name)->data, value) << name;
}

// Another program keeps even readers out, so the store cannot be opened, for
// longer than a waiting write was once given (50 tries 200 ms apart): the
// write is taken, waits, and is made once the store is let go.
TEST(Registry, AStoreLockedAgainstOpeningNeverLosesAWrite) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    std::thread([] { registryWrite("Software\\P", "v", RegistryValue::text("stored")); }).join();
    std::mutex mutex;
    std::vector<RegistryProblem> told;
    setRegistryProblemListener([&](const RegistryProblem& p) {
        std::lock_guard lock(mutex);
        told.push_back(p);
    });
    testenv::StoreLock lock(store, testenv::StoreLock::RollbackJournal);
    ASSERT_TRUE(lock.held());
    bool wrote = false;
    // On a thread of its own, whose connection cannot be opened.
    std::thread([&] { wrote = registryWrite("Software\\P", "v", RegistryValue::text("waited")); }).join();
    EXPECT_TRUE(wrote) << "the write was refused while the store was locked";
    const auto giveUpOnce = std::chrono::steady_clock::now() + std::chrono::seconds(11);
    auto toldAny = [&] {
        std::lock_guard guard(mutex);
        return !told.empty();
    };
    while (!toldAny() && std::chrono::steady_clock::now() < giveUpOnce)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(toldAny()) << "the waiting write was given up as unwritable";
    lock.release();
    ASSERT_TRUE(registryWaitForPendingWrites(std::chrono::seconds(30)));
    EXPECT_EQ(registryRead("Software\\P", "v")->data, "waited");
    setRegistryProblemListener({});
}

// Another program keeps readers out of the store (in either way SQLite
// allows): every read says the store is busy, never that a value is missing,
// and a read that may wait gets the value once the other program lets go.
TEST(Registry, AStoreLockedAgainstReadersReadsAsBusyNeverAsMissing) {
    for (auto form : {testenv::StoreLock::RollbackJournal, testenv::StoreLock::ExclusiveLocking}) {
        SCOPED_TRACE(form == testenv::StoreLock::RollbackJournal ? "rollback journal" : "exclusive locking");
        testenv::TempDir dir;
        const std::string store = (dir / "registry.sqlite3").string();
        setenv("KELVO_REGISTRY", store.c_str(), 1);
        // Written on a thread of its own, whose connection ends with it: the
        // lock needs the store to itself.
        std::thread([] { registryWrite("Software\\P", "v", RegistryValue::text("stored")); }).join();

        testenv::StoreLock lock(store, form);
        ASSERT_TRUE(lock.held());
        for (const char* name : {"v", "never-written"}) {
            const RegistryRead read = registryRead("Software\\P", name);
            EXPECT_EQ(read.status, RegistryRead::Busy) << name;
            EXPECT_FALSE(read) << name;
            EXPECT_FALSE(read.detail.empty()) << name;
        }
        EXPECT_EQ(registryRead("Software\\P", "v", std::chrono::milliseconds(100)).status, RegistryRead::Busy);

        std::atomic<bool> reading{false};
        RegistryRead waited;
        std::thread reader([&] {
            reading = true;
            waited = registryRead("Software\\P", "v", std::chrono::seconds(60));
        });
        while (!reading) std::this_thread::yield();
        lock.release();
        reader.join();
        ASSERT_EQ(waited.status, RegistryRead::Found) << waited.detail;
        EXPECT_EQ(waited->data, "stored");
        EXPECT_EQ(registryRead("Software\\P", "v")->data, "stored");
        EXPECT_EQ(registryRead("Software\\P", "never-written").status, RegistryRead::Missing);
    }
}

// Runs the sqlite3 shell on the store with one statement; its output, or
// nullopt when it failed.
std::optional<std::string> outsideQuery(const std::string& store, const std::string& sql, const std::string& outFile) {
    if (!testenv::waitProgram(testenv::startProgram({"sqlite3", "-bail", "-cmd", ".timeout 10000", store, sql}, outFile)))
        return std::nullopt;
    std::string out = testenv::readFile(outFile);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Another program (the desktop extension, a user's script) opens the store,
// reads and closes it while the player's threads come and go, each with its
// own connection. The outside reader sees every write as it is made, and after
// the last connection is closed every write is in the file.
TEST(Registry, OutsideReadersNeverLoseWrites) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    const std::string out = (dir / "query.out").string();
    std::string saved = std::getenv("KELVO_REGISTRY") ? std::getenv("KELVO_REGISTRY") : "";
    setenv("KELVO_REGISTRY", store.c_str(), 1);

    // One thread keeps its connection for the whole run, as the window thread does.
    std::mutex mutex;
    std::condition_variable cv;
    bool holderWrote = false, holderEnd = false;
    std::thread holder([&] {
        registryWrite("Software\\Kelvo", "holder", RegistryValue::text("here"));
        std::unique_lock lock(mutex);
        holderWrote = true;
        cv.notify_all();
        cv.wait(lock, [&] { return holderEnd; });
    });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return holderWrote; });
    }
    const int kRounds = 12;
    for (int i = 0; i < kRounds; ++i) {
        const std::string name = "v" + std::to_string(i);
        // A new worker opens its own connection for this write, then ends.
        bool wrote = false;
        std::thread([&] { wrote = registryWrite("Software\\Kelvo", name, RegistryValue::text("w" + std::to_string(i))); })
            .join();
        if (!wrote) {
            ADD_FAILURE() << "the store refused " << name;
            break;
        }
        EXPECT_EQ(outsideQuery(store, "SELECT data FROM reg_values WHERE name = '" + name + "'", out),
                  "w" + std::to_string(i))
            << name;
    }
    {
        std::lock_guard lock(mutex);
        holderEnd = true;
        cv.notify_all();
    }
    holder.join();
    // Every connection of this process is closed now.
    EXPECT_EQ(outsideQuery(store, "SELECT count(*) FROM reg_values", out), std::to_string(kRounds + 1));
    setenv("KELVO_REGISTRY", saved.c_str(), 1);
}

// The window thread reads settings many times a second on one connection; a
// value another program writes in between is what its next read gives, also
// right after a read that found nothing.
TEST(Registry, ReadsOnOneConnectionSeeOutsideWrites) {
    testenv::TempDir dir;
    const std::string store = (dir / "registry.sqlite3").string();
    const std::string out = (dir / "query.out").string();
    std::string saved = std::getenv("KELVO_REGISTRY") ? std::getenv("KELVO_REGISTRY") : "";
    setenv("KELVO_REGISTRY", store.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\Kelvo", "mine", RegistryValue::text("m")));
    EXPECT_FALSE(registryRead("Software\\Kelvo", "outside"));
    for (const char* value : {"o1", "o2", "o3"}) {
        ASSERT_TRUE(outsideQuery(store,
                                 std::string("INSERT INTO reg_values(key, name, type, data) VALUES('Software\\Kelvo',"
                                             " 'outside', 1, '") + value +
                                     "') ON CONFLICT(key, name) DO UPDATE SET data = excluded.data",
                                 out))
            << value;
        auto read = registryRead("Software\\Kelvo", "outside");
        ASSERT_TRUE(read) << value;
        EXPECT_EQ(read->data, value);
        EXPECT_EQ(registryRead("Software\\Kelvo", "mine")->data, "m");
    }
    setenv("KELVO_REGISTRY", saved.c_str(), 1);
}

TEST(Registry, ExpandEnvironmentReferences) {
    setenv("KELVO_X", "xx", 1);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%KELVO_X%/a", "xx/a"}, {"%NOPE_KELVO%", "%NOPE_KELVO%"}, {"50%", "50%"},
        {"%%", "%%"},            {"a%NOPE_KELVO%KELVO_X%", "a%NOPE_KELVOxx"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandEnvironmentReferences(c.in), c.out) << c.in;
}

}  // namespace
