// A new user's first two runs of Kelvo, driven through the real windows under
// Xvfb (SDL's dummy audio driver): choose a music folder, see the local list,
// double-click to play, pause and resume with fades, seek, next, previous,
// repeat-one at the end of a short track, the end of a track moving on, quit;
// then start again and find the play list restored and the last song paused
// at its saved position.
//
// The test process itself makes no application: each run is this program
// started again on an X server of its own with KELVO_NEW_USER_RUN set.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <thread>
#include <utility>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/program.h"
#include "app/program/startup.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/slider.h"
#include "kit/super_list.h"
#include "playback/audio_player.h"
#include "playback/local_library.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_rules.h"
#include "playback/transport.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/desktop_run.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kFormats = {"mp3", "flac", "wav", "wma", "ogg", "ape", "m4a"};
constexpr double kToneSeconds = 3.4;

std::string stemOf(const std::string& ext) { return "Kelvo Tester - Tone " + ext; }

// ---- inside a run ---------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

// Lets the window thread run until the condition holds.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

void idle(std::chrono::milliseconds d) { waitFor([] { return false; }, d); }

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

void click(const char* name) { QTest::mouseClick(ctl<kit::Button>(name), Qt::LeftButton); }

// A key as the user presses it: to the focused control, else to the window.
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : mainWindow;
    QTest::keyClick(target, k, mods);
}

// The centre of a row of a list as the viewport shows it (rows of 45 px
// under a header of 32 px when the list has columns).
QPoint rowPoint(int row, bool header) {
    return QPoint(120, (header ? 32 : 0) + row * 45 + 22);
}

// Answers the next message dialog with its confirm button and gives its text.
std::shared_ptr<std::string> answerNextMessage() {
    auto text = std::make_shared<std::string>();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [text, poll] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "MessageDialog" && w->isVisible()) {
                auto* form = static_cast<kit::Form*>(w);
                *text = form->control<kit::Label>("标签EX2")->text();
                QTest::mouseClick(form->control<kit::Button>("按钮EX1"), Qt::LeftButton);
                return;
            }
        }
        QTimer::singleShot(20, *poll);
    };
    QTimer::singleShot(20, *poll);
    return text;
}

using desktoprun::startKelvo;

