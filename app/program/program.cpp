#include "app/program/program.h"

#include <QApplication>
#include <QFont>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <cstdio>
#include <unistd.h>

#include "app/common/globals.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/program/closing.h"
#include "app/program/settings_store_notice.h"
#include "app/program/startup.h"
#include "app/program/window_assembly.h"
#include "app/settings/update_window.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/font.h"
#include "kit/qt_translations.h"

namespace {
std::atomic<bool> exitRoutineRan{false};
// Set when a worker asked for the end: that worker never finishes, so the
// exit routine does not wait long for the join.
std::atomic<bool> endAskedByWorker{false};
std::vector<std::string>& arguments() {
    static auto* args = new std::vector<std::string>();
    return *args;
}
}  // namespace

const std::vector<std::string>& processArguments() { return arguments(); }

void onProgramExit() {
    if (exitRoutineRan.exchange(true)) return;
    // Workers are stopped and joined before the globals go. A worker that
    // asked for the end itself waits in endProgram and never finishes, and a
    // worker stuck in a call that ignores its stop flag would hold the exit
    // forever, so the join is bounded; when it does not complete, the globals
    // are left for the process end to take, since a worker may still read them.
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    std::thread([joined] {
        stopAndJoinAllWorkers();
        joined->set_value();
    }).detach();
    const auto limit = endAskedByWorker.load() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000);
    if (done.wait_for(limit) == std::future_status::ready) freeGlobals();
    // Settings written while another program held the store may still be
    // queued: those that wait past this are kept for the next start.
    keepUnsavedSettings(std::chrono::milliseconds(3000));
}

void endProgram(int code) {
    if (QCoreApplication::instance() && !onWindowThread()) {
        endAskedByWorker = true;
        postToWindowThread([code] { endProgram(code); });
        for (;;) pause();
    }
    onProgramExit();
    std::fflush(nullptr);
    _exit(code);
}

int programStart(int argc, char** argv) {
    arguments().assign(argv, argv + argc);
    QApplication app(argc, argv);
    // Hiding to the tray or closing the last dialog must not end the program;
    // every end goes through endProgram.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(kit::uiFont(13));
    // Qt's dialogs and menus in Chinese; without the file they stay English.
    kit::installQtTranslations();
    theme::applyDarkPalette();
    installTerminationSignals();
    installLostDisplayGuard();
    initGlobals();
    initOsVersionModule();
    watchSettingsStore();

    silentUpdateCheckAtStartup = [] { startUpdateCheck(mainWindow, mainWindow, {}, true); };
    mainWindow = createMainWindow();
    mainWindow->onCreated = onMainWindowCreated;
    mainWindow->load();

    QApplication::exec();
    // The same end as endProgram(0): returning would run the destructors of
    // static objects while workers still run.
    endProgram(0);
}
