#include <QFontMetrics>
// The desktop lyrics window as a user meets it, in a real X session: Xvfb with
// openbox and the xcompmgr compositor over a desktop picture, Kelvo started
// as the program starts. Ctrl+D opens the window, a local song with cached
// lyrics and translation plays, the window shows the line being sung and its
// translation, follows a seek, lets clicks through once locked, is moved and
// resized through the window manager; after a restart it is back, open, at
// the same place and size. A picture of it goes to the screenshots folder.
//
// The test process makes no application: desktop_lyrics_session.sh starts the
// X session and runs this program again for each run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QCursor>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <xcb/xcb.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "app/common/globals.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/closing.h"
#include "app/program/program.h"
#include "app/program/startup.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/utilities.h"
#include "foundation/wide_text.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/slider.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/transport.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/desktop_run.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStem = "Kelvo Tester - Night Song";
constexpr const char* kSongId = "700001";
constexpr double kSongSeconds = 24.0;
constexpr int kLineCount = 10;

std::string lyricText(int i) { return "第" + std::to_string(i + 1) + "句歌词在唱"; }
std::string translationText(int i) { return "line " + std::to_string(i + 1) + " being sung"; }
int lineTimeMs(int i) { return 500 + i * 2000; }

std::string lrc(bool translation) {
    std::string text;
    for (int i = 0; i < kLineCount; ++i) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", lineTimeMs(i) / 60000, lineTimeMs(i) / 1000 % 60,
                      lineTimeMs(i) % 1000 / 10);
        text += tag + (translation ? translationText(i) : lyricText(i)) + "\n";
    }
    return text;
}

// ---- inside a run ---------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

// The desktop: a picture under every window, counting the clicks it gets.
class Desktop : public QWidget {
public:
    Desktop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    int presses = 0;
    // The picture's colour at a point of the screen.
    // The gradient runs along the screen's diagonal.
    static QColor colourAt(QPoint p, QSize size) {
        const double w = size.width(), h = size.height();
        const double t = std::clamp((p.x() * w + p.y() * h) / (w * w + h * h), 0.0, 1.0);
        return QColor(static_cast<int>(30 + 200 * t), static_cast<int>(90 + 60 * t), static_cast<int>(160 - 100 * t));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, colourAt({0, 0}, size()));
        g.setColorAt(1, colourAt({width(), height()}, size()));
        p.fillRect(rect(), g);
    }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

void startKelvo(int argc, char** argv) {
    desktoprun::startKelvo(argc, argv);
    // The start-up's second half runs from the event loop.
    waitFor([] { return mainWindow->findControl<QObject>("歌词时钟") != nullptr; });
}

kit::Label* line(int n) {
    return desktopLyricsWindow()->control<kit::Label>(n == 1 ? dlw::歌词显示器1 : dlw::歌词显示器2);
}

// The line being sung at the player's position, or -1 before the first.
int lineAt(int positionMs) {
    int found = -1;
    for (int i = 0; i < kLineCount; ++i)
        if (lineTimeMs(i) / 100 <= positionMs / 100) found = i;
    return found;
}

// The window shows the line being sung now and its translation (checked on
// one tick, so a line change between the reads cannot mislead it).
bool showsTheLineBeingSung(int* lineShown) {
    const int i = lineAt(audioPlayer.getPosition());
    *lineShown = i;
    return i >= 0 && line(1)->text() == lyricText(i) && line(2)->text() == translationText(i) && line(2)->isVisible();
}

// Runs a program with arguments and waits for it; true when it exited with 0.
bool runProgram(const std::vector<std::string>& argv) { return testenv::waitProgram(testenv::startProgram(argv)); }

// Sends what this process has asked of the X server and waits until the
// server has done it, so that input from another client (xdotool) meets the
// windows as they are now (an input shape, for one).
void syncWithTheXServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
}

// The screen as the X server shows it (the compositor's picture).
QImage screenImage() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

