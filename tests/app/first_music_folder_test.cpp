// A new user whose home has no music folder of the desktop's (no ~/Music):
// Kelvo's start-up makes up no folder that does not exist. A song played
// before any folder is chosen keeps its lyrics in the user's cache; the
// folder panel starts empty, the first folder the user adds with 添加 is taken
// by 确定, the scan lists its song, and that song's lyrics are cached under it.
//
// The run is this program started again with KELVO_FIRST_FOLDER_RUN set,
// through Kelvo's whole start-up (offscreen, SDL's dummy audio driver),
// against the demo catalogue served by the test process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/program.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/super_list.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/demo_server.h"
#include "tests/support/desktop_run.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktoprun::check;
using desktoprun::failures;

// A local file named as the demo catalogue's song 186001 ("artist - title"),
// so that its lyrics are found by a search on its name.
const std::string kLocalSong = "林间乐队 - 晨光序曲.wav";
constexpr const char* kLocalSongId = "186001";
// An online song of the demo catalogue.
constexpr const char* kOnlineSongId = "186002";

// ---- inside the run -------------------------------------------------------

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

void click(const char* name) { QTest::mouseClick(ctl<kit::Button>(name), Qt::LeftButton); }

// Confirms every message dialog that comes up; their texts, in order.
std::shared_ptr<std::string> confirmMessages() {
    auto texts = std::make_shared<std::string>();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [texts] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != "MessageDialog" || !w->isVisible()) continue;
            auto* form = static_cast<kit::Form*>(w);
            *texts += form->control<kit::Label>("标签EX2")->text() + ";";
            QTest::mouseClick(form->control<kit::Button>("按钮EX1"), Qt::LeftButton);
        }
    });
    poll->start(20);
    return texts;
}

bool nonEmptyFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 2;
}

int run(const fs::path& chosen) {
    const fs::path home = std::getenv("HOME");
    const fs::path userCache = std::getenv("XDG_CACHE_HOME");
    check(firstMusicDirectory.empty(), "no music folder without the desktop's: \"" + firstMusicDirectory + "\"");
    auto messages = confirmMessages();

    // An online song before any folder is chosen: its lyrics are cached in
    // the user's own cache.
    playSongRecord(makeSongRecord(kTypeNetease, "", kOnlineSongId, "雨后的街", "周晴"));
    const fs::path onlineLyrics = userCache / "kelvo" / "song-info" / "Lrc" / (std::string("Netease_") + kOnlineSongId + ".lrc");
    check(waitFor([&] { return nonEmptyFile(onlineLyrics); }), "the first song's lyrics are cached in " + onlineLyrics.string());

    // The folder panel: empty, the chosen folder added, confirmed.
    click("控制钮_设置");
    click("按钮_退出提示4");
    auto* panel = ctl<kit::Panel>("遮罩_选择目录");
    auto* box = ctl<kit::EditBox>("编辑框_目录");
    check(panel->isVisible() && box->text().empty(), "the folder panel starts empty: \"" + box->text() + "\"");
    folderPicker = [&](std::string_view) { return chosen.string(); };
    click("按钮_选择目录1");
    check(box->text() == chosen.string(), "添加 puts the chosen folder in the panel: \"" + box->text() + "\"");
    click("按钮_选择目录");
    check(waitFor([&] { return !panel->isVisible(); }, testenv::kHangLimit) && messages->empty(),
          "确定 takes the folder (messages: " + *messages + ")");
    check(readSetting("direct", "") == chosen.string() && firstMusicDirectory == chosen.string(),
          "it is the music folder: " + readSetting("direct", ""));

    // The scan lists its song; a double-click plays it and caches its lyrics under the folder.
    auto* local = ctl<kit::SuperList>("超级列表框EX1");
    check(waitFor([&] { return local->rowCount() == 1 && ctl<kit::Button>("按钮_本地_刷新")->isEnabled(); }),
          "the local list shows the folder's song");
    if (failures) return failures;
    check(local->row(0).elements[1].text == kLocalSong, "its row: " + local->row(0).elements[1].text);
    click("按钮_主页_本地");
    QTest::mouseDClick(local->viewport(), Qt::LeftButton, {}, QPoint(120, 32 + 22));
    check(waitFor([] { return nowPlaying().currentSongKey() == fs::path(kLocalSong).stem().string(); }),
          "a double-click plays it: " + nowPlaying().currentSongKey());
    const fs::path localLyrics = chosen / "Lrc" / (std::string("Netease_") + kLocalSongId + ".lrc");
    check(waitFor([&] { return nonEmptyFile(localLyrics); }), "its lyrics are cached in " + localLyrics.string());
    check(!fs::exists(home / "Music"), "the desktop's music folder was not made");
    return failures;
}

// ---- the test process -----------------------------------------------------

TEST(FirstMusicFolder, WithoutTheDesktopsMusicFolderTheFirstChosenFolderIsTakenAndSongsAreCached) {
    const fs::path home = std::getenv("HOME");
    ASSERT_FALSE(fs::exists(home / "Music")) << "the home of this test has a music folder";
    std::string error;
    auto server = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error);
    ASSERT_TRUE(server) << error;
    const fs::path chosen = testenv::isolatedRoot() / "Chosen Music";
    ASSERT_TRUE(audiofix::makeTone(chosen / kLocalSong, 20.0));
    writeSetting("eula", "1.3");

    std::string log;
    const int rc = desktoprun::runWithLog(
        {.argv = {fs::read_symlink("/proc/self/exe").string()},
         .dropEnv = {"KELVO_FIRST_FOLDER_"},
         .addEnv = {"KELVO_FIRST_FOLDER_RUN=" + chosen.string()},
         .logFile = testenv::isolatedRoot() / "run.log",
         .limit = 120s},
        log);
    std::cout << log;
    EXPECT_EQ(rc, 0) << log;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* chosen = std::getenv("KELVO_FIRST_FOLDER_RUN")) {
        desktoprun::startKelvo(argc, argv);
        const int result = run(chosen);
        std::fprintf(stderr, "%d failure(s)\n", result);
        std::fflush(nullptr);
        if (result != 0) _exit(1);
        endProgram(0);
    }
    return desktoprun::runTests(argc, argv);
}
