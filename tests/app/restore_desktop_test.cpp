// A start that restores the saved play list, and an end after a restore that
// opened nothing, as a user meets them in a desktop of the run's own: Xvfb
// with openbox and trayer, a PulseAudio null sink, a session bus. The test
// process makes the settings store as an earlier run left it, and holds the
// service's port closed (every connection refused); each run is this program
// started again under dbus-run-session, Kelvo's start-up in it.
//  - RestoredRow: with autoplay off the saved row rests paused, at the saved
//    position when that lies within the song and at its start when not (a
//    position an unclean end kept from an earlier song): once the engine
//    clock has looked at it, nothing plays, the media keys' view says Paused
//    and the null sink's monitor hears nothing. With autoplay on it plays.
//  - FailedRestoreEnd: an online row restored while the service is away;
//    SIGTERM, or 退出程序 in the tray popup, keeps the saved row and position
//    for the next start; after the user emptied the list, or started another
//    row, the end writes -1.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/globals.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/program/closing.h"
#include "foundation/settings.h"
#include "kit/timer.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/closed_port.h"
#include "tests/support/desktop_run.h"
#include "tests/support/message_answers.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/walk_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the cases ------------------------------------------------------------

// The play list of a RestoredRow run: A (4 s) then B (8 s), A the saved row.
struct RestCase {
    const char* name;
    const char* savedMs;  // lastPlayPosition in the store
    bool autoPlay;
    int restsAtMs;  // where A rests with autoplay off
};
const RestCase kRestCases[] = {
    {"past-its-end", "20000", false, 0},  // a position an unclean end kept from an earlier song
    {"within-the-song", "2500", false, 2500},
    {"autoplay", "2500", true, 0},
};

// The play list of a FailedRestoreEnd run: two online songs, the first paused
// at 9.8 s when the run before ended.
const char* const kSavedOnlineMs = "9805";
const std::pair<const char*, const char*> kOnlineSongs[] = {{"回家的路", "林间乐队"}, {"旧时光", "林间乐队"}};
std::string onlineRecord(int row) {
    return makeSongRecord("netease", "", std::to_string(row == 0 ? 186011 : 186001), kOnlineSongs[row].first,
                          kOnlineSongs[row].second);
}

// What the user does between the restore's failure and the end.
enum class Meanwhile { Nothing, EmptyTheList, NextByTheMediaKeys };
enum class End { Sigterm, TrayExit };
struct EndCase {
    const char* name;
    Meanwhile meanwhile;
    End end;
    const char* savedMsAfter;
    const char* pointAfter;
};
const EndCase kEndCases[] = {
    {"sigterm", Meanwhile::Nothing, End::Sigterm, kSavedOnlineMs, "0"},
    {"tray-exit", Meanwhile::Nothing, End::TrayExit, kSavedOnlineMs, "0"},
    {"emptied-then-sigterm", Meanwhile::EmptyTheList, End::Sigterm, "-1", "-2"},
    // The next row tried, and refused a connection too: the saved position
    // was not that row's.
    {"next-then-sigterm", Meanwhile::NextByTheMediaKeys, End::Sigterm, "-1", "1"},
};

template <class Case, std::size_t N>
const Case* caseNamed(const Case (&cases)[N], const std::string& name) {
    for (const Case& c : cases)
        if (name == c.name) return &c;
    return nullptr;
}

// ---- inside a run -----------------------------------------------------------

using desktoprun::answerMessageDialogs;
using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

// Real X input: the pointer to a point of the screen, then a button.
void clickAt(QPoint global, int button = 1) {
    audiofix::run({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click",
                   std::to_string(button)});
}
void clickOn(QWidget* w) { clickAt(w->mapToGlobal(w->rect().center())); }

// Both kinds of run restore a list of two rows.
constexpr int kRestoredRows = 2;

// The restore has shown its rows and started the saved row.
bool restoreEnded() {
    PlayListView* list = playListView();
    return list && list->rowCount() == kRestoredRows && !playListRestoreRunning() && songsStarted() >= 1;
}

