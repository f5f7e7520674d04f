// The start-up sequence and the agreement gate. Cases that end the process
// (the agreement window closes the program) run in a forked child that has
// its own application and settings file, and report back through a pipe.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/program/closing.h"
#include "app/program/program.h"
#include "app/program/settings_store_notice.h"
#include "app/program/startup.h"
#include "app/program/window_assembly.h"
#include "app/settings/eula_window.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "kit/tray_icon.h"
#include "online/curl_support.h"
#include "platform/registry.h"
#include "playback/audio_player.h"
#include "tests/support/store_lock.h"
#include "tests/support/test_env.h"

namespace {

struct ChildResult {
    int exitCode = -1;
    std::string report;
};

// Runs body in a forked child with a fresh settings file; the child writes
// its report to the fd it is given and must end the process itself.
std::string freshRegistryPath() {
    static int counter = 0;
    return (testenv::isolatedRoot() / ("child-" + std::to_string(++counter) + ".sqlite3")).string();
}

ChildResult runInChild(const std::function<void(int reportFd)>& body, int timeoutMs = 10000,
                       std::string registry = freshRegistryPath()) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("KELVO_REGISTRY", registry.c_str(), 1);
        body(fds[1]);
        _exit(97);  // the body returned: the program did not end
    }
    close(fds[1]);
    ChildResult r;
    char buf[256];
    ssize_t n;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (waited > timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            r.exitCode = -2;
            break;
        }
        usleep(10000);
    }
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return r;
}

void report(int fd, const std::string& s) {
    if (write(fd, s.data(), s.size()) < 0) _exit(98);
}

QApplication& childApp() {
    static int argc = 1;
    static char name[] = "kelvo";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return *app;
}

// A child that starts the main window with the eula setting and, if the
// agreement window shows up, reports it and closes it (which ends the program).
ChildResult startWithEula(const char* eula) {
    return runInChild([eula](int fd) {
        childApp();
        if (eula) writeSetting("eula", eula);
        mainWindow = createMainWindow();
        QTimer::singleShot(50, [fd] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "EulaWindow" && w->isVisible()) {
                    report(fd, "agreement;");
                    report(fd, mainWindow->isVisible() ? "main-visible;" : "main-hidden;");
                    report(fd, mainWindow->size() == QSize(972, 580) && appInfo.version.empty() ? "not-started;" : "started;");
                    // Its text box scrolls: it shows with the program's scroll bars.
                    report(fd, qApp->styleSheet().isEmpty() ? "plain;" : "styled;");
                    static_cast<kit::Form*>(w)->closeForm();
                }
        });
        mainWindow->onCreated = onMainWindowCreated;
        mainWindow->load();
        report(fd, "main-window;");
        report(fd, appInfo.version + ";");
        _exit(0);
    });
}

TEST(AgreementGate, OpensUnlessTheStoredVersionIsExactly13) {
    struct Case { const char* eula; bool gate; };
    const Case cases[] = {{nullptr, true}, {"1.3", false}, {"1.30", true}, {"1.3 ", true}, {"", true}, {"0", true}};
    for (const auto& c : cases) {
        ChildResult r = startWithEula(c.eula);
        const char* name = c.eula ? c.eula : "(absent)";
        EXPECT_EQ(r.exitCode, 0) << name;
        if (c.gate) {
            // The agreement comes first: nothing of the start-up ran, and closing it ends the program.
            EXPECT_EQ(r.report, "agreement;main-hidden;not-started;styled;") << name;
        } else {
            EXPECT_EQ(r.report, "main-window;2.5.4.1;") << name;
        }
    }
}

TEST(AgreementGate, AcceptingFromTheSettingsPageStoresTheVersionAndKeepsTheWindow) {
    ChildResult r = runInChild([](int fd) {
        childApp();
        QTimer::singleShot(50, [fd] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "EulaWindow" && w->isVisible()) {
                    auto* f = static_cast<kit::Form*>(w);
                    f->control<QAbstractButton>("按钮EX1")->click();
                    QApplication::processEvents();
                    report(fd, readSetting("eula", "0") + (f->isVisible() ? ";open;" : ";closed;"));
                    f->closeForm();
                }
        });
        openEulaWindow();
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.report, "1.3;open;");
}

