// Another program holds the settings store's write lock (BEGIN IMMEDIATE on
// a connection of its own) from before Kelvo starts: the message that a
// change waits to be saved is for a setting the user changes in a window,
// never for what the program writes on its own account (a song played from a
// file, its play-list row, its id found by a search, the mini window's place).
//
// Each run is this program started again with KELVO_NOTICE_RUN naming what
// the user does, through Kelvo's whole start-up (offscreen, SDL's dummy audio
// driver) against the demo catalogue served by the test process. In a run the
// message comes as soon as the writer finds a waiting change due (its delay is
// 0), and at most once a run, so each way of the user's has a run of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/globals.h"
#include "app/companions/mini_window.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_links.h"
#include "app/program/command_pipe.h"
#include "app/program/program.h"
#include "app/program/settings_store_notice.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/check_box.h"
#include "kit/edit_box.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/slider.h"
#include "platform/registry.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/demo_server.h"
#include "tests/support/desktop_run.h"
#include "tests/support/store_lock.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktoprun::check;
using desktoprun::failures;

constexpr const char* kSet = "Software\\Kel_Soft\\Kel_Music\\Set";
// Named as the demo catalogue's song 186001 ("artist - title"): its id is
// found by a search on the name and kept in NeteaseID.
const std::string kLocalSong = "林间乐队 - 晨光序曲.wav";
constexpr const char* kLocalSongId = "186001";
const std::string kSecondSong = "Second Song.wav";
constexpr double kSongSeconds = 4.0;
constexpr const char* kUnsaved = "刚才更改的设置暂未保存";

// ---- inside the run -------------------------------------------------------

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return desktoprun::waitFor(done, limit);
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

void click(const char* name) { QTest::mouseClick(ctl(name), Qt::LeftButton); }
// On its mark: the middle of a box may lie past the end of a short caption.
void click(kit::CheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Confirms every message dialog that comes up; their texts, in order.
std::shared_ptr<std::vector<std::string>> confirmMessages() {
    auto texts = std::make_shared<std::vector<std::string>>();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [texts] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != "MessageDialog" || !w->isVisible()) continue;
            auto* form = static_cast<kit::Form*>(w);
            texts->push_back(form->control<kit::Label>("标签EX2")->text());
            QTest::mouseClick(form->control<kit::Button>("按钮EX1"), Qt::LeftButton);
        }
    });
    poll->start(20);
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += "[" + t + "]";
    return all.empty() ? "none" : all;
}

// The song has played past most of its length: the writer has looked at the
// changes waiting since its start several times over.
bool songPlayedThrough(const std::string& key) {
    return nowPlaying().currentSongKey() == key && audioPlayer.getPosition() >= (kSongSeconds - 0.5) * 1000;
}

void openSettingsPageByItsButton() { click("控制钮_设置"); }

// Merely playing: the program's own writes wait for the lock, and none of
// them is told. Then the user changes a setting on the settings page: that
// is told, once; a second change after it is not told again.
void playRun(const fs::path& music) {
    auto messages = confirmMessages();
    // The mini window's place, written when it closes.
    openMiniWindow();
    check(waitFor([] { return miniWindow() != nullptr; }), "the mini window opened");
    returnToMainWindow();

    playFileFromOutside((music / kLocalSong).string());
    const std::string key = fs::path(kLocalSong).stem().string();
    const bool found = waitFor([] { return readSetting("NeteaseID", "").find(kLocalSongId) != std::string::npos; });
    check(found, "the song's id was found by a search: " + readSetting("NeteaseID", ""));
    check(waitFor([&] { return songPlayedThrough(key); }), "the song played through");
    check(messages->empty(), "playing a song brought no message: " + joined(*messages));
    check(!testenv::storedData(registryFilePath(), kSet, "NeteaseID") &&
              !testenv::storedData(registryFilePath(), kSet, "basicPlayListPoint"),
          "the song's id and its play-list row wait for the lock");

    openSettingsPageByItsButton();
    click(ctl<kit::CheckBox>("选择框_通用设置_自动播放"));
    check(readSetting("play/autoPlay", "") == kTrueText, "the box turned autoplay on");
    check(waitFor([&] { return !messages->empty(); }), "the change was told");
    check(messages->size() == 1 && messages->front().find(kUnsaved) != std::string::npos,
          "once, as waiting to be saved: " + joined(*messages));

    click(ctl<kit::CheckBox>("选择框_桌面歌词_锁定"));
    check(readSetting("Lyrics\\lockLyrics", "") == kTrueText, "the box locked the desktop lyrics");
    playFileFromOutside((music / kSecondSong).string());
    check(waitFor([] { return songPlayedThrough(fs::path(kSecondSong).stem().string()); }),
          "a second song played through");
    check(messages->size() == 1, "a second change is not told again: " + joined(*messages));
}