int firstRun(const fs::path& folder, const fs::path& shots) {
    Desktop desktop;
    desktop.show();
    desktop.lower();
    mainWindow->move(380, 170);
    mainWindow->raise();
    mainWindow->activateWindow();
    waitFor([] { return mainWindow->isActiveWindow(); }, 5s);

    check(desktopLyricsWindow() == nullptr, "a new user has no desktop lyrics");
    // As the window system delivers a key: to the focused control, else the window.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : mainWindow, Qt::Key_D,
                    Qt::ControlModifier);
    check(waitFor([] { return desktopLyricsWindow() && desktopLyricsWindow()->isVisible(); }), "Ctrl+D opens the desktop lyrics");
    if (failures) return failures;
    DesktopLyricsWindow* w = desktopLyricsWindow();
    check(w->windowFlags() & Qt::WindowStaysOnTopHint, "it stays on top");
    check(mainWindow->control<kit::Button>("音乐控件_歌词")->selected(), "the lyrics button is on");
    check(line(1)->text() == "未在播放" && line(2)->text() == "Kelvo音乐", "before a song it shows the main window's title and artist");
    w->setGeometry(20, 16, 700, 120);

    playAndQueueLocalFile((folder / (std::string(kStem) + ".wav")).string());
    check(waitFor([] { return nowPlaying().lyricLines().size() == kLineCount && audioPlayer.getState() == 1; }),
          "the song plays with its cached lyrics");
    int shown = -1;
    bool ok = waitFor([&] { return showsTheLineBeingSung(&shown) && shown >= 1; });
    check(ok, "the window shows the line being sung and its translation: " + line(1)->text() + " / " + line(2)->text());

    // A seek by the progress slider, well after the line shown: the window
    // shows the next line that starts after the seek.
    check(shown <= 3, "the song is still early on: line " + std::to_string(shown));
    auto* progress = mainWindow->control<kit::Slider>("进度条_音频进度");
    const QPoint at(static_cast<int>(progress->width() * 0.58), progress->height() / 2);
    QTest::mousePress(progress, Qt::LeftButton, {}, at);
    QTest::mouseRelease(progress, Qt::LeftButton, {}, at);
    const int seekedTo = audioPlayer.getPosition();
    const int target = lineAt(seekedTo) + 1;
    check(target >= 6 && target < kLineCount, "the seek lands before a late line: " + std::to_string(seekedTo) + " ms");
    ok = waitFor([&] { return showsTheLineBeingSung(&shown) && shown >= target; }, testenv::kHangLimit);
    check(ok, "the window follows the seek: " + line(1)->text() + " / " + line(2)->text());
    togglePlayPause();

    // Translucent over the desktop: beside the text the desktop shows through.
    const QPoint clear = w->geometry().topLeft() + QPoint(8, w->height() - 4);
    check(waitFor([&] { return near(screenImage().pixelColor(clear), Desktop::colourAt(clear, desktop.size())); },
                  testenv::kHangLimit),
          "the compositor shows the desktop through the window");

    // A move over it shows its buttons over a dark background.
    QCursor::setPos(w->geometry().center());
    check(waitFor([&] { return w->controlsShown(); }, testenv::kHangLimit), "a move over the window shows its buttons");
    waitFor([] { return false; }, 300ms);
    const QImage picture = screenImage();
    fs::create_directories(shots);
    check(picture.save(QString::fromStdString((shots / "desktop_lyrics.png").string())), "the screenshot is saved");
    // They stay while the pointer rests on the window, and go once it leaves.
    int flashes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(w->flashTimer(), &QTimer::timeout, w, [&flashes] { ++flashes; });
    check(waitFor([&] { return flashes >= 2; }, testenv::kHangLimit) && w->controlsShown(),
          "the buttons stay under the resting pointer");
    QObject::disconnect(counting);
    QCursor::setPos(w->geometry().bottomRight() + QPoint(60, 60));
    check(waitFor([&] { return !w->controlsShown(); }, testenv::kHangLimit), "and go once it leaves");

    // Locked: the next move hides the buttons and clicks reach the desktop.
    onLockLyricsToggled(true);
    QCursor::setPos(w->geometry().center() + QPoint(30, 0));
    check(waitFor([&] { return w->passesMouseThrough(); }, testenv::kHangLimit),
          "locked, the window lets the mouse through");
    check(!w->controlsShown(), "and shows no buttons");
    syncWithTheXServer();
    const QPoint spot = w->geometry().topLeft() + QPoint(10, 10);
    const int before = desktop.presses;
    check(runProgram({"xdotool", "mousemove", "--sync", std::to_string(spot.x()), std::to_string(spot.y()), "click", "1"}),
          "xdotool clicks on the window");
    check(waitFor([&] { return desktop.presses > before; }, testenv::kHangLimit),
          "the click went through to the desktop");
    check(!w->controlsShown() && w->geometry().topLeft() == QPoint(20, 16), "the locked window neither shows buttons nor moves");

    // Unlocked: the next move over it frees it again.
    onLockLyricsToggled(false);
    QCursor::setPos(w->geometry().center() + QPoint(-40, 0));
    check(waitFor([&] { return !w->passesMouseThrough() && w->controlsShown(); }, testenv::kHangLimit),
          "after unlocking a move shows the buttons");

    // Moved and resized through the window manager.
    const std::string id = std::to_string(w->winId());
    check(runProgram({"xdotool", "windowsize", "--sync", id, "640", "110"}), "xdotool resizes the window");
    check(runProgram({"xdotool", "windowmove", "--sync", id, "260", "40"}), "xdotool moves the window");
    ok = waitFor([&] { return w->geometry() == QRect(260, 40, 640, 110); }, testenv::kHangLimit);
    check(ok, "the window is where it was put: " + std::to_string(w->x()) + "," + std::to_string(w->y()) + " " +
              std::to_string(w->width()) + "x" + std::to_string(w->height()));
    // Its font follows the height, as large as the text can be above the second line.
    check(line(1)->height() == 48 && line(1)->font().pixelSize() <= 44 &&
              QFontMetrics(line(1)->font()).height() <= 48 - 11,
          "its line follows the height");
    if (failures) return failures;
    quitKelvo();
}

