// Kelvo ended by SIGTERM or SIGINT while it downloads an update from a slow
// host: nothing that looks like a finished installer stays, and the next
// start clears whatever the cut-off download left in the updates folder
// (and nothing outside it, and no link is followed).
//
// Each run is this program started again as Kelvo itself (programStart,
// offscreen, with its own signal handling and exit routine); in the first
// run a hand presses "立即更新" once the update window offers it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/program/program.h"
#include "app/settings/update_window.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/form.h"
#include "tests/online/raw_peer.h"
#include "tests/online/update_server.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- inside a run -----------------------------------------------------------

void pressUpdateWhenOffered() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        kit::Form* window = currentUpdateWindow();
        if (!window) return;
        auto* button = window->control<kit::Button>("超级按钮EX1");
        if (button->caption() != "立即更新" || !button->isVisible()) return;
        timer->stop();
        button->onClick();
    });
    timer->start(20);
}

// ---- the test process -------------------------------------------------------

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

fs::path updatesFolder() { return fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "updates"; }

// Every file under the updates folder, links not followed.
std::vector<fs::path> filesUnderUpdates() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(updatesFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) files.push_back(it->path());
    return files;
}

std::vector<std::string> installerFolders() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(updatesFolder(), ec))
        if (e.path().filename().string().rfind("installer-", 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

// The size of the download's partial file, -1 while there is none.
std::int64_t partialSize() {
    for (const fs::path& f : filesUnderUpdates())
        if (f.filename().string().rfind("Up.exe.part-", 0) == 0) {
            std::error_code ec;
            const auto size = fs::file_size(f, ec);
            return ec ? -1 : static_cast<std::int64_t>(size);
        }
    return -1;
}

struct KelvoRun {
    pid_t pid = 0;
    fs::path log;
    // This program again as Kelvo, asking the update server at `updateBase`.
    KelvoRun(const std::string& which, const std::string& updateBase) {
        log = testenv::isolatedRoot() / ("run-" + which + ".log");
        setenv("KELVO_UPDATE_END_RUN", which.c_str(), 1);
        setenv("KELVO_UPDATE_BASE", updateBase.c_str(), 1);
        setenv("KELVO_SERVICE_BASE", updateBase.c_str(), 1);
        pid = testenv::startProgram({fs::read_symlink("/proc/self/exe").string()}, log.string());
        unsetenv("KELVO_UPDATE_END_RUN");
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // The exit code once it ended within the limit (128 + a signal), else -1.
    int waitExit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) return -1;
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~KelvoRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class UpdateCutOff : public ::testing::TestWithParam<int> {};

TEST_P(UpdateCutOff, LeavesNoInstallerAndTheNextStartClearsTheRest) {
    writeSetting("eula", "1.3");
    fs::remove_all(updatesFolder());
    // An installer of 12.8 MB from a host that sends 8 KB every 50 ms.
    testpeer::RawPeer host([](const testpeer::Exchange& e) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12800000\r\nConnection: close\r\n\r\n";
        if (e.head.rfind("HEAD", 0) == 0) {
            e.send(head);
            return;
        }
        if (!e.send(head)) return;
        while (e.send(std::string(8192, 'u')) && e.pause(50ms)) {
        }
    });
    updatetest::UpdateServer newVersion(
        updatetest::manifestOf(R"("version": "2.6.0.0", "download": ")" + host.url("/files/Up.exe") + "\""), "x",
        std::nullopt);

    KelvoRun first("download", newVersion.base());
    ASSERT_TRUE(eventually([] { return partialSize() > 0; })) << "the download never started\n"
                                                               << testenv::readFile(first.log);
    const std::int64_t seen = partialSize();
    ASSERT_TRUE(eventually([seen] { return partialSize() > seen; })) << "the partial file does not grow";
    ASSERT_EQ(kill(first.pid, GetParam()), 0);
    EXPECT_EQ(first.waitExit(20s), 0) << testenv::readFile(first.log);
    for (const fs::path& f : filesUnderUpdates())
        EXPECT_NE(f.filename(), "Up.exe") << "a cut-off download looks like an installer: " << f;

    // What a harder end leaves besides: a finished installer, a partial file,
    // an empty folder, a link under an installer's name to a folder elsewhere.
    const fs::path updates = updatesFolder();
    testenv::writeFile(updates / "installer-Done01/Up.exe", std::string(4096, 'd'));
    testenv::writeFile(updates / "installer-Cut002/Up.exe.part-Ab12Cd", std::string(4096, 'p'));
    fs::create_directory(updates / "installer-Empty3");
    testenv::TempDir elsewhere;
    testenv::writeFile(elsewhere / "Up.exe", "not Kelvo's");
    fs::create_directory_symlink(elsewhere.path(), updates / "installer-Link04");
    testenv::writeFile(updates / "notes.txt", "not an installer folder");

    updatetest::UpdateServer current(updatetest::newVersionManifest("2.5.4.1"), "x", std::nullopt);
    KelvoRun second("start", current.base());
    EXPECT_TRUE(eventually([] { return installerFolders().empty(); }))
        << "left at the next start: " << installerFolders().size() << " folders\n"
        << testenv::readFile(second.log);
    EXPECT_TRUE(second.running());
    ASSERT_EQ(kill(second.pid, SIGTERM), 0);
    EXPECT_EQ(second.waitExit(20s), 0) << testenv::readFile(second.log);
    EXPECT_EQ(testenv::readFile(elsewhere / "Up.exe"), "not Kelvo's") << "the link was followed";
    EXPECT_TRUE(fs::exists(updates / "notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, UpdateCutOff, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == SIGTERM ? "Term" : "Int"; });

}  // namespace

int main(int argc, char** argv) {
    if (const char* run = std::getenv("KELVO_UPDATE_END_RUN")) {
        if (std::string(run) == "download") {
            // Once the program's application exists, its event loop presses the button.
            qAddPreRoutine([] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), pressUpdateWhenOffered, Qt::QueuedConnection);
            });
        }
        return programStart(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
