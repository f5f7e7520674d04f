// The tray icon's clicks and the tray popup, offscreen: where the popup goes,
// its mirror of now playing (only what changed, nothing while its slider is
// held), its buttons and its end when it loses the focus.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <functional>
#include <string>

#include "app/common/globals.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window_controls.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/slider.h"
#include "kit/timer.h"
#include "kit/tray_icon.h"
#include "playback/transport.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/time_limit.h"

namespace {

// Each case places a popup of the given size with its bottom-right corner at the pointer and then
// pulls it into the available area. For example, on the top panel, (1340,12) minus (300,196) gives
// (1040,-184), and y is raised to the area's top, 24. On the bottom panel, 760-196=564 is lowered
// to 740-196=544. When the popup is larger than the area, the left and top edges win, so the
// result is (0,0).
TEST(TrayPopupPlace, BottomRightAtThePointerKeptInsideTheAvailableArea) {
    struct Case {
        const char* what;
        QPoint pointer;
        QSize popup;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {"room all round: the corner at the pointer", {1000, 800}, {200, 300}, {0, 0, 1920, 1080}, {800, 500}},
        {"icon on a top panel: pushed down below the panel", {1340, 12}, {300, 196}, {0, 24, 1366, 744}, {1040, 24}},
        {"icon on a bottom panel: stays above it", {1340, 760}, {300, 196}, {0, 0, 1366, 740}, {1040, 544}},
        {"near the top-left corner", {100, 80}, {300, 196}, {0, 0, 1366, 768}, {0, 0}},
        {"second screen to the right", {1400, 50}, {300, 196}, {1366, 0, 1920, 1080}, {1366, 0}},
        {"pointer right of the area", {2000, 500}, {300, 196}, {0, 0, 1366, 768}, {1066, 304}},
        {"popup larger than the area: its top-left stays in view", {150, 80}, {300, 196}, {0, 0, 200, 100}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayPopupTopLeft(c.pointer, c.popup, c.available), c.expected) << c.what;
}

// Fixture that wires the main window's tray icon to its handlers and makes the pointer position a
// fixed member, so that offscreen placement can be predicted.
class TrayPopup : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        connectTrayIcon(mainWindow);
        // The hook captures this, so TearDown has to replace it before the fixture object goes
        // away.
        trayPointerPosition = [this] { return pointer; };
    }
    void TearDown() override {
        // A popup that a test leaves open is deleted here, so the next test's first right click
        // starts with none.
        if (TrayPopupWindow* p = trayPopupWindow()) delete p;
        // Resets the hook to one that returns a null point, so no later code calls into the
        // destroyed fixture.
        trayPointerPosition = [] { return QPoint(); };
        MainWindowTest::TearDown();
    }
    // Sends a right click as the icon would report it, then lets the events run, so the popup is
    // built and shown before its pointer is returned.
    TrayPopupWindow* rightClick() {
        mainWindow->trayIcon()->onEvent(kit::TrayIcon::RightClick);
        settle();
        return trayPopupWindow();
    }
    template <class T = QWidget>
    T* pc(const char* name) {
        return trayPopupWindow()->control<T>(name);
    }
    QPoint pointer{700, 500};
};

// Double, left and right clicks each have a different effect, and only the right click makes a
// popup.
TEST_F(TrayPopup, TheIconsClickKinds) {
    mainWindow->hide();
    mainWindow->trayIcon()->onEvent(kit::TrayIcon::DoubleClick);
    settle();
    EXPECT_FALSE(mainWindow->isVisible()) << "a double click does nothing";
    EXPECT_EQ(trayPopupWindow(), nullptr);
    mainWindow->trayIcon()->onEvent(kit::TrayIcon::LeftClick);
    settle();
    EXPECT_TRUE(mainWindow->isVisible()) << "a left click shows the window";
    EXPECT_EQ(trayPopupWindow(), nullptr);

    TrayPopupWindow* popup = rightClick();
    ASSERT_NE(popup, nullptr) << "a right click opens the popup";
    EXPECT_TRUE(popup->isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(popup->pos(), trayPopupTopLeft(pointer, popup->size(), area));
    // The corner check applies only when the popup fits with its corner at (700,500).
    // geometry().bottomRight() is inclusive, so one pixel is added on each axis to reach the
    // pointer.
    if (area.contains(QRect(pointer - QPoint(popup->width(), popup->height()), popup->size()))) {
        EXPECT_EQ(popup->geometry().bottomRight() + QPoint(1, 1), pointer) << "its bottom-right corner at the pointer";
    }
}

// With nothing played yet, the popup's labels copy the main window's labels, which hold the "not
// playing" caption.
TEST_F(TrayPopup, BeforeTheFirstSongItShowsTheMainWindowsCaptions) {
    ASSERT_NE(rightClick(), nullptr);
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐名称)->text(), mainWindow->control<kit::Label>(mw::标签_音乐名称)->text());
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐名称)->text(), "未在播放");
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐作者)->text(), mainWindow->control<kit::Label>(mw::标签_音乐作者)->text());
    EXPECT_FALSE(pc<kit::Label>(tray::标签_音乐作者)->text().empty());
}

