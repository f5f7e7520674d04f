#include "app/main_window/main_window_controls.h"
#include "app/program/startup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/message_dialog.h"
#include "app/common/theme.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/companions/extension_bridge.h"
#include "app/companions/taskbar_thumbnails.h"
#include "app/main_window/lyric_binding.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/online_pages/login_window.h"
#include "app/program/closing.h"
#include "app/program/command_pipe.h"
#include "app/program/program.h"
#include "app/program/settings_store_notice.h"
#include "app/settings/eula_window.h"
#include "foundation/settings.h"
#include "kit/label.h"
#include "kit/single_instance.h"
#include "kit/tab.h"
#include "kit/tray_icon.h"
#include "online/service_addresses.h"
#include "platform/registry.h"
#include "playback/audio_player.h"
#include "playback/music_folders.h"
#include "playback/play_dispatch.h"

bool setAppInfo(std::string_view key, std::string_view version, std::string_view name, std::string_view homePage) {
    appInfo.productName = std::string(name);
    appInfo.version = std::string(version);
    appInfo.applicationKey = std::string(key);
    appInfo.homePage = std::string(homePage);
    return true;
}

QPoint centredOrigin(int screenWidth, int screenHeight, int width, int height) {
    return {kit::truncToInt(screenWidth / 2.0 - width / 2.0), kit::truncToInt(screenHeight / 2.0 - height / 2.0)};
}

std::vector<std::string> readCommandLine(const std::vector<std::string>& argv) {
    if (argv.size() <= 1) return {};
    return {argv.begin() + 1, argv.end()};
}

