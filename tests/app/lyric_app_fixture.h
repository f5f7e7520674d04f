/*
 * Provides one QApplication and one main window for every LyricBinding test, with the lyric
 * clock's position hooks pointed at the fixture. SetUp builds, binds, shows and lays out the
 * window only while mainWindow is still null, so later tests reuse it and its state. Each test
 * then fetches the list and frame controls again, clears recorded seeks, and sets the clock hooks:
 * reads return positionMs and seeks are appended to seeks. TearDown clears the read and seek
 * hooks, because their lambdas capture the fixture that is about to be destroyed.
 */
#pragma once
// The main window with its lyric binding, shown offscreen, and a position the
// test drives.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/common/globals.h"
#include "app/main_window/lyric_binding.h"
#include "app/main_window/main_window.h"
#include "app/main_window/play_page_lyrics.h"
#include "app/program/window_assembly.h"
#include "foundation/wide_text.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"
#include "playback/now_playing.h"
#include "tests/app/lyric_helpers.h"
#include "tests/kit/kit_test_app.h"

namespace lyricapp {

// Creates the application on the first call and never deletes it; argc and argv are static because
// Qt needs them to stay valid for the application's whole lifetime.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kelvo_lyric_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Formats milliseconds as an LRC tag in minutes, seconds and hundredths, e.g. 62500 gives 62500 /
// 60000 = 1, 62500 / 1000 % 60 = 2 and 500 / 10 = 50, so "[01:02.50]".
inline std::string timeTag(int ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    return buf;
}

class LyricBinding : public ::testing::Test {
public:
    void SetUp() override {
        app();
        if (!mainWindow) {
            mainWindow = createMainWindow();
            bindLyricsToMainWindow(mainWindow);
            mainWindow->show();
            mainWindow->control<QWidget>("遮罩_播放页面")->show();
            layoutPlayPage();
        }
        list = mainWindow->control<kit::LyricList>("列表_歌词");
        frame = mainWindow->control<QWidget>("遮罩_歌词");
        seeks.clear();
        // The hooks capture this fixture, so TearDown must clear them before the next test's
        // fixture exists.
        lyricClockHooks().position = [this] { return positionMs; };
        lyricClockHooks().setPosition = [this](std::int64_t ms) {
            seeks.push_back(ms);
            positionMs = ms;
        };
        // The fake position always moves: the clock must not rest as it does
        // for a paused player.
        lyricClockHooks().positionMoving = nullptr;
        // Starts every test from a 10 ms tick, because the clock changes its own interval while it
        // rests between lines.
        mainWindow->findControl<kit::Timer>("歌词时钟")->setInterval(10);
    }
    void TearDown() override {
        lyricClockHooks().position = nullptr;
        lyricClockHooks().setPosition = nullptr;
    }

    // Processes events in slices of at most 5 ms until the time has passed, so timers and tweens
    // get to fire; it always waits at least ms.
    static void pumpFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    kit::LyricList* list = nullptr;
    QWidget* frame = nullptr;
    // -1 until a test sets a position.
    std::int64_t positionMs = -1;
    // Every setPosition call, in order.
    std::vector<std::int64_t> seeks;
};

}  // namespace lyricapp