// The visible message dialog whose text holds `part`, if any.
kit::Form* messageShowing(const std::string& part) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MessageDialog" && w->isVisible()) {
            auto* f = static_cast<kit::Form*>(w);
            if (f->control<kit::Label>("标签EX2")->text().find(part) != std::string::npos) return f;
        }
    return nullptr;
}

kit::Form* agreementShowing() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "EulaWindow" && w->isVisible()) return static_cast<kit::Form*>(w);
    return nullptr;
}

// A store that holds garbage, or that cannot be opened at all: the user is
// told what happened, and the agreement appears once. A broken store is kept
// aside and made anew, so the acceptance can be saved; one that cannot be
// opened refuses the acceptance with a message and ends, instead of
// restarting into the same agreement forever.
TEST(AgreementGate, ABrokenOrUnusableStoreIsToldAndTheAgreementNeverLoops) {
    ChildResult broken = runInChild([](int fd) {
        testenv::writeFile(std::getenv("KELVO_REGISTRY"), std::string(4096, '\x7F'));
        childApp();
        watchSettingsStore();
        mainWindow = createMainWindow();
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, [fd, poll] {
            kit::Form* told = messageShowing("已损坏");
            kit::Form* agreement = agreementShowing();
            if (!told || !agreement) return;
            poll->stop();
            writeSetting("probe", "kept");
            report(fd, "told;agreement;" + readSetting("probe", "lost") + ";");
            told->closeForm();
            agreement->closeForm();
        });
        poll->start(20);
        mainWindow->onCreated = onMainWindowCreated;
        mainWindow->load();
    });
    EXPECT_EQ(broken.exitCode, 0);
    EXPECT_EQ(broken.report, "told;agreement;kept;");

    ChildResult unusable = runInChild([](int fd) {
        setenv("KELVO_REGISTRY", "/proc/kelvo-no-such/registry.sqlite3", 1);
        childApp();
        watchSettingsStore();
        mainWindow = createMainWindow();
        auto* poll = new QTimer();
        // The user reads the notice before accepting: the agreement is
        // clicked only once the notice has been seen and closed.
        QObject::connect(poll, &QTimer::timeout, [fd, toldSeen = false]() mutable {
            if (kit::Form* told = messageShowing("无法打开设置文件")) {
                report(fd, "told;");
                toldSeen = true;
                told->closeForm();
            } else if (kit::Form* refused = messageShowing("下次启动时仍需同意")) {
                report(fd, "refused;");
                refused->closeForm();
            } else if (kit::Form* agreement = agreementShowing();
                       toldSeen && agreement && !agreement->property("clicked").toBool()) {
                agreement->setProperty("clicked", true);
                report(fd, "agreement;");
                // Outside this tick: the click runs a modal dialog that this timer must still see.
                QTimer::singleShot(0, [agreement] { agreement->control<QAbstractButton>("按钮EX1")->click(); });
            }
        });
        poll->start(20);
        mainWindow->onCreated = onMainWindowCreated;
        mainWindow->load();
    });
    EXPECT_EQ(unusable.exitCode, 1) << "the acceptance could not be kept: the program ends, it does not restart; " << unusable.report;
    EXPECT_EQ(unusable.report, "told;agreement;refused;");
}