// One way of the user's to change a setting in a window, and the value it
// writes.
struct UserWay {
    const char* name;
    std::function<void()> act;
    std::string key;
    const char* value;  // the value's name
    const char* text;   // what it writes; nullptr: any text
};

const std::string kSetKey = kSet;

// A check box of the settings page, clicked once the page is open.
std::function<void()> settingsBox(const char* box) {
    return [box] {
        openSettingsPageByItsButton();
        click(ctl<kit::CheckBox>(box));
    };
}

const std::vector<UserWay>& userWays() {
    static const std::vector<UserWay> ways = {
        {"a check box of the settings page", settingsBox("选择框_播放页面_模糊背景"), kSetKey + "\\playPage", "disabledBlur",
         "真"},
        // The box writes the setting, and the window it opens writes it again.
        {"the desktop lyrics box", settingsBox("选择框_桌面歌词"), kSetKey, "showDesktopLyrics", "真"},
        {"a desktop lyrics box", settingsBox("选择框_桌面歌词_向左对齐"), kSetKey + "\\Lyrics", "leftAlign", "真"},
        {"an extension box", settingsBox("选择框_桌面模块_音乐频谱"), kSetKey + "\\Moudle", "showSpectrum", "假"},
        {"the colour picker",
         [] {
             openSettingsPageByItsButton();
             click("按钮_播放页面_字体色");
             click("按钮_退出提示6");
         },
         kSetKey + "\\playPage", "fontColor", "-16728065"},
        {"the now-playing test text",
         [] {
             openSettingsPageByItsButton();
             ctl<kit::EditBox>("编辑框_1")->setText("Test Title");
             click("按钮_云搜索4");
         },
         std::string(kProgramKey), "PlayInfo", "[KelPlayInfo][TITLE/Test Title/TITLE][SUBTITLE//SUBTITLE]"},
        {"the repeat button", [] { click("音乐控件_单曲循环"); }, kSetKey, "rePlay", "真"},
        {"the volume slider",
         [] {
             click("音乐控件_声音调节");
             auto* slider = ctl<kit::Slider>("滑块条EX2");
             QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 4, slider->height() / 2));
         },
         kSetKey, "soundDegree", nullptr},
        {"the translation button", [] { click("音乐控件_翻译"); }, kSetKey, "getTranslation", "假"},
        // The exit button first keeps the play position: the program's own.
        {"the closing prompt",
         [] {
             click("控制钮_退出");
             click(ctl<kit::CheckBox>("选择框_不再显示退出提示"));
             click("按钮_退出提示");
         },
         kSetKey, "disableClosingPrompt", "真"},
    };
    return ways;
}

const UserWay* userWayNamed(const std::string& name) {
    for (const UserWay& way : userWays())
        if (name == way.name) return &way;
    return nullptr;
}

void userWayRun(const UserWay& way) {
    auto messages = confirmMessages();
    way.act();
    const std::string written = readRegistryText(way.key, way.value, "(none)");
    check(way.text ? written == way.text : written != "(none)", std::string(way.value) + " is " + written);
    check(waitFor([&] { return !messages->empty(); }), "the change was told");
    check(messages->size() == 1 && messages->front().find(kUnsaved) != std::string::npos,
          "as waiting to be saved: " + joined(*messages));
}

