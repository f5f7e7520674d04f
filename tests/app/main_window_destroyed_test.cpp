// The main window going away: the play position is kept, and the playback
// logic loses its views of that window, so a reply that arrives afterwards
// (a request that let window events run) reaches nothing of it.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "playback/playback_window.h"
#include "tests/kit/kit_test_app.h"

namespace {

void deleteClosedForms() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(MainWindowDestroyed, KeepsThePositionAndTakesItsViewsBack) {
    kittest::app();
    mainWindow = createMainWindow();
    mainWindow->show();
    ASSERT_NE(playbackWindow(), nullptr);
    ASSERT_NE(playListView(), nullptr);
    ASSERT_NE(localListView(), nullptr);
    writeSetting("lastPlayPosition", "12345");

    // The close prompt aside: the window is let go.
    mainWindow->onCloseQuery = nullptr;
    mainWindow->close();
    EXPECT_EQ(mainWindow, nullptr);
    EXPECT_EQ(playbackWindow(), nullptr);
    EXPECT_EQ(playListView(), nullptr);
    EXPECT_EQ(localListView(), nullptr);
    EXPECT_EQ(readSetting("lastPlayPosition", ""), "-1") << "the position without a stream";
    deleteClosedForms();
}

TEST(MainWindowDestroyed, AnOlderWindowGoingAwayLeavesTheNewerOnesViews) {
    kittest::app();
    auto* older = createMainWindow();
    auto* newer = createMainWindow();
    mainWindow = newer;
    PlaybackWindow* views = playbackWindow();
    ASSERT_NE(views, nullptr);

    older->onCloseQuery = nullptr;
    newer->onCloseQuery = nullptr;
    older->close();
    EXPECT_EQ(mainWindow, newer);
    EXPECT_EQ(playbackWindow(), views);
    EXPECT_NE(playListView(), nullptr);

    newer->close();
    EXPECT_EQ(mainWindow, nullptr);
    EXPECT_EQ(playbackWindow(), nullptr);
    deleteClosedForms();
}

}  // namespace