// Another program keeps everyone, readers too, out of the store when Kelvo
// starts with its agreement stored. Kelvo waits for the store with its
// window thread running: let go meanwhile, Kelvo starts into its main window;
// held past the wait, Kelvo says it cannot read the store and ends. Neither
// asks for the agreement again.
TEST(AgreementGate, AStoreLockedByAnotherProgramIsWaitedForAndNeverAsksAgain) {
    struct Case {
        const char* name;
        testenv::StoreLock::Form form;
        bool letGo;
        int exitCode;
        const char* report;
    };
    const Case cases[] = {
        {"rollback journal, let go", testenv::StoreLock::RollbackJournal, true, 0, "waiting;main-window;"},
        {"exclusive locking, let go", testenv::StoreLock::ExclusiveLocking, true, 0, "waiting;main-window;"},
        {"rollback journal, held", testenv::StoreLock::RollbackJournal, false, 1, "told;"},
        {"exclusive locking, held", testenv::StoreLock::ExclusiveLocking, false, 1, "told;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string registry = freshRegistryPath();
        // The store as an earlier run left it, written by a process of its own.
        ASSERT_EQ(runInChild([](int) {
                      writeSetting("eula", "1.3");
                      _exit(0);
                  }, 10000, registry).exitCode,
                  0);
        ChildResult r = runInChild([&c, registry](int fd) {
            // Taken before this process opens the store: the lock needs it to itself.
            auto* lock = new testenv::StoreLock(registry, c.form);
            if (!lock->held()) {
                report(fd, "not-held;");
                _exit(3);
            }
            childApp();
            watchSettingsStore();
            mainWindow = createMainWindow();
            auto* poll = new QTimer();
            // Ticks only while start-up lets the window thread run before its window shows.
            QObject::connect(poll, &QTimer::timeout, [fd, lock, letGo = c.letGo, released = false]() mutable {
                if (kit::Form* agreement = agreementShowing()) {
                    report(fd, "agreement;");
                    agreement->closeForm();
                } else if (kit::Form* told = messageShowing("正被其他程序占用")) {
                    report(fd, "told;");
                    told->closeForm();
                } else if (letGo && !released) {
                    released = true;
                    report(fd, "waiting;");
                    lock->release();
                }
            });
            poll->start(20);
            mainWindow->onCreated = onMainWindowCreated;
            mainWindow->load();
            report(fd, mainWindow->isVisible() ? "main-window;" : "no-window;");
            _exit(0);
        }, 60000, registry);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.report;
        EXPECT_EQ(r.report, c.report);
    }
}

// Another program holds the store's write lock for seconds while the window
// thread reads and writes settings: the window never stops for long, every
// value written is read back at once, and all of them reach the store once
// the lock is free.
TEST(SettingsStore, ABusyStoreNeverStallsTheWindow) {
    ChildResult r = runInChild([](int fd) {
        childApp();
        writeSetting("busy/start", "1");
        sqlite3* outside = nullptr;
        if (sqlite3_open(std::getenv("KELVO_REGISTRY"), &outside) != SQLITE_OK ||
            sqlite3_exec(outside, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(20);
        QElapsedTimer clock, sinceBeat;
        clock.start();
        sinceBeat.start();
        qint64 longestGapMs = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, sinceBeat.restart());
        });
        heartbeat.start(10);
        int written = 0;
        bool allSeen = true;
        QTimer writer;
        QObject::connect(&writer, &QTimer::timeout, [&] {
            const std::string value = std::to_string(++written);
            writeSetting("busy/n", value);
            allSeen = allSeen && readSetting("busy/n", "") == value;
        });
        writer.start(50);
        QTimer::singleShot(3000, [&] {
            writer.stop();
            sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr);
            QCoreApplication::exit(0);
        });
        QApplication::exec();
        heartbeat.stop();
        const bool flushed = registryWaitForPendingWrites(std::chrono::seconds(20));
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(outside, "SELECT data FROM reg_values WHERE name = 'busy/n'", -1, &s, nullptr);
        const std::string stored = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
        sqlite3_finalize(s);
        sqlite3_close(outside);
        report(fd, std::to_string(longestGapMs) + ";" + (allSeen ? "seen" : "not-seen") + ";" +
                       (flushed && stored == std::to_string(written) ? "stored" : "not-stored:" + stored) + ";" +
                       std::to_string(written));
        _exit(0);
    }, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.report;
    const auto gap = std::atoi(r.report.c_str());
    RecordProperty("longest_window_gap_ms", gap);
    EXPECT_LT(gap, 1000) << "the window stood still for " << gap << " ms; " << r.report;
    EXPECT_NE(r.report.find(";seen;stored;"), std::string::npos) << r.report;
    std::fprintf(stderr, "longest window gap while the store was locked: %d ms (%s)\n", gap, r.report.c_str());
}