void pressSliderAt(kit::Slider* slider, double fraction) {
    QPoint at(static_cast<int>(slider->width() * fraction), slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
}

int firstRun(const fs::path& folder) {
    // Choose the folder in the music-folder panel of the settings page.
    click("控制钮_设置");
    click("按钮_退出提示4");
    check(ctl<kit::Panel>("遮罩_选择目录")->isVisible(), "the music-folder panel opens");
    auto* editor = static_cast<QPlainTextEdit*>(ctl<kit::EditBox>("编辑框_目录")->editor());
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    // A folder that does not exist is refused with a message; nothing is saved.
    QTest::keyClicks(editor, QString::fromStdString((folder / "nowhere").string()));
    auto message = answerNextMessage();
    click("按钮_选择目录");
    check(*message == "输入的目录无效", "a missing folder is refused: " + *message);
    check(ctl<kit::Panel>("遮罩_选择目录")->isVisible() && readSetting("direct", "unset") == "unset",
          "the panel stays open and nothing is saved");
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QString::fromStdString(folder.string()));
    click("按钮_选择目录");
    check(!ctl<kit::Panel>("遮罩_选择目录")->isVisible(), "the panel closes on a valid folder");
    check(readSetting("direct", "") == folder.string(), "the folder is saved in direct");

    auto* local = ctl<kit::SuperList>("超级列表框EX1");
    check(waitFor([&] { return local->rowCount() == 7 && ctl<kit::Button>("按钮_本地_刷新")->isEnabled(); }),
          "the local list shows the seven files");
    for (int i = 0; i < local->rowCount() && i < 7; ++i) {
        const kit::ListRow& row = local->row(i);
        fs::path file = folder / (stemOf(kFormats[i]) + "." + kFormats[i]);
        check(row.elements[1].text == file.filename().string(), "row " + std::to_string(i) + " is " + row.elements[1].text);
        check(row.elements[2].text == "00:03", row.elements[1].text + " lasts " + row.elements[2].text);
        check(row.elements[3].text == fileSizeText(static_cast<std::int64_t>(fs::file_size(file))),
              row.elements[1].text + " is " + row.elements[3].text);
    }
    check(ctl<kit::Label>("标签_主页7")->text() == "共7首", "the count label says 共7首");

    // Double-click the wav row: it joins the play list and plays.
    click("按钮_主页_本地");
    QTest::mouseDClick(local->viewport(), Qt::LeftButton, {}, rowPoint(2, true));
    check(waitFor([] { return audioPlayer.getState() == 1; }), "the double-clicked song plays");
    int p1 = audioPlayer.getPosition();
    int p2 = p1;
    waitFor([&] { return (p2 = audioPlayer.getPosition()) > p1 + 250; });
    check(p2 > p1 + 250, "the position advances (" + std::to_string(p1) + " -> " + std::to_string(p2) + ")");
    check(ctl<kit::Label>("标签_音乐名称")->text() == "Tone wav", "the title label shows the title");
    check(ctl<kit::Label>("标签_音乐作者")->text() == "Kelvo Tester", "the artist label shows the artist");
    check(mainWindow->windowTitle() == QStringLiteral("Kelvo Tester - Tone wav - Kelvo音乐"), "the caption");
    check(readRegistryText(kProgramKey, "PlayInfo") == "[KelPlayInfo][TITLE/Tone wav/TITLE][SUBTITLE/Kelvo Tester/SUBTITLE]",
          "PlayInfo names the song");
    check(ctl<kit::Label>("标签_音频进度")->text() != "00:00" || audioPlayer.getPosition() < 1000, "the position label moves");
    auto* playList = ctl<kit::SuperList>("播放列表");
    check(playList->rowCount() == 1 && playList->selection() == 0, "the play list holds the song, selected");

    // Append the whole local list: eight rows.
    click("按钮_退出提示2");
    check(playList->rowCount() == 8, "append-all adds the seven files after it");

    // The open button: the chosen file plays and is appended with its file name
    // (the list's selection stays where it was).
    audioFilePicker = [&](std::string_view) { return (folder / (stemOf("ogg") + ".ogg")).string(); };
    click("按钮_主页_打开");
    check(nowPlaying().currentSongKey() == stemOf("ogg") && waitFor([] { return audioPlayer.getState() == 1; }), "the opened file plays");
    // The row follows once the file's tags have been read beside the window.
    check(waitFor([&] { return playList->rowCount() == 9; }) && playList->row(8).elements[1].text == stemOf("ogg") + ".ogg",
          "it joins the end of the play list under its file name");

    // Pause with the fade, then resume.
    click("音乐控件_暂停");
    check(audioPlayer.getState() == 3, "pause leaves the song paused");
    check(audioPlayer.getVolume() == 0, "the fade ended at volume 0");
    // (What the output took before the pause is still heard; then it stands.)
    p1 = -1;
    waitFor([&] {
        const int now = audioPlayer.getPosition();
        return std::exchange(p1, now) == now;
    });
    idle(300ms);
    check(audioPlayer.getPosition() == p1, "a paused song stays where it is");
    click("音乐控件_暂停");
    check(audioPlayer.getState() == 1, "resume plays again");
    check(waitFor([] { return audioPlayer.getVolume() == 100; }, testenv::kHangLimit),
          "the fade-in comes back to the volume");

    // Seek by the progress slider: half way.
    auto* progress = ctl<kit::Slider>("进度条_音频进度");
    const int length = audioPlayer.getLength();
    pressSliderAt(progress, 0.5);
    int afterSeek = audioPlayer.getPosition();
    check(std::abs(afterSeek - length / 2) < 300,
          "a press half way seeks to the middle (" + std::to_string(afterSeek) + " of " + std::to_string(length) + ")");

    // Next and previous follow the play list's selection.
    click("音乐控件_下一首");
    check(nowPlaying().currentSongKey() == stemOf("mp3") && playList->selection() == 1, "next plays row 1: " + nowPlaying().currentSongKey());
    click("音乐控件_上一首");
    check(nowPlaying().currentSongKey() == stemOf("wav") && playList->selection() == 0, "previous plays row 0: " + nowPlaying().currentSongKey());
    check(waitFor([] { return audioPlayer.getState() == 1; }), "it plays");

    // Repeat-one at the end of the track: the same song starts over.
    click("音乐控件_单曲循环");
    check(nowPlaying().repeatOne() && readSetting("rePlay", "") == "真", "repeat-one is on and saved");
    pressSliderAt(progress, 0.93);
    bool wrapped =
        waitFor([] { return audioPlayer.getPosition() < 1500 && audioPlayer.getState() == 1; }, testenv::kHangLimit);
    check(wrapped && nowPlaying().currentSongKey() == stemOf("wav"), "repeat-one starts the same song again");
    click("音乐控件_单曲循环");
    check(!nowPlaying().repeatOne(), "repeat-one is off");

    // Without repeat-one the end of the track plays the next row.
    pressSliderAt(progress, 0.93);
    check(waitFor([] { return nowPlaying().currentSongKey() == stemOf("mp3"); }, testenv::kHangLimit) &&
              playList->selection() == 1,
          "the end of the track plays the next row");
    check(waitFor([] { return audioPlayer.getState() == 1 && audioPlayer.getPosition() > 600; }), "the next row plays");

    // Space pauses and resumes as well.
    key(Qt::Key_Space);
    check(audioPlayer.getState() == 3, "Space pauses");
    key(Qt::Key_Space);
    check(audioPlayer.getState() == 1, "Space resumes");
    const int row = playList->selection();
    key(Qt::Key_Right, Qt::ControlModifier);
    check(playList->selection() == row + 1, "Ctrl+Right plays the next row");
    key(Qt::Key_Left, Qt::ControlModifier);
    check(playList->selection() == row, "Ctrl+Left plays the previous row");
    key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    check(playList->selection() == row, "Ctrl+Shift+Right does nothing");

    // The play-list panel slides in and out.
    auto* panel = ctl<kit::Panel>("遮罩_播放列表");
    click("音乐控件_播放列表");
    check(panel->isVisible(), "the play-list panel slides in");
    check(waitFor([&] { return panel->x() == mainWindow->width() - panel->width() - 1; }), "it rests at the right edge");
    click("音乐控件_播放列表");
    check(!panel->isVisible(), "it slides out");

    // The volume popup sets the volume of the song and keeps it.
    click("音乐控件_声音调节");
    auto* volume = ctl<kit::Slider>("滑块条EX2");
    check(ctl<kit::Panel>("遮罩_播放设备")->isVisible() && volume->value() == 100, "the volume popup shows 100");
    pressSliderAt(volume, 0.5);
    const int chosen = volume->value();
    check(chosen > 30 && chosen < 70 && audioPlayer.getVolume() == chosen &&
              readSetting("soundDegree", "") == std::to_string(chosen),
          "the volume slider sets the volume: " + std::to_string(chosen));
    click("音乐控件_声音调节");
    check(!ctl<kit::Panel>("遮罩_播放设备")->isVisible(), "the popup closes");
    idle(700ms);


    // Quit through the exit button and its prompt, choosing to quit for good.
    std::ofstream(folder / "expected-key.txt") << nowPlaying().currentSongKey();
    click("控制钮_退出");
    auto* prompt = ctl<QWidget>("遮罩_关闭提示");
    check(prompt->isVisible() && mainWindow->isVisible(), "the exit button asks first");
    check(prompt->geometry() == QRect((mainWindow->width() - 381) / 2, (mainWindow->height() - 209) / 2, 381, 209),
          "the prompt is centred on the window");
    check(ctl<QRadioButton>("单选框_最小化")->isChecked() && !ctl<QRadioButton>("单选框_彻底退出")->isChecked(),
          "minimising is the first choice");
    const int saved = std::atoi(readSetting("lastPlayPosition", "-1").c_str());
    check(saved > 600, "the exit button keeps the position: " + std::to_string(saved));
    if (failures != 0) return failures;
    QTest::mouseClick(ctl<QRadioButton>("单选框_彻底退出"), Qt::LeftButton);
    QTest::mouseClick(ctl<QCheckBox>("选择框_不再显示退出提示"), Qt::LeftButton);
    click("按钮_退出提示");
    std::fprintf(stderr, "the prompt's quit did not end the program\n");
    return failures + 1;
}

