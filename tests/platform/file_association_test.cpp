// The desktop entry and the mimeapps.list defaults, under temporary XDG folders.

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_association.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The seven extensions every association in these tests claims; the defaults test walks them one
// by one.
const std::vector<std::string> kExtensions = {"mp3", "wav", "flac", "wma", "m4a", "ogg", "ape"};

// The Exec value read back as a launcher does: desktop-file string escapes
// first, then the quoting rules, then the field codes with `file` for %f.
std::optional<std::vector<std::string>> parseExec(const std::string& value, const std::string& file) {
    // First pass: desktop-file string escapes. Only the escapes for backslash, s, n, t and r are
    // known; any other escape, or a backslash at the very end, makes the whole value unreadable.
    // For example a\sb becomes "a b".
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case '\\': unescaped += '\\'; break;
            case 's': unescaped += ' '; break;
            case 'n': unescaped += '\n'; break;
            case 't': unescaped += '\t'; break;
            case 'r': unescaped += '\r'; break;
            default: return std::nullopt;
        }
    }
    // Second pass: arguments separated by runs of spaces, each either quoted or plain.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        // Inside quotes only a quote, backtick, dollar or backslash may follow a backslash, and a
        // bare backtick or dollar is refused. A percent sign must be doubled and yields one
        // percent, so no field code is expanded here: a quoted %f fails.
        if (unescaped[i] == '"') {
            for (++i;; ++i) {
                if (i == unescaped.size()) return std::nullopt;
                char c = unescaped[i];
                if (c == '"') break;
                if (c == '\\') {
                    if (++i == unescaped.size()) return std::nullopt;
                    c = unescaped[i];
                    if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
                } else if (c == '`' || c == '$') {
                    return std::nullopt;  // must be escaped inside quotes
                }
                if (c == '%') {
                    if (++i == unescaped.size() || unescaped[i] != '%') return std::nullopt;
                }
                arg += c;
            }
            // Steps past the closing quote; whatever follows it starts the next argument, even
            // without a space.
            ++i;
            args.push_back(arg);
            continue;
        }
        // A plain argument runs to the next space. Characters that need quoting are refused. %%
        // gives one percent, and %f gives the whole file name inside this argument even if it
        // holds spaces, which is why the tests can pass "/music/a b.flac". Any other field code
        // fails.
        for (; i < unescaped.size() && unescaped[i] != ' '; ++i) {
            char c = unescaped[i];
            if (c == '"' || c == '\\' || c == '`' || c == '$') return std::nullopt;
            if (c == '%') {
                if (++i == unescaped.size()) return std::nullopt;
                if (unescaped[i] == '%') arg += '%';
                else if (unescaped[i] == 'f') arg += file;
                else return std::nullopt;
            } else {
                arg += c;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Returns the value from the first line starting with key=, or an empty string when there is none.
// The search needs a newline before the key, so a file's first line is never matched. Example: in
// "[X]\nExec=a %f\n" the newline is at 3, so at becomes 3 + 4 + 2 = 9, the start of "a %f". A last
// line without a newline is still read to its end, since substr clamps the length.
std::string keyValue(const std::string& file, const std::string& key) {
    std::string text = testenv::readFile(file);
    std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// True only when the program could be started and waitProgram then reports success.
bool runQuietly(const std::vector<std::string>& argv, const std::string& out = "") {
    pid_t pid = testenv::startProgram(argv, out);
    return pid > 0 && testenv::waitProgram(pid);
}

// Each test gets a new temporary root_, and SetUp points the XDG data and config homes into it, so
// the entry and mimeapps.list the code writes land there.
class FileAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override {
        // Back to the isolated folders; nothing here reaches the real user's.
        testenv::isolateUserEnvironment();
    }

    fs::path entryPath() const { return fs::path(desktopApplicationsDir()) / std::string(kAssociationEntryName); }
    // The association all tests write: the given program with the seven extensions and fixed
    // display strings.
    static DesktopAssociation kelvo(const std::string& program) {
        return {program, kExtensions, "Kelvo音乐", "音乐文件", "kelvo"};
    }

    testenv::TempDir root_;
};

// The paths hold spaces, quotes, dollar signs, percent signs, backslashes, backticks, reserved
// characters and non-ASCII text. Each must come back from Exec as exactly one unchanged argument,
// with the file as the second.
TEST_F(FileAssociation, ExecNamesTheProgramWhateverItsPathHolds) {
    const std::vector<std::string> paths = {
        "/usr/bin/kelvo",
        "/opt/kelvo-2.5/bin/kelvo+x=y",
        "/opt/Kelvo Music/bin/kelvo",
        "/opt/音乐/kelvo",
        "/home/u/say \"hi\"/kelvo",
        "/home/u/$HOME/${x}/kelvo",
        "/home/u/100%/%f/%%/kelvo",
        "/home/u/back\\slash\\n/`id`/kelvo",
        "/home/u/all \" ` $ \\ % ;=#[]/kelvo",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(writeDesktopAssociation(kelvo(path)));
        std::string exec = keyValue(entryPath(), "Exec");
        auto args = parseExec(exec, "/music/a b.flac");
        ASSERT_TRUE(args.has_value()) << exec;
        EXPECT_EQ(*args, (std::vector<std::string>{path, "/music/a b.flac"})) << exec;
        // The external validator must also accept the entry, so the desktop's own tools read the
        // quoting the same way.
        EXPECT_TRUE(runQuietly({"desktop-file-validate", entryPath().string()})) << exec;
    }
}

TEST_F(FileAssociation, EveryTypeOfTheSevenFormatsDefaultsToKelvo) {
    // xdg-mime names an entry only when its program exists.
    const fs::path program = root_ / "bin" / "kelvo";
    testenv::writeFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(writeDesktopAssociation(kelvo(program.string())));
    // A path that needs no quoting is written bare, with %f as the only field code.
    EXPECT_EQ(keyValue(entryPath(), "Exec"), program.string() + " %f");
    EXPECT_TRUE(runQuietly({"desktop-file-validate", entryPath().string()}));

    // Reads the system shared-mime-info database, so this test needs it installed.
    const std::string mimeDb = testenv::readFile("/usr/share/mime/packages/freedesktop.org.xml");
    const std::string declaredTypes = keyValue(entryPath(), "MimeType");
    for (const std::string& extension : kExtensions) {
        std::vector<std::string> types = mimeTypesForExtension(extension);
        ASSERT_FALSE(types.empty()) << extension;
        // The first name is the type the local database gives the extension.
        EXPECT_NE(mimeDb.find("<mime-type type=\"" + types.front() + "\""), std::string::npos) << extension;
        for (const std::string& type : types) {
            SCOPED_TRACE(type);
            // Each name, first or alias, must be known to the database and listed in the entry's
            // MimeType with its closing semicolon. xdg-mime must also answer with our entry as its
            // default.
            EXPECT_NE(mimeDb.find("type=\"" + type + "\""), std::string::npos);
            EXPECT_NE(declaredTypes.find(type + ";"), std::string::npos);
            const fs::path out = root_ / "query.txt";
            ASSERT_TRUE(runQuietly({"xdg-mime", "query", "default", type}, out.string()));
            EXPECT_EQ(testenv::readFile(out), "kelvo-audio-files.desktop\n");
        }
    }
}

TEST_F(FileAssociation, KeepsUnrelatedLinesAndChangesNothingTheSecondTime) {
    // A list with a comment, three sections and an audio/mpeg default where our entry comes
    // second, after another handler.
    const std::string before =
        "# my defaults\n"
        "[Added Associations]\n"
        "audio/flac=other.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/plain=editor.desktop;\n"
        "audio/mpeg=other.desktop;kelvo-audio-files.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "image/png=viewer.desktop;\n";
    testenv::writeFile(mimeappsListPath(), before);

    ASSERT_TRUE(writeDesktopAssociation(kelvo("/opt/kelvo/kelvo")));
    const std::string list = testenv::readFile(mimeappsListPath());
    for (const char* kept : {"# my defaults\n", "[Added Associations]\naudio/flac=other.desktop;\n",
                             "text/plain=editor.desktop;\n", "[Removed Associations]\nimage/png=viewer.desktop;\n"})
        EXPECT_NE(list.find(kept), std::string::npos) << kept << "\n" << list;
    // The earlier handler stays as the fallback, once.
    EXPECT_NE(list.find("audio/mpeg=kelvo-audio-files.desktop;other.desktop;\n"), std::string::npos) << list;
    // New defaults go into the existing section, before the next one.
    const std::size_t defaults = list.find("[Default Applications]");
    EXPECT_LT(defaults, list.find("audio/x-ape=kelvo-audio-files.desktop;"));
    EXPECT_LT(list.find("audio/x-ape=kelvo-audio-files.desktop;"), list.find("[Removed Associations]"));
    // Only one [Default Applications] header: no second section was opened.
    EXPECT_EQ(list.find("[Default Applications]", defaults + 1), std::string::npos);

    // Keeps the entry and the list's inode from the first write, to compare after writing the same
    // association again.
    const std::string entry = testenv::readFile(entryPath());
    struct stat first {};
    ASSERT_EQ(::stat(mimeappsListPath().c_str(), &first), 0);
    ASSERT_TRUE(writeDesktopAssociation(kelvo("/opt/kelvo/kelvo")));
    EXPECT_EQ(testenv::readFile(mimeappsListPath()), list);
    EXPECT_EQ(testenv::readFile(entryPath()), entry);
    struct stat second {};
    ASSERT_EQ(::stat(mimeappsListPath().c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);  // not even rewritten
    // No temporary files left behind.
    for (const fs::path& dir : {fs::path(desktopApplicationsDir()), fs::path(mimeappsListPath()).parent_path()})
        for (const auto& f : fs::directory_iterator(dir))
            EXPECT_EQ(f.path().filename().string().find(".XXXXXX"), std::string::npos);
    // After both writes the config folder holds mimeapps.list and nothing else.
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(fs::path(mimeappsListPath()).parent_path())) {
        (void)f;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(FileAssociation, StartsTheListWhenThereIsNone) {
    ASSERT_TRUE(writeDesktopAssociation(kelvo("/opt/kelvo/kelvo")));
    const std::string list = testenv::readFile(mimeappsListPath());
    // rfind from position 0 can only match at the start, so the new list must begin with the
    // header and audio/mpeg as its first default.
    EXPECT_EQ(list.rfind("[Default Applications]\naudio/mpeg=kelvo-audio-files.desktop;\n", 0), 0u) << list;
}

// The install writes the menu entry, "一键绑定" the entry that opens audio
// files: in either order, and again, each keeps the other's file, so Kelvo
// stays in the menus and stays the player of audio files.
TEST_F(FileAssociation, MenuEntryAndAssociationKeepEachOtherInEitherOrder) {
    const fs::path program = root_ / "bin" / "kelvo";
    testenv::writeFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // An association with no extensions; its text from desktopEntryText is what an install writes
    // as the menu entry.
    const DesktopAssociation menu{program.string(), {}, "Kelvo音乐", "音乐播放器", "kelvo"};
    const std::string menuText = desktopEntryText(menu, {});
    enum Step { Install, Bind };
    // Each order ends on a different step, so each file must survive the other one being written
    // last.
    const std::vector<std::vector<Step>> orders = {{Install, Bind, Install}, {Bind, Install, Bind}};
    for (const std::vector<Step>& steps : orders) {
        SCOPED_TRACE(steps.front() == Install ? "install, bind, install" : "bind, install, bind");
        // A fresh root per order, with the XDG homes moved into it, so the second order starts
        // from empty folders.
        testenv::TempDir root;
        setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        const fs::path menuPath = fs::path(desktopApplicationsDir()) / std::string(kMenuEntryName);
        for (Step step : steps) {
            if (step == Install) testenv::writeFile(menuPath, menuText);
            else ASSERT_TRUE(writeDesktopAssociation(kelvo(program.string())));
        }
        EXPECT_EQ(testenv::readFile(menuPath), menuText);
        // The menu entry claims no types and stays visible, while the association entry claims
        // audio/mpeg and is hidden with NoDisplay=true. Menus therefore show the menu entry, and
        // the association entry is what opens audio/mpeg.
        EXPECT_EQ(menuText.find("MimeType="), std::string::npos) << menuText;
        EXPECT_EQ(menuText.find("NoDisplay="), std::string::npos) << menuText;
        const std::string entry = testenv::readFile(entryPath());
        EXPECT_NE(entry.find("\nMimeType=audio/mpeg;"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
        for (const fs::path& file : {menuPath, entryPath()})
            EXPECT_TRUE(runQuietly({"desktop-file-validate", file.string()})) << file;
        const fs::path out = root.path() / "query.txt";
        ASSERT_TRUE(runQuietly({"xdg-mime", "query", "default", "audio/mpeg"}, out.string()));
        EXPECT_EQ(testenv::readFile(out), std::string(kAssociationEntryName) + "\n");
    }
}

// The refresh of the folder's MIME cache runs the desktop's own tool, and
// never for longer than its limit: a tool that hangs is ended at the limit,
// or at once when the wake descriptor says so.
TEST_F(FileAssociation, TheFoldersMimeCacheIsRefreshedWithinItsLimit) {
    // Writes the entry first, so the folder holds something for the cache to list.
    ASSERT_TRUE(writeDesktopAssociation(kelvo("/bin/true")));
    const std::string folder = desktopApplicationsDir();
    // Saved to restore after each case; an unset PATH falls back to the usual system folders.
    const std::string systemPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const fs::path tools = root_ / "tools";
    const fs::path pidFile = root_ / "tool.pid";
    // Installs a shell script under the tool's name in tools. It writes its own pid first; with
    // exec in the body, sleep takes over that same pid, so the pid file names the process that
    // must be ended.
    auto fakeTool = [&](const std::string& body) {
        fs::create_directories(tools);
        testenv::writeFile(tools / "update-desktop-database", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\n" + body);
        ::chmod((tools / "update-desktop-database").c_str(), 0755);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string path;
        std::chrono::milliseconds limit;
        bool wake;
        DesktopDatabaseRefresh expected;
    };
    // Only the first case runs the real tool, found through the saved PATH, and needs it
    // installed. For the others PATH is just tools: empty for NoTool, otherwise holding the
    // script. The woken case gets a ten-minute limit, so only the wake descriptor can end it
    // quickly.
    const std::vector<Case> cases = {
        {"the desktop's tool", [] {}, systemPath, testenv::kHangLimit, false, DesktopDatabaseRefresh::Refreshed},
        {"no tool", [&] { fs::create_directories(tools); }, tools.string(), testenv::kHangLimit, false,
         DesktopDatabaseRefresh::NoTool},
        {"a tool that fails", [&] { fakeTool("exit 3\n"); }, tools.string(), testenv::kHangLimit, false,
         DesktopDatabaseRefresh::Failed},
        {"a tool that hangs", [&] { fakeTool("exec /bin/sleep 600\n"); }, tools.string(), 300ms, false,
         DesktopDatabaseRefresh::Failed},
        {"a tool that hangs, woken", [&] { fakeTool("exec /bin/sleep 600\n"); }, tools.string(), 600s, true,
         DesktopDatabaseRefresh::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's script and pid file, so a stale pid file cannot pass for this
        // run.
        fs::remove_all(tools);
        fs::remove(pidFile);
        c.arrange();
        setenv("PATH", c.path.c_str(), 1);
        // An eventfd created with count 1 is readable at once, which is the wake signal; with 0 it
        // stays unreadable for the whole call.
        int wake = ::eventfd(c.wake ? 1 : 0, EFD_CLOEXEC);
        const auto started = std::chrono::steady_clock::now();
        const DesktopDatabaseRefresh got = refreshDesktopDatabase(folder, c.limit, wake);
        const auto took = std::chrono::steady_clock::now() - started;
        ::close(wake);
        // PATH is restored before the checks, so a failing ASSERT below does not leave it pointing
        // at tools.
        setenv("PATH", systemPath.c_str(), 1);
        EXPECT_EQ(got, c.expected);
        // Far short of the ten minutes a hanging tool would take.
        EXPECT_LT(took, testenv::kHangLimit);
        // Only the 300 ms case: ending at or after its limit shows the tool was given its full
        // time.
        if (c.limit < 1s) {
            EXPECT_GE(took, c.limit) << "it was not let run to its limit";
        }
        // Woken at once, the tool may end before it wrote its pid.
        if (c.path == tools.string() && c.expected == DesktopDatabaseRefresh::Failed && !c.wake) {
            ASSERT_TRUE(fs::exists(pidFile)) << "the tool did not run";
            const std::string pid = testenv::readFile(pidFile).substr(0, testenv::readFile(pidFile).find('\n'));
            // A zombie keeps its /proc entry, so the entry being gone also means the process was
            // reaped.
            EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the tool still runs";
        }
    }
    // This cache is the one the real tool wrote in the first case; the scripts never write it.
    const std::string cache = testenv::readFile(fs::path(folder) / "mimeinfo.cache");
    EXPECT_NE(cache.find("\naudio/mpeg=" + std::string(kAssociationEntryName) + ";"), std::string::npos) << cache;
}

TEST_F(FileAssociation, ReportsFailureWhenEitherFileCannotBeWritten) {
    struct Case {
        const char* name;
        // Each case gets its own root and breaks the place that one of the two files needs.
        void (*breakIt)(const fs::path& root);
    };
    const std::vector<Case> cases = {
        {"applications is a file",
         [](const fs::path& root) { testenv::writeFile(root / "data" / "applications", "x"); }},
        {"mimeapps.list is a folder", [](const fs::path& root) { fs::create_directories(root / "config" / "mimeapps.list"); }},
        {"config folder under a file",
         [](const fs::path& root) {
             // The config home is moved under a regular file, so no folder can be made there.
             testenv::writeFile(root / "plain", "x");
             setenv("XDG_CONFIG_HOME", (root / "plain" / "config").c_str(), 1);
         }},
        {"read-only folders",
         [](const fs::path& root) {
             // Both folders exist but lose write permission, so no file can be created in them.
             fs::create_directories(root / "data" / "applications");
             fs::create_directories(root / "config");
             ::chmod((root / "data" / "applications").c_str(), 0555);
             ::chmod((root / "config").c_str(), 0555);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir root;
        setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        c.breakIt(root.path());
        // Permission bits do not stop root; that case then proves nothing.
        if (std::string(c.name) == "read-only folders" && ::access((root.path() / "config").c_str(), W_OK) == 0)
            continue;
        // Write permission is given back afterwards so the folders' contents can be deleted.
        EXPECT_FALSE(writeDesktopAssociation(kelvo("/opt/kelvo/kelvo")));
        ::chmod((root.path() / "data" / "applications").c_str(), 0755);
        ::chmod((root.path() / "config").c_str(), 0755);
    }
}

}  // namespace
