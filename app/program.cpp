/*
 * Starts the Qt application, keeps the process arguments, builds the main window and runs the
 * event loop. Every end of the program goes through one exit routine that stops the workers and
 * frees the globals once. endProgram can be called from any thread, but it always finishes on the
 * window thread.
 */
#include "app/program.h"

#include <QApplication>
#include <QFont>

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "app/globals.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "kit/font.h"

namespace {
// Set by the first onProgramExit, so the routine runs once even when endProgram and the return
// from exec both reach it.
std::atomic<bool> exitRoutineRan{false};
std::vector<std::string>& arguments() {
    // Allocated and never deleted, so the arguments outlive the destruction of static objects.
    static auto* args = new std::vector<std::string>();
    return *args;
}
}  // namespace

const std::vector<std::string>& processArguments() { return arguments(); }

void onProgramExit() {
    if (exitRoutineRan.exchange(true)) return;
    stopAndJoinAllWorkers();
    freeGlobals();
}

void endProgram(int code) {
    // From another thread, the end is posted to the window thread and this thread sleeps until the
    // process goes.
    if (QCoreApplication::instance() && !onWindowThread()) {
        postToWindowThread([code] { endProgram(code); });
        for (;;) pause();
    }
    onProgramExit();
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors, so output is flushed by hand just before
    // it.
    _exit(code);
}

int programStart(int argc, char** argv) {
    arguments().assign(argv, argv + argc);
    QApplication app(argc, argv);
    // Hiding to the tray or closing the last dialog must not end the program;
    // every end goes through endProgram.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(kit::uiFont(13));
    initGlobals();
    initOsVersionModule();

    mainWindow = new MainWindow();
    mainWindow->onCreated = onMainWindowCreated;
    mainWindow->load();

    // exec returns only when the application quits, and the exit routine then runs once more; its
    // guard makes that a no-op.
    QApplication::exec();
    onProgramExit();
    return 0;
}
