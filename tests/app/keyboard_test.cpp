// Keys reach the main window's key-down handler once, and no control of the
// kit takes the keyboard on the way: Space is the play/pause shortcut only.

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "app/main_window/playback_handlers.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/tab.h"
#include "tests/app/main_window_fixture.h"
#include "tests/playback/playback_fakes.h"

namespace {

class MainWindowKeys : public MainWindowTest {
protected:
    void SetUp() override {
        // Loaded as the program loads it: the form's key-down handler watches every control.
        kittest::app();
        mainWindow = createMainWindow();
        mainWindow->load();
        settle();
        mainWindow->onKeyDown = [this](int key) { keys.push_back(key); };
        for (auto* b : mainWindow->findChildren<QAbstractButton*>())
            QObject::connect(b, &QAbstractButton::clicked, [this, b] { clicked.push_back(b->objectName()); });
        mainWindow->activateWindow();
        ASSERT_TRUE(kittest::pumpUntil([] { return mainWindow->isActiveWindow(); }));
    }
    // As the window system delivers it: to the focused control, else the window.
    void press(Qt::Key key) {
        QTest::keyClick(mainWindow->windowHandle(), key);
        settle();
    }

    // The search box emptied and holding the keyboard; null when it cannot take it.
    QLineEdit* focusEmptySearchBox() {
        ctl<kit::EditBox>("编辑框_云搜索")->setText("");
        auto* box = ctl<kit::EditBox>("编辑框_云搜索")->findChild<QLineEdit*>();
        if (!box) return nullptr;
        box->setFocus();
        settle();
        return box->hasFocus() ? box : nullptr;
    }

    std::vector<int> keys;
    QStringList clicked;
};

TEST_F(MainWindowKeys, SpaceAfterStartIsOnlyTheShortcut) {
    const int page = ctl<kit::Tab>("选择夹_主切换")->page();
    const int sideItem = ctl<kit::IconList>("图列_主切换")->selection();
    for (int i = 0; i < 2; ++i) press(Qt::Key_Space);

    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Space, Qt::Key_Space}));
    EXPECT_TRUE(clicked.isEmpty()) << clicked.join(' ').toStdString();
    EXPECT_EQ(ctl<kit::Tab>("选择夹_主切换")->page(), page);
    EXPECT_EQ(ctl<kit::IconList>("图列_主切换")->selection(), sideItem);
    EXPECT_EQ(ctl<kit::EditBox>("编辑框_云搜索")->text(), "搜索音乐");
}

TEST_F(MainWindowKeys, NoButtonTakesTheFocusFromAClick) {
    for (const char* name : {"按钮_主页_本地", "按钮_主页_打开", "音乐控件_暂停", "控制钮_设置"}) {
        auto* b = ctl<QAbstractButton>(name);
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << name;
    }
    // A click on the local-page button switches the page and leaves no button
    // holding the keyboard: the next Space is the shortcut again.
    QTest::mouseClick(ctl("按钮_主页_本地"), Qt::LeftButton);
    settle();
    ASSERT_EQ(ctl<kit::Tab>("选择夹_主切换")->page(), 1);
    clicked.clear();
    press(Qt::Key_Space);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Space}));
    EXPECT_TRUE(clicked.isEmpty()) << clicked.join(' ').toStdString();
    EXPECT_EQ(ctl<kit::Tab>("选择夹_主切换")->page(), 1);
}

// Space typed into a text box is a character there, not play/pause; outside
// a text box it is the shortcut again.
TEST_F(MainWindowKeys, SpaceInATextBoxIsTypedNotTheShortcut) {
    struct Toggles : fakes::Window {
        int fades = 0;
        void fadeVolume(int, int, bool) override { ++fades; }
    } toggles;
    PlaybackWindow* before = playbackWindow();
    setPlaybackWindow(&toggles);
    writeSetting("play/fadeInOut", "真");
    mainWindow->onKeyDown = [this](int key) {
        keys.push_back(key);
        onMainWindowKeyDown(key);
    };
    press(Qt::Key_Space);
    ASSERT_EQ(toggles.fades, 1) << "Space on the window toggles";

    auto* search = ctl<kit::EditBox>("编辑框_云搜索");
    QLineEdit* box = focusEmptySearchBox();
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, "a b");
    settle();
    EXPECT_EQ(search->text(), "a b");
    EXPECT_EQ(toggles.fades, 1) << "the Space went to the search box only";

    box->clearFocus();
    mainWindow->setFocus();
    settle();
    press(Qt::Key_Space);
    EXPECT_EQ(toggles.fades, 2);
    setPlaybackWindow(before);
}

// Ctrl+Left and Ctrl+Right in a text box move its cursor by a word and
// change no song; on the window they are previous and next.
TEST_F(MainWindowKeys, CtrlArrowsInATextBoxMoveTheCursorNotTheSong) {
    fakes::Window window;
    fakes::PlayList list;
    PlaybackWindow* beforeWindow = playbackWindow();
    PlayListView* beforeList = playListView();
    setPlaybackWindow(&window);
    setPlayListView(&list);
    for (int i = 0; i < 3; ++i) list.rows.push_back({std::to_string(i + 1), "song", "", ""});
    list.sel = 1;
    mainWindow->onKeyDown = [](int key) { onMainWindowKeyDown(key); };
    auto ctrlPress = [](QWidget* target, Qt::Key key) {
        QTest::keyClick(target, key, Qt::ControlModifier);
        settle();
    };

    QLineEdit* box = focusEmptySearchBox();
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, "one two three");
    settle();
    struct Case {
        Qt::Key key;
        int cursor;
    };
    for (const Case& c : {Case{Qt::Key_Left, 8}, Case{Qt::Key_Left, 4}, Case{Qt::Key_Right, 8}}) {
        ctrlPress(box, c.key);
        EXPECT_EQ(box->cursorPosition(), c.cursor) << "the cursor moves a word";
        EXPECT_EQ(list.sel, 1) << "no song changes while typing";
    }

    box->clearFocus();
    mainWindow->setFocus();
    settle();
    ctrlPress(mainWindow, Qt::Key_Right);
    EXPECT_EQ(list.sel, 2) << "on the window Ctrl+Right is next";
    ctrlPress(mainWindow, Qt::Key_Left);
    EXPECT_EQ(list.sel, 1) << "on the window Ctrl+Left is previous";
    setPlayListView(beforeList);
    setPlaybackWindow(beforeWindow);
}

// The shortcut table has no Escape: the lyrics-only layout of the play page is
// left only through its own button.
TEST_F(MainWindowKeys, EscapeLeavesTheLyricsOnlyLayoutAsItIs) {
    mainWindow->onKeyDown = [this](int key) {
        keys.push_back(key);
        onMainWindowKeyDown(key);
    };
    openPlayPage();
    togglePlayPageFullScreen();
    ASSERT_TRUE(playPageFullScreen);
    press(Qt::Key_Escape);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Escape}));
    EXPECT_TRUE(playPageFullScreen);
    EXPECT_TRUE(ctl("遮罩_播放页面")->isVisible());
    EXPECT_FALSE(ctl("图片_歌曲封面")->isVisible());
}

}  // namespace