// A second right click replaces the first popup instead of reusing it. Its labels and slider hold
// the song set in between at once, before its 500 ms sync timer could first fire.
TEST_F(TrayPopup, EachRightClickBuildsAFreshPopupShowingTheStateAtOnce) {
    TrayPopupWindow* first = rightClick();
    ASSERT_NE(first, nullptr);
    QPointer<TrayPopupWindow> old(first);
    nowPlaying().startSong("Blue Hour", "Mira", "Mira - Blue Hour - Kelvo音乐", 200000);
    nowPlaying().setPosition(50000);
    TrayPopupWindow* second = rightClick();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(kittest::pumpUntil([&] { return old.isNull(); })) << "the old popup goes away";
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐名称)->text(), "Blue Hour") << "shown at creation, not 500 ms later";
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐作者)->text(), "Mira");
    EXPECT_EQ(pc<kit::Slider>(tray::滑块条EX1)->maximum(), 200000);
    EXPECT_EQ(pc<kit::Slider>(tray::滑块条EX1)->value(), 50000);
    EXPECT_EQ(pc<kit::Timer>(tray::托盘_信息同步时钟)->interval(), 500);
}

// copiedItems counts the fields a sync actually wrote. step calls syncTrayPopup directly and
// checks how much that count grew, so each change is measured on its own.
TEST_F(TrayPopup, TheMirrorCopiesOnlyWhatChanged) {
    TrayPopupWindow* popup = rightClick();
    ASSERT_NE(popup, nullptr);
    int copied = popup->copiedItems();
    auto step = [&](const char* what, int expected) {
        syncTrayPopup();
        EXPECT_EQ(popup->copiedItems() - copied, expected) << what;
        copied = popup->copiedItems();
    };
    step("nothing changed", 0);

    nowPlaying().startSong("Tide", "Tide", "Tide - Kelvo音乐", 180000);
    // The position stays at 0, which it already was, so only the three fields that differ are
    // counted.
    step("a song: title, artist, length (the position stays 0)", 3);
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐名称)->text(), "Tide");

    nowPlaying().setPosition(1000);
    nowPlaying().setPosition(1500);
    // Both positions come before one sync, so only the last value, 1500, is written once.
    step("two ticks of the clock: one copy of the last value", 1);
    EXPECT_EQ(pc<kit::Slider>(tray::滑块条EX1)->value(), 1500);

    nowPlaying().startSong("Tide", "Tide", "Tide - Kelvo音乐", 180000);
    nowPlaying().setPosition(1500);
    // The song and position match what was last copied, so nothing is written even though
    // startSong was called again.
    step("the same song again, back at the same place: nothing differs", 0);
    EXPECT_EQ(pc<kit::Slider>(tray::滑块条EX1)->value(), 1500);

    // A small real PNG gives the cover a value that differs from the current picture.
    const Bytes png = [] {
        QImage img(4, 4, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return Bytes(out.begin(), out.end());
    }();
    nowPlaying().setCover(png);
    step("a new cover", 1);
    EXPECT_EQ(pc<kit::PictureBox>(tray::图片_歌曲封面)->picture(), png);

    nowPlaying().setRepeatOne(true);
    nowPlaying().setPlayerState(1);
    step("repeat-one and the play state", 2);
    EXPECT_TRUE(pc<kit::Button>(tray::托盘_音乐控件_单曲循环)->selected());
    nowPlaying().setPlayerState(3);
    nowPlaying().setPlayerState(1);
    // The state ends back at 1, which equals the last copied value, so the play/pause picture is
    // not written again.
    step("paused and playing again between two syncs: the picture stays", 0);

    mainWindow->control<kit::Button>(mw::音乐控件_歌词)->setSelected(true);
    step("the desktop lyrics switch of the main window", 1);
    EXPECT_TRUE(pc<kit::Button>(tray::托盘_音乐控件_歌词)->selected());
}

