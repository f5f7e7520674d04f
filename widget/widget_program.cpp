#include "widget/widget_program.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "foundation/utilities.h"
#include "kit/qt_translations.h"
#include "kit/single_instance.h"
#include "kit/timer.h"
#include "platform/display_platform.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"
#include "widget/desktop_layer.h"
#include "widget/host_watch.h"
#include "widget/pipe_reader.h"
#include "widget/spectrum/spectrum.h"
#include "widget/widget_window.h"

std::string hostWindowText;

namespace {
std::vector<std::string> commandLineArgs;
}

int widgetProgramStart(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) commandLineArgs.emplace_back(argv[i]);
    chooseXcbUnderWayland();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kit::installQtTranslations();
    initOsVersionModule();

    widgetWindow = new WidgetWindow();
    widgetWindow->onCreated = onWidgetWindowCreated;
    widgetWindow->onResized = onWidgetWindowResized;
    widgetWindow->hostCheckTimer()->onTick = onHostCheckTimer;
    widgetWindow->pipePollTimer()->onTick = onPipePollTimer;
    widgetWindow->load();

    QApplication::exec();
    endWidgetProgram(0);
}

void onWidgetWindowCreated() {
    // 1, 2. Exactly the socket name and the host window.
    if (commandLineArgs.size() != 2) endWidgetProgram(0);

    // 3. Kelvo's socket, waiting for it to appear.
    RuntimeDirResult folder = runtimeDir();
    UniqueFd pipe;
    if (folder.ok())
        pipe = connectLocalSocket(localSocketPath(folder.path, commandLineArgs[0]),
                                  std::chrono::milliseconds(kHostConnectWaitMs), SOCK_SEQPACKET);

    // 4, 5.
    hostWindowText = commandLineArgs[1];
    if (!pipe.valid()) endWidgetProgram(0);
    setHostPipe(pipe.release());

    // 6. One Perchlet per user.
    SingleInstanceOptions single;
    single.activate = true;
    single.endProgram = [](int code) { endWidgetProgram(code); };
    ensureSingleInstance(kPerchletInstanceId, single);

    // 7, 8. Behind the desktop icons, at the screen's origin.
    attachBehindDesktopIcons(widgetWindow);
    onWidgetWindowResized();
    widgetWindow->move(0, 0);

    widgetWindow->hostCheckTimer()->setInterval(kHostCheckIntervalMs);
    widgetWindow->pipePollTimer()->setInterval(kPipePollIntervalMs);

    // 9. The spectrum of what the default output plays. Started once the window
    // shows: loading the audio engine and opening the device take a moment.
    QTimer::singleShot(0, widgetWindow, [] {
        startSpectrumCapture([](const float* values) { widgetWindow->spectrum()->drawSpectrum(values); });
    });
}

void onHostCheckTimer() {
    if (findWindowByHandleOrTitle(hostWindowText) == 0) endWidgetProgram(0);
}

void onWidgetProgramExit() {
    static bool ran = false;
    if (ran) return;
    ran = true;
    // The recording thread draws on the window: it is joined before anything goes.
    stopSpectrumCapture();
    hostWindowText.clear();
}

void endWidgetProgram(int code) {
    onWidgetProgramExit();
    std::fflush(nullptr);
    _exit(code);
}
