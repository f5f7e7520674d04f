// "一键绑定": the settings-page operation over the desktop files, and the
// dialog that reports it.

#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/common/message_dialog.h"
#include "app/settings/file_association.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"
#include "platform/file_association.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

struct Folders {
    Folders() {
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    }
    ~Folders() { testenv::isolateUserEnvironment(); }
    static fs::path entryPath() { return fs::path(desktopApplicationsDir()) / std::string(kAssociationEntryName); }
    std::string entry() const { return testenv::readFile(entryPath()); }
    testenv::TempDir dir;
};

TEST(SetFileAssociation, SplitsTheListAndTakesItBackWithABlankPath) {
    Folders folders;
    testenv::writeFile(mimeappsListPath(), "[Default Applications]\naudio/flac=other.desktop;\ntext/plain=ed.desktop;\n");
    ASSERT_TRUE(setFileAssociation("/opt/kelvo/kelvo", "flac||mp3|", "/opt/kelvo/kelvo", "音乐文件", "Kelvo音乐"));
    const std::string entry = folders.entry();
    EXPECT_NE(entry.find("\nName=Kelvo音乐\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nComment=音乐文件\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=/opt/kelvo/kelvo %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=audio/flac;audio/mpeg;\n"), std::string::npos) << entry;
    // Menus and "open with" lists show the installed theme icon.
    EXPECT_NE(entry.find("\nIcon=kelvo\n"), std::string::npos) << entry;
    // It opens the files; the installed menu entry is what shows Kelvo in the menus.
    EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
    const std::string validate = "desktop-file-validate '" + Folders::entryPath().string() + "'";
    EXPECT_EQ(std::system(validate.c_str()), 0) << entry;
    EXPECT_EQ(testenv::readFile(mimeappsListPath()),
              "[Default Applications]\naudio/flac=kelvo-audio-files.desktop;other.desktop;\n"
              "text/plain=ed.desktop;\naudio/mpeg=kelvo-audio-files.desktop;\n");

    ASSERT_TRUE(setFileAssociation("  ", "flac||mp3|"));
    EXPECT_FALSE(fs::exists(Folders::entryPath()));
    EXPECT_EQ(testenv::readFile(mimeappsListPath()),
              "[Default Applications]\naudio/flac=other.desktop;\ntext/plain=ed.desktop;\n");
}

// Clicks "一键绑定" and closes the message dialog it shows; its text ("" when
// none came).
std::string clickAssociateAndReadTheDialog() {
    std::string shown;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&, poll] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "MessageDialog" && w->isVisible()) {
                auto* d = static_cast<kit::Form*>(w);
                shown = d->control<kit::Label>("标签EX2")->text();
                d->close();
                return;
            }
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
    onAssociateFilesClicked();
    return shown;
}

// The button: the success text only when both files were written.
TEST_F(MainWindowTest, AssociateButtonReportsWhatTheWritesGave) {
    struct Case {
        const char* name;
        bool writable;
        std::string_view text;
    };
    const Case cases[] = {{"writable", true, kAssociationDoneText},
                          {"applications is a file", false, kAssociationFailedText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders;
        if (!c.writable) testenv::writeFile(folders.dir.path() / "data" / "applications", "x");
        EXPECT_EQ(clickAssociateAndReadTheDialog(), c.text);
        if (c.writable) {
            EXPECT_NE(folders.entry().find("\nExec=" + desktopExecArgument(runningProgramPath()) + " %f\n"),
                      std::string::npos);
        }
    }
}

// Bound, Kelvo is one of the programs registered for the types (what "open
// with" lists offer), not only their default: the folder's MIME cache names
// its entry, as the desktop's own tools leave it.
TEST_F(MainWindowTest, AssociateButtonRegistersKelvoInTheFoldersMimeCache) {
    Folders folders;
    ASSERT_EQ(clickAssociateAndReadTheDialog(), kAssociationDoneText);
    const fs::path cache = fs::path(desktopApplicationsDir()) / "mimeinfo.cache";
    const std::string entry(kAssociationEntryName);
    auto registered = [&](const std::string& type) {
        const std::string text = fs::exists(cache) ? testenv::readFile(cache) : "";
        const std::size_t line = text.find("\n" + type + "=");
        return line != std::string::npos &&
               text.substr(line, text.find('\n', line + 1) - line).find(entry + ";") != std::string::npos;
    };
    // The refresh runs beside the window thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!registered("audio/mpeg") && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    for (const char* type : {"audio/mpeg", "audio/flac", "audio/x-ape"})
        EXPECT_TRUE(registered(type)) << type << " in " << (fs::exists(cache) ? testenv::readFile(cache) : "(no cache)");

    // What GLib's programs (file managers, "open with") then list.
    const fs::path out = folders.dir.path() / "gio.out";
    const pid_t gio = testenv::startProgram({"gio", "mime", "audio/mpeg"}, out.string());
    ASSERT_GT(gio, 0);
    ASSERT_TRUE(testenv::waitProgram(gio));
    const std::string listed = testenv::readFile(out);
    const std::size_t section = listed.find("Registered applications:");
    ASSERT_NE(section, std::string::npos) << listed;
    EXPECT_NE(listed.find("\t" + entry + "\n", section), std::string::npos) << listed;
}

}  // namespace
