// Keys reach the main window's key-down handler once, and no control of the
// kit takes the keyboard on the way: Space is the play/pause shortcut only.

#include <QAbstractButton>
#include <QLineEdit>

#include <functional>
#include <QTest>

#include "app/main_window/playback_handlers.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/super_list.h"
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

// Counts the play/pause toggles that Space makes, with the keys going to the
// program's own key-down handler.
class SpaceToggles : public MainWindowKeys {
protected:
    struct Toggles : fakes::Window {
        int fades = 0;
        void fadeVolume(int, int, bool) override { ++fades; }
    } toggles;
    void SetUp() override {
        MainWindowKeys::SetUp();
        before_ = playbackWindow();
        setPlaybackWindow(&toggles);
        writeSetting("play/fadeInOut", "真");
        mainWindow->onKeyDown = [this](int key) {
            keys.push_back(key);
            onMainWindowKeyDown(key);
        };
    }
    void TearDown() override {
        setPlaybackWindow(before_);
        MainWindowKeys::TearDown();
    }
    QWidget* searchEditor() { return ctl<kit::EditBox>("编辑框_云搜索")->editor(); }
    // The search box typed into: "ab" and the keyboard.
    bool typeIntoSearchBox() {
        QLineEdit* box = focusEmptySearchBox();
        if (!box) return false;
        QTest::keyClicks(box, "ab");
        settle();
        return ctl<kit::EditBox>("编辑框_云搜索")->text() == "ab";
    }
    // The centre of a side-bar item.
    static QPoint itemCentre(kit::IconList* list, int index) {
        for (int y = 0; y < list->height(); ++y)
            if (list->itemAt({list->width() / 2, y}) == index) return {list->width() / 2, y + 8};
        return {};
    }

private:
    PlaybackWindow* before_ = nullptr;
};

// A click on a part of the window that takes no keyboard of its own takes it
// from the text box: Space then plays and pauses, and the box keeps its text.
TEST_F(SpaceToggles, AClickOutsideTheTextBoxesTakesTheKeyboardBack) {
    auto* sideBar = ctl<kit::IconList>("图列_主切换");
    auto* tab = ctl<kit::Tab>("选择夹_主切换");
    struct Case {
        const char* what;
        QWidget* target;
        QPoint at;
    };
    const Case cases[] = {
        {"发现音乐 in the side bar", sideBar, itemCentre(sideBar, 0)},
        {"an empty place of the home page", tab->widget(0), QPoint(tab->width() - 40, tab->height() - 30)},
        {"the bottom bar", ctl("遮罩_底栏"), QPoint(ctl("遮罩_底栏")->width() - 170, 36)},
        {"a button", ctl("按钮_主页_本地"), ctl("按钮_主页_本地")->rect().center()},
    };
    for (const Case& c : cases) {
        tab->setPage(0);
        ASSERT_TRUE(typeIntoSearchBox()) << c.what;
        const int before = toggles.fades;
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
        settle();
        EXPECT_NE(QApplication::focusWidget(), searchEditor()) << c.what;
        press(Qt::Key_Space);
        EXPECT_EQ(toggles.fades, before + 1) << c.what << ": Space plays or pauses";
        EXPECT_EQ(ctl<kit::EditBox>("编辑框_云搜索")->text(), "ab") << c.what << ": the box keeps its text";
    }
}

// The play page covers the search box, and hides the pages with their lists:
// whichever control had the keyboard, Space is the window's, nothing is typed
// into the covered box, and its placeholder is back once the page closes.
TEST_F(SpaceToggles, TheKeyboardOfACoveredOrHiddenControlGoesToTheWindow) {
    auto* search = ctl<kit::EditBox>("编辑框_云搜索");
    auto* local = ctl<kit::SuperList>("超级列表框EX1");
    struct Case {
        const char* what;
        std::function<bool()> takeTheKeyboard;
    };
    const Case cases[] = {
        {"the search box, emptied", [&] { return focusEmptySearchBox() != nullptr; }},
        {"a row of the local list",
         [&] {
             ctl<kit::Tab>("选择夹_主切换")->setPage(1);
             settle();
             local->setFocus();
             settle();
             return QApplication::focusWidget() == local;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.takeTheKeyboard()) << c.what;
        openPlayPage();
        settle();
        EXPECT_NE(QApplication::focusWidget(), searchEditor()) << c.what;
        const int before = toggles.fades;
        press(Qt::Key_Space);
        EXPECT_EQ(toggles.fades, before + 1) << c.what << ": Space plays or pauses on the play page";
        closePlayPage();
        settle();
        EXPECT_EQ(search->text(), "搜索音乐") << c.what;
    }
}

// A page shown by the program (the settings from the tray) takes no keyboard
// of its own: a text box on it is not typed into until it is clicked.
TEST_F(SpaceToggles, APageShownByTheProgramLeavesItsTextBoxesAlone) {
    ctl<kit::Tab>("选择夹_设置")->setPage(3);
    ctl<kit::Tab>("选择夹_主切换")->setPage(1);
    settle();
    auto* local = ctl<kit::SuperList>("超级列表框EX1");
    local->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), local);
    openSettingsPage();
    settle();
    ASSERT_EQ(ctl<kit::Tab>("选择夹_主切换")->page(), 4);
    auto* typedInto = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    EXPECT_EQ(typedInto, nullptr) << "the keyboard went to "
                                  << (typedInto ? typedInto->parentWidget()->objectName().toStdString() : "");
    const int before = toggles.fades;
    press(Qt::Key_Space);
    EXPECT_EQ(toggles.fades, before + 1);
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