int secondRun(const fs::path& folder) {
    std::string expectedKey;
    std::ifstream(folder / "expected-key.txt") >> std::noskipws;
    {
        std::ifstream in(folder / "expected-key.txt");
        std::getline(in, expectedKey);
    }
    auto* playList = ctl<kit::SuperList>("播放列表");
    check(waitFor([&] { return playList->rowCount() == 9 && !playListRestoreRunning(); }), "the play list is restored");
    check(waitFor([] { return audioPlayer.getState() == 3; }), "the last song is open and paused");
    const int saved = std::atoi(readSetting("lastPlayPosition", "-1").c_str());
    const int at = audioPlayer.getPosition();
    check(std::abs(at - saved) < 150, "it waits at the saved position (" + std::to_string(at) + " vs " + std::to_string(saved) + ")");
    check(nowPlaying().currentSongKey() == expectedKey, "the restored song is the last one: " + nowPlaying().currentSongKey());
    check(playList->selection() == std::atoi(readSetting("basicPlayListPoint", "-9").c_str()), "its row is selected");
    check(ctl<kit::SuperList>("超级列表框EX1")->rowCount() == 7 ||
              waitFor([] { return ctl<kit::SuperList>("超级列表框EX1")->rowCount() == 7; }),
          "the saved folder is scanned again");
    click("音乐控件_暂停");
    check(audioPlayer.getState() == 1, "play resumes it");
    check(waitFor([&] { return audioPlayer.getPosition() > saved + 200; }), "from the saved position on");

    // The first run's "don't ask again" with "quit": a close from the system
    // (Alt+F4) now ends at once, and that end keeps the position too.
    check(readSetting("disableClosingPrompt", "") == "真" && readSetting("ClosingPromptPreferences", "") == "Close",
          "the prompt's choice is stored");
    if (failures != 0) return failures;
    writeSetting("lastPlayPosition", "-7");
    mainWindow->close();
    std::fprintf(stderr, "closing the window did not end the program\n");
    return failures + 1;
}

