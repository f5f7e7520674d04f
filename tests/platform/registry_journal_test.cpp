// The journal of writes that waited for another program's lock until a
// program ended: written whole or not at all, made by the next process before
// it reads anything, set aside unmade when it is not whole, and made only over
// the values it was asked over. Every lock here is held by a process of its
// own, as another program would.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_journal.h"
#include "tests/support/store_lock.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Runs body in a forked child, which is a process of its own to the store;
// its exit code (the body's result), or -1 when it did not end normally.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool outsideWrite(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

constexpr const char* kKey = "Software\\Kel_Soft\\Kel_Music\\Set";

// A store as an earlier run left it (written by a process of its own), and
// the journal a run ended with while another program held the write lock:
// lastPlayPosition and PlayInfo changed, basicPlayListPoint new.
struct EndedRun {
    testenv::TempDir dir;
    std::string store = (dir / "registry.sqlite3").string();
    std::string journal = journalPathOf(store);
    std::size_t kept = 0;

    explicit EndedRun(const std::string& holderAtRelease = {}) {
        setenv("KELVO_REGISTRY", store.c_str(), 1);
        EXPECT_EQ(inChild([] {
                      return registryWrite(kKey, "lastPlayPosition", RegistryValue::text("100")) &&
                                     registryWrite("Software\\Kel_Soft\\Kel_Music", "PlayInfo", RegistryValue::text("old"))
                                 ? 0
                                 : 1;
                  }),
                  0);
        testenv::StoreLock lock(store, testenv::StoreLock::WriteLock, holderAtRelease);
        EXPECT_TRUE(lock.held());
        const int code = inChild([] {
            registryWrite(kKey, "lastPlayPosition", RegistryValue::text("4321"));
            registryWrite("Software\\Kel_Soft\\Kel_Music", "PlayInfo", RegistryValue::text("new"));
            registryWrite(kKey, "basicPlayListPoint", RegistryValue::text("7"));
            const PendingWritesKept k = registryKeepPendingWrites(std::chrono::milliseconds(200));
            return k.lost == 0 ? static_cast<int>(k.kept) : 100;
        });
        kept = code < 0 ? 0 : static_cast<std::size_t>(code);
    }
};

// A run ends while another program holds the write lock; the next process
// that uses the store finds the changes before anything else. With the store
// free they are in the file before its first read returns, and the journal
// is gone; with the lock still held every read of that process gives them
// from the journal, and they reach the file once the lock is let go.
TEST(RegistryJournal, ChangesWaitingAtTheEndAreMadeBeforeTheNextProcessReads) {
    for (const bool heldAtNextStart : {false, true}) {
        SCOPED_TRACE(heldAtNextStart ? "held at the next start" : "free at the next start");
        EndedRun run;
        ASSERT_EQ(run.kept, 3u);
        EXPECT_EQ(testenv::storedData(run.store, kKey, "lastPlayPosition"), "100") << "nothing reached the file while it was held";
        struct stat st {};
        ASSERT_EQ(::stat(run.journal.c_str(), &st), 0) << "no journal beside the store";
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        auto lock = heldAtNextStart ? std::make_unique<testenv::StoreLock>(run.store, testenv::StoreLock::WriteLock) : nullptr;
        const int releaseFd = lock ? lock->releaseFd() : -1;
        const int code = inChild([&] {
            const RegistryRead position = registryRead(kKey, "lastPlayPosition");
            if (!position || position->data != "4321") return 1;
            if (registryRead("Software\\Kel_Soft\\Kel_Music", "PlayInfo")->data != "new") return 2;
            if (registryRead(kKey, "basicPlayListPoint")->data != "7") return 3;
            if (!heldAtNextStart) return testenv::storedData(run.store, kKey, "lastPlayPosition") == "4321" && !fs::exists(run.journal) ? 0 : 4;
            if (testenv::storedData(run.store, kKey, "lastPlayPosition") != "100") return 5;
            if (!fs::exists(run.journal)) return 6;  // gone before its changes are in the file
            const char go = 'r';
            if (write(releaseFd, &go, 1) != 1) return 7;
            return registryWaitForPendingWrites(std::chrono::seconds(30)) ? 0 : 8;
        });
        EXPECT_EQ(code, 0) << "1-3: a value read was not the one that waited, 4/5: the file, 6: the journal, 8: never written";
        lock.reset();
        EXPECT_EQ(testenv::storedData(run.store, kKey, "lastPlayPosition"), "4321");
        EXPECT_EQ(testenv::storedData(run.store, "Software\\Kel_Soft\\Kel_Music", "PlayInfo"), "new");
        EXPECT_EQ(testenv::storedData(run.store, kKey, "basicPlayListPoint"), "7");
        EXPECT_FALSE(fs::exists(run.journal)) << "a journal whose changes are all made is left behind";
    }
}