void startAudioEngine() {
    audioPlayer.free();
    if (!audioPlayer.init(0)) {
        showMessageDialog(mainWindow, "Kelvo音乐", MessageIcon::Error, "音频引擎[BASS]加载失败，请检查音频设备是否存在",
                          {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
    }
    audioPlayer.loadPlugins(QCoreApplication::applicationDirPath().toStdString() + "/Plugins");
    volumePercent = std::atoi(readSetting("soundDegree", "100").c_str());
}

namespace {

// Another program may hold the store locked at start. Start-up waits this
// long for it, trying again every slice with the window thread running in
// between, before it tells the user instead of asking for the agreement again.
constexpr auto kStoreWaitAtStart = std::chrono::seconds(3);
constexpr auto kStoreTrySlice = std::chrono::milliseconds(100);

// The stored agreement version ("0" when none is stored), or nothing when the
// store stayed locked. A store that cannot be opened at all holds no
// agreement: the user is told of it, and the agreement follows.
std::optional<std::string> storedAgreementVersion() {
    const auto deadline = std::chrono::steady_clock::now() + kStoreWaitAtStart;
    for (;;) {
        const SettingRead eula = readSettingChecked("eula", "0", kStoreTrySlice);
        if (eula.status == SettingRead::Read) return eula.text;
        if (eula.status == SettingRead::StoreFailed) return std::string("0");
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        QEventLoop pause;
        QTimer::singleShot(kStoreTrySlice, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

// A desktop may keep a new window from being painted (on another
// workspace, say); start-up goes on after this long without its first frame.
constexpr auto kFirstFrameWait = std::chrono::seconds(1);

// Runs `then` once from the event loop, after the window's first frame has
// been painted and handed to the display, or after `wait` without one.
void afterFirstFrame(QWidget* window, std::function<void()> then, std::chrono::milliseconds wait) {
    struct Watch : QObject {
        std::function<void()> then;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) go();
            return false;
        }
        void go() {
            if (!then) return;
            // Queued, so that the frame this paint belongs to is flushed first.
            QTimer::singleShot(0, parent(), std::move(then));
            then = nullptr;
            deleteLater();
        }
    };
    auto* watch = new Watch;
    watch->setParent(window);
    watch->then = std::move(then);
    window->installEventFilter(watch);
    QTimer::singleShot(wait, watch, [watch] { watch->go(); });
}

}  // namespace

void onMainWindowCreated() {
    // 1. Nothing runs before the agreement is accepted; every way out of the
    // agreement window ends or restarts this process. A store that stays
    // locked is said so and ends the start, since its agreement is unknown.
    const std::optional<std::string> eula = storedAgreementVersion();
    if (!eula) {
        const std::string text = settingsStoreBusyText(registryFilePath());
        std::fprintf(stderr, "kelvo: %s\n", text.c_str());
        showSettingsStoreMessage(text);
        endProgram(1);
    }
    if (*eula != kAgreementVersion) {
        theme::applyDarkStyleSheet();
        loadEulaWindow(mainWindow);
    }

    // 2. Size, then centre on the primary screen.
    mainWindow->resize(mainWindow->width(), 580);
    mainWindow->resize(972, mainWindow->height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect s = screen->geometry();
        mainWindow->move(s.topLeft() + centredOrigin(s.width(), s.height(), mainWindow->width(), mainWindow->height()));
    }

    // 3. First pages.
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(0);
    mainWindow->control<kit::Tab>(mw::选择夹_设置)->setPage(0);

    // 4. Command line.
    commandLineArgs = readCommandLine(processArguments());

    // 5. One copy per user; a later copy ends here.
    SingleInstanceOptions single;
    single.activate = true;
    single.callback = forwardCommandLineToRunningInstance;
    single.endProgram = [](int code) { endProgram(code); };
    ensureSingleInstance(instanceId, single);

    // 6. Identity.
    setAppInfo("Kel_Music", kAppVersion, kProductName, homePageAddress());

    // 7. API server.
    apiBaseUrl = readSetting("NeteaseAPI", apiServerBaseAddress());

    // 8. Music folders; the desktop's music folder by default, when there is one.
    const std::string musicDefault =
        defaultMusicDirectoryText(QStandardPaths::writableLocation(QStandardPaths::MusicLocation).toStdString());
    musicDirectories = musicDirectoriesOf(readSetting("direct", musicDefault));
    firstMusicDirectory = musicDirectories.empty() ? std::string() : musicDirectories.front();

    // 9. Tray icon and the version line of the home page.
    kit::TrayIcon* tray = mainWindow->trayIcon();
    tray->setIcon(icons::programIcon());
    tray->setTip(kTrayTip);
    tray->show();
    mainWindow->control<kit::Label>(mw::标签_主页5)->setText(kTrayTip);

    // The rest runs once the window's first frame is on screen: loading the
    // audio engine and opening the device take longer than everything above
    // together, and the window would stand empty meanwhile.
    afterFirstFrame(mainWindow, finishStartup, kFirstFrameWait);
}

std::function<void()> silentUpdateCheckAtStartup;

void finishStartup() {
    // The first frame is drawn; see applyDarkStyleSheet.
    theme::applyDarkStyleSheet();

    // 10. Audio engine.
    startAudioEngine();

    // Perchlet follows now playing from the first song on.
    installExtensionBridge();

    // 11, 12. Folder scan, the saved play list and the login status on their
    // workers; repeat-one.
    startPlaybackAtStartup();
    refreshLoginStatus();

    // The lyric list, its clock and the song-information loader.
    bindLyricsToMainWindow(mainWindow);

    // 13. Desktop lyrics, open again when they were open at the last end.
    showDesktopLyricsAtStartup();

    // 14. Previous, play/pause and next on the session bus; without a bus
    // Kelvo runs on without them. The bus frees the name when the process ends.
    taskbarThumbnails = std::make_unique<TaskbarThumbnails>();
    taskbarThumbnails->init();

    // 15. Command pipe.
    openCommandPipe();
    keepPlayPositionAtEnd();

    // 16. A file named on the command line plays and joins the play list, as
    // the pipe's "[DIRE]" does.
    if (!commandLineArgs.empty() && !commandLineArgs.front().empty())
        playFileFromOutside(absoluteFileArgument(commandLineArgs.front()));

    // 17. The silent update check, on its own worker.
    if (silentUpdateCheckAtStartup) silentUpdateCheckAtStartup();

    // 18. The desktop extension.
    startExtensionAtStartup();
}
