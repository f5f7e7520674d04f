// Closing the main window without ending the program: the close prompt, its
// "minimise" choice, "don't ask again", and closes with a stored choice.
// The quit paths end the process and are tried on real Kelvo processes.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <string>

#include "app/main_window/main_window_controls.h"
#include "app/program/closing.h"
#include "foundation/settings.h"
#include "tests/app/main_window_fixture.h"

namespace {

class Closing : public MainWindowTest {
protected:
    // The prompt is enabled and minimise is the stored choice before the fixture's own setup runs,
    // so each test starts from the same state.
    void SetUp() override {
        writeSetting("disableClosingPrompt", "假");
        writeSetting("ClosingPromptPreferences", "Min");
        MainWindowTest::SetUp();
    }
    QWidget* prompt() { return ctl(mw::遮罩_关闭提示); }
    void click(const char* name) { QTest::mouseClick(ctl(name), Qt::LeftButton); }
    // Hidden to the notification area, or minimised where there is none.
    bool putAway() {
        // Without a notification area the window cannot be hidden, so minimised counts as put away
        // instead.
        return QSystemTrayIcon::isSystemTrayAvailable() ? !mainWindow->isVisible() : mainWindow->isMinimized();
    }
};

TEST_F(Closing, TheExitButtonKeepsThePositionAndAsksCentredWithMinimiseChosen) {
    writeSetting("lastPlayPosition", "12345");
    resizeTo(1000, 600);
    // The exit control only opens the prompt. The window is neither put away nor destroyed, and
    // the minimise choice is preselected from the stored setting.
    click(mw::控制钮_退出);
    EXPECT_EQ(readSetting("lastPlayPosition", ""), "-1") << "nothing is open";
    ASSERT_TRUE(prompt()->isVisible());
    EXPECT_EQ(prompt()->geometry(), QRect(309, 195, 381, 209)) << "halves truncated: 500 - 190.5, 300 - 104.5";
    EXPECT_TRUE(ctl<QRadioButton>(mw::单选框_最小化)->isChecked());
    EXPECT_FALSE(ctl<QRadioButton>(mw::单选框_彻底退出)->isChecked());
    EXPECT_FALSE(putAway());
    EXPECT_FALSE(mainWindow->destroyedForm());
}

TEST_F(Closing, TheStoredChoiceSelectsItsButtonAndAnyOtherTextMeansMinimise) {
    struct Case {
        const char* stored;
        bool quitChosen;
    };
    // Only the exact text "Close" selects quitting; a lower-case "close" or an empty value falls
    // back to minimise.
    for (const Case& c : {Case{"Close", true}, Case{"Min", false}, Case{"close", false}, Case{"", false}}) {
        writeSetting("ClosingPromptPreferences", c.stored);
        // A false return refuses the close while the prompt is up, whatever the stored value.
        EXPECT_FALSE(onMainWindowCloseQuery()) << c.stored;
        EXPECT_EQ(ctl<QRadioButton>(mw::单选框_彻底退出)->isChecked(), c.quitChosen) << c.stored;
        EXPECT_EQ(ctl<QRadioButton>(mw::单选框_最小化)->isChecked(), !c.quitChosen) << c.stored;
    }
}

TEST_F(Closing, ConfirmingMinimiseStoresItAndPutsTheWindowAwayWithThePromptKept) {
    mainWindow->close();
    ASSERT_TRUE(prompt()->isVisible()) << "a system close asks too";
    EXPECT_FALSE(mainWindow->destroyedForm());
    // Confirming with minimise preselected stores "Min" again and leaves the prompt enabled.
    click(mw::按钮_退出提示);
    EXPECT_TRUE(putAway());
    EXPECT_EQ(readSetting("ClosingPromptPreferences", ""), "Min");
    EXPECT_EQ(readSetting("disableClosingPrompt", ""), "假");
    // isVisibleTo is used because the window itself is put away, which would make isVisible false
    // for every child.
    EXPECT_TRUE(prompt()->isVisibleTo(mainWindow)) << "still there when the window comes back";
}

TEST_F(Closing, DontAskAgainWithMinimiseMakesTheNextCloseSilent) {
    click(mw::控制钮_退出);
    // Ticking the box before confirming makes the confirm store "真", so the next close skips the
    // prompt.
    QTest::mouseClick(ctl<QCheckBox>(mw::选择框_不再显示退出提示), Qt::LeftButton);
    click(mw::按钮_退出提示);
    EXPECT_EQ(readSetting("disableClosingPrompt", ""), "真");
    EXPECT_EQ(readSetting("ClosingPromptPreferences", ""), "Min");

    mainWindow->showNormal();
    // The prompt's own close control hides it without putting the window away, which the assertion
    // below checks before the silent close.
    click(mw::控制钮_关闭退出提示);
    EXPECT_FALSE(prompt()->isVisibleTo(mainWindow)) << "its close button hides it";
    ASSERT_FALSE(putAway());
    mainWindow->close();
    EXPECT_FALSE(prompt()->isVisibleTo(mainWindow)) << "no prompt";
    EXPECT_TRUE(putAway());
    EXPECT_FALSE(mainWindow->destroyedForm()) << "the program goes on";
}

TEST_F(Closing, APromptAskedAgainAfterTheSettingsPageTookBackDontAskOffersToAskAgain) {
    click(mw::控制钮_退出);
    QTest::mouseClick(ctl<QCheckBox>(mw::选择框_不再显示退出提示), Qt::LeftButton);
    click(mw::按钮_退出提示);
    ASSERT_EQ(readSetting("disableClosingPrompt", ""), "真");
    mainWindow->showNormal();
    click(mw::控制钮_关闭退出提示);

    // The settings page's "don't ask when closing" box, unticked.
    writeSetting("disableClosingPrompt", "假");
    // The next prompt takes the box's state from the stored setting, not from the earlier tick.
    mainWindow->close();
    ASSERT_TRUE(prompt()->isVisible());
    EXPECT_FALSE(ctl<QCheckBox>(mw::选择框_不再显示退出提示)->isChecked()) << "the stored choice is to ask";
    click(mw::按钮_退出提示);
    EXPECT_EQ(readSetting("disableClosingPrompt", ""), "假") << "confirming keeps asking";
}

TEST_F(Closing, WithoutPromptAnyChoiceButCloseMinimises) {
    writeSetting("disableClosingPrompt", "真");
    // With the prompt disabled, "quit" is not "Close", so the close is refused and the window is
    // put away with no prompt shown.
    writeSetting("ClosingPromptPreferences", "quit");
    EXPECT_FALSE(onMainWindowCloseQuery());
    EXPECT_TRUE(putAway());
    EXPECT_FALSE(prompt()->isVisibleTo(mainWindow));
}

TEST_F(Closing, TheChoicesShowTheirWholeCaptionsInTheirPlaces) {
    for (const char* name : {mw::单选框_最小化, mw::单选框_彻底退出}) {
        auto* choice = ctl<QRadioButton>(name);
        // Polished first so the style's font and metrics apply before sizeHint is compared with
        // the fixed 128-pixel width.
        choice->ensurePolished();
        EXPECT_EQ(choice->width(), 128) << name;
        EXPECT_LE(choice->sizeHint().width(), choice->width()) << name << " " << choice->text().toStdString();
    }
}

}  // namespace