// The engine clock's ticks since the restore ended, counted as they come
// (a tick may come before a wait for the restore sees it end).
int clockTicksAfterRestore = 0;

// Kelvo's start-up in this process, its engine clock's ticks counted, its
// messages answered and its end on SIGTERM as the program has it.
void startKelvo(int argc, char** argv) {
    desktoprun::startKelvo(argc, argv, [] {
        installTerminationSignals();
        QTimer* clock = ctl<kit::Timer>(mw::音频引擎时钟)->findChild<QTimer*>();
        QObject::connect(clock, &QTimer::timeout, [] { clockTicksAfterRestore += restoreEnded(); });
        // Also while a message's own loop runs.
        auto* answer = new QTimer(qApp);
        QObject::connect(answer, &QTimer::timeout, answerMessageDialogs);
        answer->start(100);
    });
}

// What the media keys' view says (playerctl, the run's events handled while
// it asks); "<failed>" when it could not say.
std::string playerctl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("kelvo")} + args);
    if (!p.waitForStarted(10000)) return "<not started>";
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; })) {
        p.kill();
        p.waitForFinished();
        return "<timed out>";
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return "<failed>";
    return p.readAllStandardOutput().trimmed().toStdString();
}
int mediaKeysPositionMs() {
    return static_cast<int>(std::atof(playerctl({QStringLiteral("position")}).c_str()) * 1000);
}

bool near(int value, int target, int by) { return value >= target - by && value <= target + by; }

constexpr std::size_t kFramesPerSecond = 44100;

int restRun(const RestCase& c, const std::string& sink, int argc, char** argv) {
    walkdesktop::MonitorRecording heard(sink, testenv::isolatedRoot() / (std::string("heard-") + c.name + ".raw"));
    check(waitFor([&] { return heard.frames() >= kFramesPerSecond / 10; }), "the null sink's monitor records");
    startKelvo(argc, argv);
    check(waitFor([] { return restoreEnded(); }), "the restore shows A and B and opens A");
    if (failures) return failures;
    check(nowPlaying().currentSongKey() == "A", "A is the song shown: " + nowPlaying().currentSongKey());

    if (c.autoPlay) {
        check(audioPlayer.getPosition() < 1000,
              "A starts from its start: " + std::to_string(audioPlayer.getPosition()));
        check(
            waitFor([] { return audioPlayer.getState() == PlayerState::Playing && audioPlayer.getPosition() >= 1000; }),
            "A plays on");
        check(playerctl({QStringLiteral("status")}) == "Playing", "the media keys' view says Playing");
        const std::size_t until = heard.frames() + kFramesPerSecond;
        waitFor([&] { return heard.frames() >= until; });
        heard.stop();
        check(heard.loudest() >= 1000, "the monitor hears A (loudest sample " + std::to_string(heard.loudest()) + ")");
        return failures;
    }

    // The clock looks at the song the restore opened (a song moved past its
    // end would end there into the next row); with nothing moving it rests.
    auto* clock = ctl<kit::Timer>(mw::音频引擎时钟);
    const bool looked =
        waitFor([&] { return (clockTicksAfterRestore > 0 && clock->interval() == 0) || songsStarted() > 1; });
    check(looked,
          "the engine clock looked at A (" + std::to_string(clockTicksAfterRestore) + " ticks): it rests or moved on");
    // Three more seconds of the monitor's recording: nothing starts.
    bool played = false;
    const std::size_t until = heard.frames() + 3 * kFramesPerSecond;
    waitFor([&] {
        played = played || audioPlayer.getState() == PlayerState::Playing || songsStarted() > 1;
        return heard.frames() >= until;
    });
    check(!played && songsStarted() == 1,
          "nothing played while the monitor recorded 3 s more: " + std::to_string(songsStarted()) +
              " songs started, the song shown \"" + nowPlaying().currentSongKey() + "\"");
    check(audioPlayer.getState() == PlayerState::Paused,
          "A rests paused: state " + std::to_string(audioPlayer.getState()));
    check(near(audioPlayer.getPosition(), c.restsAtMs, 30),
          "A rests at " + std::to_string(c.restsAtMs) + " ms: " + std::to_string(audioPlayer.getPosition()));
    check(playerctl({QStringLiteral("status")}) == "Paused", "the media keys' view says Paused");
    check(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}) == "A", "with A");
    check(near(mediaKeysPositionMs(), c.restsAtMs, 30), "at " + std::to_string(mediaKeysPositionMs()) + " ms");
    heard.stop();
    check(heard.loudest() < 64, "the monitor heard nothing (loudest sample " + std::to_string(heard.loudest()) +
                                    " in " + std::to_string(heard.frames()) + " frames)");
    return failures;
}