// ---- the test process -----------------------------------------------------

// Runs this program again on an X server of its own for one run; its log is returned.
int runUnderXvfb(const std::string& run, const fs::path& folder, std::string& log) {
    fs::path logFile = folder / ("run-" + run + ".log");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = testenv::onPrivateXServer({self}, "-screen 0 1280x800x24");
    return desktoprun::runWithLog({.argv = argv,
                                   .dropEnv = {"QT_QPA_PLATFORM=", "KELVO_NEW_USER_"},
                                   .addEnv = {"QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy", "KELVO_NEW_USER_RUN=" + run,
                                              "KELVO_NEW_USER_FOLDER=" + folder.string()},
                                   .logFile = logFile,
                                   .limit = 120s},
                                  log);
}

TEST(NewUser, ChoosesAFolderPlaysControlsAndResumesAfterARestart) {
    fs::path folder = testenv::isolatedRoot() / "My Music";
    for (const std::string& ext : kFormats)
        ASSERT_TRUE(audiofix::makeTone(folder / (stemOf(ext) + "." + ext), kToneSeconds)) << ext;
    writeSetting("eula", "1.3");

    std::string log;
    int first = runUnderXvfb("1", folder, log);
    std::cout << "first run:\n" << log;
    EXPECT_EQ(first, 0) << log;
    if (first != 0) return;
    int second = runUnderXvfb("2", folder, log);
    std::cout << "second run:\n" << log;
    EXPECT_EQ(second, 0) << log;
    EXPECT_GT(std::atoi(readSetting("lastPlayPosition", "-1").c_str()), 200) << "the close kept the playing position";
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* run = std::getenv("KELVO_NEW_USER_RUN")) {
        fs::path folder = std::getenv("KELVO_NEW_USER_FOLDER");
        startKelvo(argc, argv);
        int result = std::string(run) == "1" ? firstRun(folder) : secondRun(folder);
        std::fprintf(stderr, "%d failure(s)\n", result);
        std::fflush(nullptr);
        if (result != 0) _exit(1);
        endProgram(0);
    }
    return desktoprun::runTests(argc, argv);
}