// Another program holds the store's write lock (BEGIN IMMEDIATE, as the
// sqlite3 shell takes it) while a song plays, and past the end of the run:
// the song, its play-list row and the position saved at the end wait for the
// lock when the run ends. The next start shows them, whether the other
// program let go before it or still holds the lock, and they reach the store
// once the lock is free.
TEST(SettingsStore, ChangesHeldPastTheEndAreWhatTheNextStartShows) {
    const std::string playInfo = "[KelPlayInfo][TITLE/Morning Light/TITLE][SUBTITLE/Kelvo Tester/SUBTITLE]";
    for (const bool heldAtNextStart : {false, true}) {
        SCOPED_TRACE(heldAtNextStart ? "still held at the next start" : "let go before the next start");
        const std::string registry = freshRegistryPath();
        ASSERT_EQ(runInChild([](int) {
                      writeSetting("eula", "1.3");
                      writeSetting("lastPlayPosition", "100");
                      writeSetting("basicPlayListPoint", "3");
                      writeRegistryText(kProgramKey, "PlayInfo", "[KelPlayInfo][TITLE/Alpha/TITLE][SUBTITLE//SUBTITLE]");
                      _exit(0);
                  }, 10000, registry).exitCode,
                  0);
        auto lock = std::make_unique<testenv::StoreLock>(registry, testenv::StoreLock::WriteLock);
        ASSERT_TRUE(lock->held());

        QElapsedTimer ran;
        ran.start();
        const ChildResult ended = runInChild([&playInfo](int fd) {
            childApp();
            writeRegistryText(kProgramKey, "PlayInfo", playInfo);
            writeSetting("basicPlayListPoint", "0");
            writeSetting("lastPlayPosition", "4321");
            report(fd, "ending;");
            endProgram(0);
        }, 30000, registry);
        EXPECT_EQ(ended.exitCode, 0);
        EXPECT_EQ(ended.report, "ending;");
        EXPECT_LT(ran.elapsed(), 15000) << "the end waited for the lock";
        EXPECT_EQ(testenv::storedData(registry, "Software\\Kel_Soft\\Kel_Music\\Set", "lastPlayPosition"), "100")
            << "written though the lock was held";

        if (!heldAtNextStart) lock.reset();
        const int releaseFd = lock ? lock->releaseFd() : -1;
        const ChildResult next = runInChild([releaseFd](int fd) {
            childApp();
            watchSettingsStore();
            mainWindow = createMainWindow();
            mainWindow->onCreated = onMainWindowCreated;
            mainWindow->load();
            report(fd, readRegistryText(kProgramKey, "PlayInfo", "none") + ";" + readSetting("basicPlayListPoint", "none") +
                           ";" + readSetting("lastPlayPosition", "none") + ";");
            if (releaseFd >= 0) {
                const char go = 'r';
                if (write(releaseFd, &go, 1) != 1) _exit(4);
            }
            report(fd, registryWaitForPendingWrites(std::chrono::seconds(30)) ? "stored" : "still-waiting");
            _exit(0);
        }, 60000, registry);
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(next.report, playInfo + ";0;4321;stored") << "the next start showed what was stored before";
        lock.reset();
        EXPECT_EQ(testenv::storedData(registry, "Software\\Kel_Soft\\Kel_Music", "PlayInfo"), playInfo);
        EXPECT_EQ(testenv::storedData(registry, "Software\\Kel_Soft\\Kel_Music\\Set", "basicPlayListPoint"), "0");
        EXPECT_EQ(testenv::storedData(registry, "Software\\Kel_Soft\\Kel_Music\\Set", "lastPlayPosition"), "4321");
    }
}