// The store's write lock, held on a connection of its own as another
// program holds it, until the run ends.
sqlite3* holdWriteLock() {
    sqlite3* db = nullptr;
    if (sqlite3_open(registryFilePath().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

int runInside(int argc, char** argv, const std::string& what) {
    writeSetting("eula", "1.3");
    sqlite3* lock = holdWriteLock();
    check(lock != nullptr, "another connection holds the store's write lock");
    if (!lock) return 1;
    watchSettingsStore(0ms);
    desktoprun::startKelvo(argc, argv);
    if (const UserWay* way = userWayNamed(what))
        userWayRun(*way);
    else
        playRun(std::getenv("KELVO_NOTICE_MUSIC"));
    // Let go: what waited reaches the store before the end.
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    check(registryWaitForPendingWrites(60s), "what waited was written once the lock was let go");
    return failures;
}

// ---- the test process -----------------------------------------------------

class SettingsNotice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        server_ = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error).release();
        ASSERT_TRUE(server_) << error;
        music_ = testenv::isolatedRoot() / "Music";
        ASSERT_TRUE(audiofix::makeTone(music_ / kLocalSong, kSongSeconds));
        ASSERT_TRUE(audiofix::makeTone(music_ / kSecondSong, kSongSeconds, 660));
    }
    static void TearDownTestSuite() { delete server_; }

    // Runs this program for `what` on a store of its own; its exit code, the
    // store's path in store.
    static int run(const std::string& what, std::string& store) {
        static int count = 0;
        store = (testenv::isolatedRoot() / ("run-" + std::to_string(++count) + ".sqlite3")).string();
        std::string log;
        const int rc = desktoprun::runWithLog(
            {.argv = {fs::read_symlink("/proc/self/exe").string()},
             .dropEnv = {"KELVO_NOTICE_", "KELVO_REGISTRY="},
             .addEnv = {"KELVO_NOTICE_RUN=" + what, "KELVO_NOTICE_MUSIC=" + music_.string(), "KELVO_REGISTRY=" + store},
             .logFile = testenv::isolatedRoot() / "run.log",
             .limit = 180s},
            log);
        std::cout << "--- " << what << "\n" << log;
        return rc;
    }

    static inline ApiServer* server_ = nullptr;
    static inline fs::path music_;
};

TEST_F(SettingsNotice, PlayingASongIsNeverToldAndASettingChangedInTheWindowIsToldOnce) {
    std::string store;
    EXPECT_EQ(run("play", store), 0);
    // Every write, the program's and the user's, reached the store.
    EXPECT_TRUE(testenv::storedData(store, kSet, "NeteaseID"));
    EXPECT_TRUE(testenv::storedData(store, kSet, "basicPlayListPoint"));
    EXPECT_EQ(testenv::storedData(store, kSet, "play/autoPlay").value_or("(none)"), kTrueText);
    EXPECT_EQ(testenv::storedData(store, (std::string(kSet) + "\\Lyrics").c_str(), "lockLyrics").value_or("(none)"),
              kTrueText);
}

TEST_F(SettingsNotice, EveryWayTheUserChangesASettingInAWindowIsTold) {
    for (const UserWay& way : userWays()) {
        SCOPED_TRACE(way.name);
        std::string store;
        EXPECT_EQ(run(way.name, store), 0);
        const auto stored = testenv::storedData(store, way.key.c_str(), way.value);
        EXPECT_TRUE(stored) << "the change never reached the store";
        if (stored && way.text) {
            EXPECT_EQ(*stored, way.text);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* what = std::getenv("KELVO_NOTICE_RUN")) {
        const int result = runInside(argc, argv, what);
        std::fprintf(stderr, "%d failure(s)\n", result);
        std::fflush(nullptr);
        if (result != 0) _exit(1);
        endProgram(0);
    }
    return desktoprun::runTests(argc, argv);
}