// Pressing the slider sets the sync timer's interval to 0. The 700 ms wait is longer than one 500
// ms interval, so a running mirror would have shown "Other" by then.
TEST_F(TrayPopup, HoldingTheSliderStopsTheMirrorUntilTheRelease) {
    nowPlaying().startSong("Tide", "Tide", "Tide - Kelvo音乐", 180000);
    TrayPopupWindow* popup = rightClick();
    ASSERT_NE(popup, nullptr);
    auto* slider = pc<kit::Slider>(tray::滑块条EX1);
    auto* timer = pc<kit::Timer>(tray::托盘_信息同步时钟);
    const QPoint middle(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, middle);
    EXPECT_EQ(timer->interval(), 0) << "the press stops the mirror";
    const int held = slider->value();
    nowPlaying().startSong("Other", "Someone", "Someone - Other - Kelvo音乐", 90000);
    nowPlaying().setPosition(7000);
    QTest::qWait(700);
    EXPECT_EQ(pc<kit::Label>(tray::标签_音乐名称)->text(), "Tide") << "nothing is refreshed while held";
    EXPECT_EQ(slider->value(), held);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
    // Releasing restores the 500 ms interval. The new song appears only at the next sync, so the
    // test pumps events until it does.
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(kittest::pumpUntil([&] { return pc<kit::Label>(tray::标签_音乐名称)->text() == "Other"; },
                                   testenv::kHangLimitMs))
        << "the next sync after the release shows the song";
    EXPECT_EQ(slider->maximum(), 90000);
    EXPECT_EQ(slider->value(), 7000);
}

// rePlay is set to false first, so the click on the repeat-one button must change it to true.
TEST_F(TrayPopup, ButtonsActOnTheMainWindowAndTheModel) {
    writeSetting("rePlay", "假");
    TrayPopupWindow* popup = rightClick();
    ASSERT_NE(popup, nullptr);
    QTest::mouseClick(pc(tray::托盘_音乐控件_单曲循环), Qt::LeftButton);
    EXPECT_TRUE(nowPlaying().repeatOne());
    EXPECT_EQ(readSetting("rePlay", ""), "真");

    // The desktop lyrics switch opens the window and closes it again.
    QTest::mouseClick(pc(tray::托盘_音乐控件_歌词), Qt::LeftButton);
    // desktopLyricsShown is updated by the event loop, so the test pumps until it changes rather
    // than reading it straight after the click.
    EXPECT_TRUE(kittest::pumpUntil([] { return desktopLyricsShown == 1; }, testenv::kHangLimitMs));
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "真");
    QTest::mouseClick(pc(tray::托盘_音乐控件_歌词), Qt::LeftButton);
    EXPECT_TRUE(kittest::pumpUntil([] { return desktopLyricsShown == 0; }, testenv::kHangLimitMs));
    EXPECT_EQ(readSetting("showDesktopLyrics", ""), "假");

    mainWindow->hide();
    // The main window is hidden first, so the check shows that this button is what made it
    // visible.
    QTest::mouseClick(pc(tray::超级按钮EX1), Qt::LeftButton);
    EXPECT_TRUE(mainWindow->isVisible()) << "显示主窗口";
}

// Each way back from the tray brings a minimised window out of that state,
// and one hidden while minimised comes back in its normal state.
TEST_F(TrayPopup, TheWaysBackRestoreAMinimisedWindow) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"the icon's left click", [] { mainWindow->trayIcon()->onEvent(kit::TrayIcon::LeftClick); }},
        {"显示主窗口", [this] { QTest::mouseClick(pc(tray::超级按钮EX1), Qt::LeftButton); }},
        {"软件设置", [this] { QTest::mouseClick(pc(tray::超级按钮EX2), Qt::LeftButton); }},
    };
    for (const auto& [what, way] : ways) {
        for (bool hiddenToo : {false, true}) {
            // Two of the ways click popup buttons, so each round opens a fresh popup before the
            // window is minimised.
            ASSERT_NE(rightClick(), nullptr);
            mainWindow->showMinimized();
            // With hiddenToo, the window is both minimised and hidden, and it must come back
            // visible and not minimised.
            if (hiddenToo) mainWindow->hide();
            settle();
            ASSERT_TRUE(mainWindow->isMinimized()) << what;
            way();
            settle();
            EXPECT_TRUE(mainWindow->isVisible()) << what << (hiddenToo ? ", hidden too" : "");
            EXPECT_FALSE(mainWindow->isMinimized()) << what << (hiddenToo ? ", hidden too" : "");
        }
    }
}

// The popup has to be active first. Only then does activating the main window count as the popup
// losing focus, which destroys it and clears trayPopupWindow().
TEST_F(TrayPopup, LosingTheFocusDestroysIt) {
    TrayPopupWindow* popup = rightClick();
    ASSERT_NE(popup, nullptr);
    QPointer<TrayPopupWindow> watch(popup);
    popup->activateWindow();
    ASSERT_TRUE(kittest::pumpUntil([&] { return popup->isActiveWindow(); }));
    mainWindow->activateWindow();
    EXPECT_TRUE(kittest::pumpUntil([&] { return watch.isNull(); }));
    EXPECT_EQ(trayPopupWindow(), nullptr);
}

}  // namespace