// Closing the agreement opened from the settings page ends the running
// program as every quit does: the play position is kept for the next start.
TEST(AgreementGate, ClosingItFromTheSettingsPageEndsThroughTheSavingQuit) {
    const std::string registry = freshRegistryPath();
    ChildResult closed = runInChild([](int fd) {
        childApp();
        writeSetting("eula", "1.3");
        writeSetting("lastPlayPosition", "12345");
        mainWindow = createMainWindow();
        mainWindow->load();
        keepPlayPositionAtEnd();  // the start-up sequence has run
        QTimer::singleShot(50, [fd] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "EulaWindow" && w->isVisible()) {
                    report(fd, "open;");
                    static_cast<kit::Form*>(w)->closeForm();
                }
        });
        openEulaWindow();
        report(fd, "returned;");
    }, 10000, registry);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(closed.report, "open;");
    // Read back in a child of its own on the same store.
    ChildResult saved = runInChild([](int fd) {
        report(fd, readSetting("lastPlayPosition", "absent"));
        _exit(0);
    }, 10000, registry);
    EXPECT_EQ(saved.report, "-1") << "the position of nothing loaded replaced the old one";
}

TEST(StartupSequence, WindowSizeCentringAndGlobals) {
    ChildResult r = runInChild([](int fd) {
        childApp();
        writeSetting("eula", "1.3");
        writeSetting("NeteaseAPI", "http://127.0.0.1:4567");
        writeSetting("direct", "/m/A\r\n\r\n/m/B\r\n");
        mainWindow = createMainWindow();
        mainWindow->control<kit::Tab>("选择夹_主切换")->setPage(3);
        mainWindow->onCreated = onMainWindowCreated;
        mainWindow->load();
        QRect s = QGuiApplication::primaryScreen()->geometry();
        QPoint want = s.topLeft() + centredOrigin(s.width(), s.height(), 972, 580);
        report(fd, std::to_string(mainWindow->width()) + "x" + std::to_string(mainWindow->height()) + ";");
        report(fd, mainWindow->pos() == want ? "centred;" : "off-centre;");
        report(fd, "page" + std::to_string(mainWindow->control<kit::Tab>("选择夹_主切换")->page()) + ";");
        report(fd, apiBaseUrl + ";" + std::to_string(musicDirectories.size()) + ";" + firstMusicDirectory + ";");
        report(fd, appInfo.productName + "|" + appInfo.applicationKey + ";");
        report(fd, mainWindow->control<kit::Label>("标签_主页5")->text() + ";" + mainWindow->trayIcon()->tip());
        _exit(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.report,
              "972x580;centred;page0;http://127.0.0.1:4567;3;/m/A;Kelvo音乐|Kel_Music;"
              "Kelvo音乐 Ver 2.5.4.1;Kelvo音乐 Ver 2.5.4.1");
}

// Nothing stored: the API server's default address, and the desktop's music
// folder when the home has one; a folder that does not exist is no default.
TEST(StartupSequence, DefaultsWithAnAcceptedAgreementOnly) {
    const std::string desktopMusic = std::string(std::getenv("HOME")) + "/Music";
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "with ~/Music" : "without ~/Music");
        std::error_code ignored;
        if (exists) std::filesystem::create_directories(desktopMusic);
        else std::filesystem::remove_all(desktopMusic, ignored);
        ChildResult r = runInChild([](int fd) {
            childApp();
            writeSetting("eula", "1.3");
            setenv("KELVO_API_BASE", "http://127.0.0.1:3999", 1);
            mainWindow = createMainWindow();
            mainWindow->onCreated = onMainWindowCreated;
            mainWindow->load();
            report(fd, apiBaseUrl + ";" + std::to_string(musicDirectories.size()) + ";" + firstMusicDirectory);
            _exit(0);
        });
        EXPECT_EQ(r.report, "http://127.0.0.1:3999;1;" + (exists ? desktopMusic : std::string()));
        EXPECT_EQ(std::filesystem::exists(desktopMusic), exists) << "the start-up makes no music folder";
    }
    std::error_code ignored;
    std::filesystem::remove_all(desktopMusic, ignored);
}

bool mapped(const std::string& library) {
    std::string maps = testenv::readFile("/proc/self/maps");
    return maps.find(library) != std::string::npos;
}