bool messageOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "MessageDialog" && w->isVisible()) return true;
    return false;
}

// The tray popup by a right click on the icon, then its 退出程序.
void exitByTheTray() {
    const QPoint icon = walkdesktop::trayIconPoint();
    check(icon.x() >= 0, "the tray icon is in trayer's panel");
    for (int attempt = 0; attempt < 3 && !(trayPopupWindow() && trayPopupWindow()->isVisible()); ++attempt) {
        clickAt(icon, 3);
        waitFor([] { return trayPopupWindow() && trayPopupWindow()->isVisible(); }, 5s);
    }
    check(trayPopupWindow() != nullptr, "a right click on the icon opens the tray popup");
    if (TrayPopupWindow* popup = trayPopupWindow()) clickOn(popup->control<QWidget>(tray::超级按钮EX3));
}

// The failure message said once more than `before` times, the play worker
// done and no message open.
bool failureSaid(std::size_t before) {
    std::size_t said = 0;
    for (const std::string& m : desktoprun::answeredMessages) said += m == kPlayFailedMessage;
    return said > before && !playThread.running() && !messageOpen();
}

void emptyThePlayList() {
    clickOn(ctl(mw::音乐控件_播放列表));
    check(waitFor([] { return ctl(mw::遮罩_播放列表)->isVisible(); }), "the play list slides in");
    // Until the panel has come to rest a click may land beside its button,
    // on the panel or off the window: it is clicked again.
    const auto emptied = [] { return playListView()->rowCount() == 0; };
    for (int attempt = 0; attempt < 10 && !emptied(); ++attempt) {
        clickOn(ctl(mw::控制钮_关闭播放列表1));
        waitFor(emptied, 2s);
    }
    check(emptied(), "its clear button empties it");
}

int endRun(const EndCase& c, int argc, char** argv) {
    startKelvo(argc, argv);
    const bool failed = waitFor([] { return restoreEnded() && failureSaid(0); });
    check(failed, "the restore tries the online row and says it failed (" +
                      std::to_string(desktoprun::answeredMessages.size()) + " messages answered)");
    check(audioPlayer.getPosition() == -1, "nothing is open");
    switch (c.meanwhile) {
    case Meanwhile::Nothing: break;
    case Meanwhile::EmptyTheList: emptyThePlayList(); break;
    case Meanwhile::NextByTheMediaKeys:
        check(playerctl({QStringLiteral("next")}).empty(), "the media keys' next");
        check(waitFor([] { return songsStarted() == 2 && failureSaid(1); }), "tries the next row, which fails too");
        break;
    }
    if (failures) return failures;
    // The end ends this process.
    if (c.end == End::Sigterm)
        kill(getpid(), SIGTERM);
    else
        exitByTheTray();
    waitFor([] { return false; });
    check(false, "Kelvo did not end");
    return failures;
}

// ---- the test process ---------------------------------------------------------

class RestoreDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(closed_.port(), 0);
        folder_ = testenv::isolatedRoot() / "Music";
        fs::create_directories(folder_);
        writeSetting("eula", "1.3");
        writeSetting("direct", folder_.string());
    }
    // The store as a run that showed `record` last left it.
    void savedList(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& savedMs,
                   bool autoPlay) {
        std::string list;
        for (const auto& [name, record] : rows)
            list += (list.empty() ? "" : "\r\n") + makePlayListEntry(name, "", record);
        writeSetting("basicPlayList", list);
        writeSetting("basicPlayListPoint", "0");
        const std::optional<TitleArtist> shown = shownTitleArtist(rows.front().second);
        writeRegistryText(kProgramKey, "PlayInfo", playInfoText(shown->title, shown->artist));
        writeSetting("lastPlayPosition", savedMs);
        writeSetting("play/autoPlay", autoPlay ? "真" : "假");
    }
    std::string local(const std::string& name) { return makeSongRecord("basic", (folder_ / name).string()); }
    // The run `name`: its exit code; its log is printed.
    int run(const std::string& name) {
        const fs::path logFile = testenv::isolatedRoot() / (name + "-run.log");
        std::string log;
        const int rc =
            desktoprun::runWithLog({.argv = {"dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string()},
                                    .dropEnv = {"QT_QPA_PLATFORM=", "KELVO_RESTORE_RUN="},
                                    .addEnv = {"KELVO_RESTORE_RUN=" + name, "KELVO_SERVICE_BASE=" + closed_.url()},
                                    .logFile = logFile,
                                    .limit = 240s,
                                    .ownProcessGroup = true},
                                   log);
        std::cout << log;
        return rc;
    }
    testenv::ClosedPort closed_;
    fs::path folder_;
};

TEST_F(RestoreDesktop, RestoredRowRestsPausedAndSilentAtThePositionWithinTheSongElseAtItsStart) {
    ASSERT_TRUE(audiofix::makeTone(folder_ / "A.wav", 4.0, 440));
    ASSERT_TRUE(audiofix::makeTone(folder_ / "B.wav", 8.0, 660));
    for (const RestCase& c : kRestCases) {
        SCOPED_TRACE(c.name);
        savedList({{"A", local("A.wav")}, {"B", local("B.wav")}}, c.savedMs, c.autoPlay);
        EXPECT_EQ(run(std::string("rest:") + c.name), 0);
    }
}

TEST_F(RestoreDesktop, FailedRestoreEndKeepsTheSavedRowAndPositionUnlessTheUserChangedThem) {
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        savedList({{kOnlineSongs[0].first, onlineRecord(0)}, {kOnlineSongs[1].first, onlineRecord(1)}}, kSavedOnlineMs,
                  false);
        const int shownLast = c.meanwhile == Meanwhile::NextByTheMediaKeys ? 1 : 0;
        EXPECT_EQ(run(std::string("end:") + c.name), 0) << "ended by Kelvo's own end";
        EXPECT_EQ(readSetting("lastPlayPosition", "absent"), c.savedMsAfter);
        EXPECT_EQ(readSetting("basicPlayListPoint", "absent"), c.pointAfter);
        EXPECT_EQ(readRegistryText(kProgramKey, "PlayInfo"),
                  playInfoText(kOnlineSongs[shownLast].first, kOnlineSongs[shownLast].second));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* name = std::getenv("KELVO_RESTORE_RUN")) {
        const std::string run = name;
        int result = 0;
        {
            // The desktop ends with this scope; nothing draws after it.
            walkdesktop::Afternoon afternoon;
            if (!afternoon.start()) {
                check(false, "an X server, openbox, trayer and a sound server");
            } else if (const RestCase* c = caseNamed(kRestCases, run.substr(run.find(':') + 1));
                       c && run.starts_with("rest:")) {
                result = restRun(*c, afternoon.sink(), argc, argv);
            } else if (const EndCase* e = caseNamed(kEndCases, run.substr(run.find(':') + 1));
                       e && run.starts_with("end:")) {
                result = endRun(*e, argc, argv);
            } else {
                check(false, "a run named " + run);
            }
            result = failures;
        }
        std::printf("%d failure(s)\n", result);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    }
    return desktoprun::runTests(argc, argv);
}