// A value that another program changes after a waiting change of it was
// asked for keeps the other program's value: the program holding the lock
// writes PlayInfo itself before it lets go. The journal's other changes are
// made, and making the same journal again changes nothing.
TEST(RegistryJournal, AValueAnotherProgramWroteAfterwardsStaysAndAJournalMadeTwiceChangesNothing) {
    EndedRun run("UPDATE reg_values SET data = 'theirs' WHERE name = 'PlayInfo'");
    ASSERT_EQ(run.kept, 3u);
    ASSERT_EQ(testenv::storedData(run.store, "Software\\Kel_Soft\\Kel_Music", "PlayInfo"), "theirs");
    const std::string journalBytes = testenv::readFile(run.journal);
    auto nextStart = [&] {
        return inChild([] {
            return registryRead("Software\\Kel_Soft\\Kel_Music", "PlayInfo")->data == "theirs" &&
                           registryRead(kKey, "lastPlayPosition")->data == "4321"
                       ? 0
                       : 1;
        });
    };
    EXPECT_EQ(nextStart(), 0) << "the next start read the journal's PlayInfo over the other program's";
    EXPECT_EQ(testenv::storedData(run.store, "Software\\Kel_Soft\\Kel_Music", "PlayInfo"), "theirs");
    EXPECT_EQ(testenv::storedData(run.store, kKey, "lastPlayPosition"), "4321");

    // The same journal again, after the user moved on in a later run.
    ASSERT_TRUE(outsideWrite(run.store, "UPDATE reg_values SET data = '9000' WHERE name = 'lastPlayPosition'"));
    testenv::writeFile(run.journal, journalBytes);
    EXPECT_EQ(inChild([] { return registryRead(kKey, "lastPlayPosition")->data == "9000" ? 0 : 1; }), 0)
        << "a journal made twice turned a later value back";
    EXPECT_EQ(testenv::storedData(run.store, kKey, "basicPlayListPoint"), "7");
    EXPECT_FALSE(fs::exists(run.journal));
}