int secondRun() {
    check(waitFor([] { return desktopLyricsWindow() && desktopLyricsWindow()->isVisible(); }),
          "the desktop lyrics open again at start");
    if (failures) return failures;
    DesktopLyricsWindow* w = desktopLyricsWindow();
    const bool ok = waitFor([&] { return w->geometry() == QRect(260, 40, 640, 110); }, testenv::kHangLimit);
    check(ok, "at the same place and size: " + std::to_string(w->x()) + "," + std::to_string(w->y()) + " " +
              std::to_string(w->width()) + "x" + std::to_string(w->height()));
    check(mainWindow->control<kit::Button>("音乐控件_歌词")->selected(), "the lyrics button is on");
    check(line(1)->text() == "未在播放" || line(1)->text() == "Night Song", "it shows the title: " + line(1)->text());
    if (failures) return failures;
    quitKelvo();
}

// ---- the test process -----------------------------------------------------

// The session script runs this program twice; its output lands in the log.
bool runSession(const fs::path& folder, std::string& log) {
    const fs::path logFile = folder / "session.log";
    unsetenv("QT_QPA_PLATFORM");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Nothing of the online side answers: the lyrics come from the caches.
    setenv("KELVO_SERVICE_BASE", "http://127.0.0.1:9", 1);
    const bool ok = testenv::waitProgram(testenv::startProgram(
        {"bash", std::string(std::getenv("KELVO_SOURCE_DIR")) + "/tests/app/desktop_lyrics_session.sh",
         fs::read_symlink("/proc/self/exe").string(), folder.string(), KELVO_SCREENSHOT_DIR},
        logFile.string()));
    log = testenv::readFile(logFile);
    return ok;
}

std::string bytesOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(DesktopLyricsSession, ShowsTheSungLineFollowsASeekLocksAndComesBackAfterARestart) {
    const fs::path folder = testenv::isolatedRoot() / "Music";
    ASSERT_TRUE(audiofix::makeTone(folder / (std::string(kStem) + ".wav"), kSongSeconds));
    // The caches of the song's lyrics, and the song's id for the local file.
    testenv::writeFile(folder / "Lrc" / (std::string("Netease_") + kSongId + ".lrc"), bytesOf(wideText(lrc(false))));
    testenv::writeFile(folder / "Lrc" / (std::string("Netease_") + kSongId + "_CN.lrc"), bytesOf(wideText(lrc(true))));
    writeSetting("NeteaseID", std::string("{\"") + kStem + "\":\"" + kSongId + "\"}");
    writeSetting("direct", folder.string());
    writeSetting("eula", "1.3");
    writeSetting("getTranslation", "真");

    std::string log;
    const bool ok = runSession(folder, log);
    std::cout << log;
    EXPECT_TRUE(ok) << log;
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "真");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* run = std::getenv("KELVO_DESKTOP_LYRICS_RUN")) {
        const fs::path folder = std::getenv("KELVO_DESKTOP_LYRICS_FOLDER");
        const fs::path shots = std::getenv("KELVO_DESKTOP_LYRICS_SHOTS");
        startKelvo(argc, argv);
        const int result = std::string(run) == "1" ? firstRun(folder, shots) : secondRun();
        std::fprintf(stderr, "%d failure(s)\n", result);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    }
    return desktoprun::runTests(argc, argv);
}
