#pragma once
// A shown main window (offscreen) for layout and handler tests.

#include <gtest/gtest.h>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/program/window_assembly.h"
#include "playback/now_playing.h"
#include "tests/kit/kit_test_app.h"

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        kittest::app();
        playPageFullScreen = false;
        nowPlaying().reset();
        mainWindow = createMainWindow();
        mainWindow->show();
        settle();
    }
    void TearDown() override {
        mainWindow->onDestroyed = nullptr;
        delete mainWindow;
        mainWindow = nullptr;
    }
    template <class T = QWidget>
    T* ctl(const char* name) {
        return mainWindow->control<T>(name);
    }
    QRect geo(const char* name) { return ctl(name)->geometry(); }
    static void settle() { QApplication::processEvents(); }
    // A resize to the size the window already has raises no resized event;
    // the layout then runs as the handler would.
    void resizeTo(int w, int h) {
        const bool same = mainWindow->size() == QSize(w, h);
        mainWindow->resize(w, h);
        settle();
        if (same) layoutMainWindow();
    }
};