// The next process finds the journal while the lock is still held, and the
// user changes one of its values meanwhile. Another process that found the
// same journal (Perchlet uses the same store) may make it first: here the
// lock's holder writes the journal's value itself before it lets go. The
// user's later change is what the store keeps.
TEST(RegistryJournal, ALaterChangeStaysWhenAnotherProcessMadeTheJournalFirst) {
    constexpr const char* kProgram = "Software\\Kel_Soft\\Kel_Music";
    EndedRun run;
    ASSERT_EQ(run.kept, 3u);
    testenv::StoreLock lock(run.store, testenv::StoreLock::WriteLock,
                            "UPDATE reg_values SET data = 'new' WHERE name = 'PlayInfo'");
    ASSERT_TRUE(lock.held());
    const int releaseFd = lock.releaseFd();
    const int code = inChild([&] {
        if (registryRead(kProgram, "PlayInfo")->data != "new") return 1;
        registryWrite(kProgram, "PlayInfo", RegistryValue::text("newer"));
        const char go = 'r';
        if (write(releaseFd, &go, 1) != 1) return 2;
        if (!registryWaitForPendingWrites(std::chrono::seconds(30))) return 3;
        return registryRead(kProgram, "PlayInfo")->data == "newer" ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << "1: the journal's value was not read, 4: the later change was given up";
    lock.release();
    EXPECT_EQ(testenv::storedData(run.store, kProgram, "PlayInfo"), "newer");
    EXPECT_EQ(testenv::storedData(run.store, kKey, "lastPlayPosition"), "4321");
}

// A journal that is not whole, or not a journal, is renamed beside itself
// and none of its changes is made, not even the ones before the damage.
TEST(RegistryJournal, ADamagedJournalIsSetAsideAndNothingOfItMade) {
    const struct {
        const char* name;
        void (*damage)(const std::string& journal);
    } cases[] = {
        {"a byte changed in its last change",
         [](const std::string& j) {
             std::string bytes = testenv::readFile(j);
             bytes[bytes.rfind("\nend ") - 1] ^= 0x01;
             testenv::writeFile(j, bytes);
         }},
        {"cut short", [](const std::string& j) { ::truncate(j.c_str(), static_cast<off_t>(fs::file_size(j) - 3)); }},
        {"empty", [](const std::string& j) { ::truncate(j.c_str(), 0); }},
        {"a folder",
         [](const std::string& j) {
             fs::remove(j);
             fs::create_directory(j);
         }},
        {"a link to a journal",
         [](const std::string& j) {
             fs::rename(j, j + ".real");
             fs::create_symlink(j + ".real", j);
         }},
        {"another user's",
         [](const std::string& j) {
             if (::geteuid() == 0) (void)::chown(j.c_str(), 65534, 65534);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // only root can give a file away
        EndedRun run;
        ASSERT_EQ(run.kept, 3u);
        c.damage(run.journal);
        testing::internal::CaptureStderr();
        const RegistryRead position = registryRead(kKey, "lastPlayPosition");
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(position);
        EXPECT_EQ(position->data, "100");
        EXPECT_FALSE(registryRead(kKey, "basicPlayListPoint")) << "part of a damaged journal was made";
        EXPECT_EQ(testenv::storedData(run.store, "Software\\Kel_Soft\\Kel_Music", "PlayInfo"), "old");
        EXPECT_NE(said.find("damaged"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(fs::symlink_status(run.journal))) << "still in the journal's place";
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(run.dir.path()))
            if (e.path().filename().string().starts_with("registry.sqlite3.pending.broken-")) aside.push_back(e.path());
        EXPECT_EQ(aside.size(), 1u) << "kept aside for the user";
    }
}

Journal sampleJournal() {
    Journal j;
    j.id = 0x0123456789abcdefull;
    auto change = [](std::string key, std::string name, StoredValue value, StoreChange::Base base, StoredValue was) {
        return StoreChange{std::move(key), std::move(name), std::move(value), base, std::move(was), 1700000000123};
    };
    j.changes = {
        change(kKey, "direct", {RegistryType::String, "/音乐/A\r\n/B"}, StoreChange::Base::Present,
               {RegistryType::String, "/old"}),
        change(kKey, "blob", {RegistryType::Binary, std::string("\0\nchange 1 2\nend 00\n", 20)}, StoreChange::Base::Absent, {}),
        change("Software\\X", "n", storedValueOf(RegistryValue::number(0xFFFFFFFF)), StoreChange::Base::Unknown, {}),
        change(kKey, "", {RegistryType::ExpandString, ""}, StoreChange::Base::Present, {RegistryType::Binary, "\x01"}),
    };
    return j;
}

void expectSame(const Journal& a, const Journal& b) {
    EXPECT_EQ(a.id, b.id);
    ASSERT_EQ(a.changes.size(), b.changes.size());
    for (std::size_t i = 0; i < a.changes.size(); ++i) {
        const StoreChange &x = a.changes[i], &y = b.changes[i];
        EXPECT_TRUE(x.key == y.key && x.name == y.name && x.value == y.value && x.base == y.base &&
                    x.baseValue == y.baseValue && x.madeAtMs == y.madeAtMs)
            << "change " << i;
    }
}

// Every kind of value and base reads back as written; every journal cut
// short anywhere, and every one with any byte changed, is refused whole.
TEST(RegistryJournal, ReadsBackWholeAndRefusesAnyCutOrChangedByte) {
    const Journal j = sampleJournal();
    const std::string bytes = encodeJournal(j);
    const std::optional<Journal> back = decodeJournal(bytes);
    ASSERT_TRUE(back);
    expectSame(*back, j);
    EXPECT_EQ(registryValueOf(back->changes[2].value).dword, 0xFFFFFFFFu);
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(decodeJournal(bytes.substr(0, size))) << "cut to " << size << " bytes";
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        EXPECT_FALSE(decodeJournal(changed)) << "byte " << at << " changed";
    }
    EXPECT_FALSE(decodeJournal(bytes + "x")) << "bytes after its end";
}

// A journal is written whole or not at all: one that cannot be written to
// the end (a file size limit fills the disk for the test) leaves the journal
// that was there as it was, and no temporary file. A written one is the
// owner's alone.
TEST(RegistryJournal, WrittenWholeOrNotAtAll) {
    testenv::TempDir dir;
    const std::string path = (dir / "registry.sqlite3.pending").string();
    Journal first = sampleJournal();
    std::string error;
    ASSERT_TRUE(writeJournalFile(path, first, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Journal larger = first;
    larger.id = 42;
    larger.changes[0].value.bytes = std::string(256 * 1024, 'x');
    const int code = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        std::string why;
        return writeJournalFile(path, larger, why) || why.empty() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "1: the cut write was taken for a whole one";
    const JournalFile there = readJournalFile(path);
    ASSERT_EQ(there.status, JournalFile::Read) << there.detail;
    expectSame(there.journal, first);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"registry.sqlite3.pending"}) << "a temporary file was left";
}

}  // namespace