// The window comes first; the audio engine (and the FFmpeg and SDL libraries
// behind it) and the steps after it follow from the event loop, in order. No
// request is made before the window shows, so libcurl is not loaded then either;
// the style sheet, which polishes every widget again, comes after it too.
TEST(StartupSequence, TheWindowShowsBeforeTheAudioEngineLoads) {
    ChildResult r = runInChild([](int fd) {
        childApp();
        writeSetting("eula", "1.3");
        writeSetting("rePlay", "真");
        mainWindow = createMainWindow();
        mainWindow->onCreated = onMainWindowCreated;
        mainWindow->load();
        auto* repeat = mainWindow->control<kit::Button>("音乐控件_单曲循环");
        report(fd, std::string(mainWindow->isVisible() ? "visible;" : "hidden;") +
                       (mapped("kelvo-engine.so") || mapped("libavcodec") || mapped("libSDL2") ? "engine;" : "no-engine;") +
                       (repeat->selected() ? "repeat;" : "no-repeat;") + (mapped("libcurl") ? "curl;" : "no-curl;") +
                       (qApp->styleSheet().isEmpty() ? "plain;" : "styled;"));
        QElapsedTimer waited;
        waited.start();
        while (!repeat->selected() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        report(fd, std::string(mapped("kelvo-engine.so") && mapped("libavcodec") && mapped("libSDL2") ? "engine;" : "no-engine;") +
                       (audioPlayer.free() ? "started;" : "not-started;") + (repeat->selected() ? "repeat;" : "no-repeat;") +
                       (qApp->styleSheet().isEmpty() ? "plain;" : "styled;"));
        report(fd, makeCurlEasy() ? "request-handle" : "no-request-handle");
        _exit(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.report, "visible;no-engine;no-repeat;no-curl;plain;engine;started;repeat;styled;request-handle");
}

TEST(EndProgram, EndsWithTheCodeFromAWorkerAndFromInsideAModalWindow) {
    ChildResult fromWorker = runInChild([](int fd) {
        childApp();
        startThread([](const WorkerContext&) { endProgram(0); });
        // Another worker that stops when asked, joined by the exit routine.
        startThread([fd](const WorkerContext& ctx) {
            while (ctx.sleepFor(std::chrono::milliseconds(5))) {}
            report(fd, "joined;");
        });
        QApplication::exec();
    });
    EXPECT_EQ(fromWorker.exitCode, 0);
    EXPECT_EQ(fromWorker.report, "joined;");

    ChildResult fromModal = runInChild([](int fd) {
        childApp();
        auto* form = new kit::Form("Modal", "窗口EX1", 100, 100);
        form->onCreated = [] { QTimer::singleShot(20, [] { endProgram(3); }); };
        form->loadModal();
        report(fd, "load returned");
    });
    EXPECT_EQ(fromModal.exitCode, 3);
    EXPECT_EQ(fromModal.report, "") << "the code after the modal load never runs";
}

TEST(StartupHelpers, CentringTruncates) {
    EXPECT_EQ(centredOrigin(1366, 768, 972, 580), QPoint(197, 94));
    EXPECT_EQ(centredOrigin(1920, 1080, 972, 580), QPoint(474, 250));
    EXPECT_EQ(centredOrigin(1001, 601, 972, 580), QPoint(14, 10));  // 14.5 and 10.5 cut toward zero
    EXPECT_EQ(centredOrigin(800, 500, 972, 580), QPoint(-86, -40));
}

TEST(StartupHelpers, CommandLineIsTakenAsGiven) {
    EXPECT_TRUE(readCommandLine({"/usr/bin/kelvo"}).empty());
    EXPECT_TRUE(readCommandLine({}).empty());
    std::vector<std::string> want = {"/music/a b.mp3", "x"};
    EXPECT_EQ(readCommandLine({"/usr/bin/kelvo", "/music/a b.mp3", "x"}), want);
    EXPECT_EQ(readCommandLine({"kelvo", ""}), std::vector<std::string>{""});
}

}  // namespace
