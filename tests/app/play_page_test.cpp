/*
 * Checks the main window's play page and the controls around it, each test driving the
 * MainWindowTest window through the app's own handlers and reading controls back by name.
 * MoveRecorder is installed as an event filter on the play page, so a test can list every top the
 * page took while it slid open or closed and compare it with tops rebuilt from kit::tweenValue.
 * Other tests check the blurred backdrop and cover, the stacking of the page under the bars, and
 * the main tabs, search box, device panel and maximised frame.
 */
#include <QBuffer>
#include <QMoveEvent>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/main_window/main_window_controls.h"
#include "app/main_window/song_info_binding.h"
#include "app/online_pages/catalogue_pages.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/panel.h"
#include "kit/tab.h"
#include "kit/timer.h"
#include "kit/tween.h"
#include "online/song_info.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

// Records every top the play page takes.
class MoveRecorder : public QObject {
public:
    // The y of each Move event, in the order the page received them.
    std::vector<int> tops;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Move) tops.push_back(static_cast<QMoveEvent*>(e)->pos().y());
        // Returning false lets the page still handle the move itself.
        return false;
    }
};

TEST_F(MainWindowTest, OpenSlidesUpInSixTicksAtHeight580AndDisablesTheMainControls) {
    ASSERT_EQ(mainWindow->height(), 580);
    MoveRecorder rec;
    ctl("遮罩_播放页面")->installEventFilter(&rec);
    kit::Timer timer;
    int timerTicks = 0;
    timer.onTick = [&] { ++timerTicks; };
    // The timer has a 2 ms interval only around openPlayPage, so timerTicks > 3 below shows that
    // the event loop ran while the slide was waiting.
    timer.setInterval(2);
    openPlayPage();
    timer.setInterval(0);
    // The first move puts the page at its start (H - 2); then one per tick
    // that changes the top: trunc(580 / 3) = 193 per tick gives 6 ticks, the
    // last two of which both land on 1.
    ASSERT_FALSE(rec.tops.empty());
    EXPECT_EQ(rec.tops.front(), 578);
    std::vector<int> ticks(rec.tops.begin() + 1, rec.tops.end());
    std::vector<int> want;
    int tickCount = 0;
    // Rebuilds the expected tops: progress 193, 386, 579, 772 and 965 are tweened from 578 to 1,
    // and the sixth step, 1158, reaches the end.
    for (int progress = 193;; progress += 193) {
        ++tickCount;
        // Once progress passes 1000 the tween is skipped and the page lands exactly on its end
        // top, 1.
        int v = progress >= 1000 ? 1 : kit::tweenValue(kit::CurveCircularOut, 578, 1, progress);
        // Repeated values are dropped because the page gets no Move event when its top does not
        // change.
        if (want.empty() || want.back() != v) want.push_back(v);
        if (progress >= 1000) break;
    }
    EXPECT_EQ(tickCount, 6);
    EXPECT_EQ(ticks, want);
    EXPECT_EQ(ticks.back(), 1);
    EXPECT_GT(timerTicks, 3) << "timers run while the slide waits";
    // The open page sits 1 pixel in from the window's edges, so at height 580 it is 578 high.
    EXPECT_EQ(geo("遮罩_播放页面"), QRect(1, 1, 970, 578));
    EXPECT_EQ(ctl<kit::Tab>("选择夹_底栏左侧")->page(), 0);
    EXPECT_FALSE(ctl("选择夹_主切换")->isVisible());
    for (const char* name : {"选择夹_主切换", "图列_主切换", "图列_我的歌单", "编辑框_云搜索", "按钮_云搜索"}) {
        // The main controls stop taking the mouse but stay enabled, so they are not drawn greyed
        // behind the page.
        EXPECT_TRUE(kit::mouseThrough(ctl(name))) << name;
        EXPECT_TRUE(ctl(name)->isEnabled()) << name << " is not greyed";
    }

    // Cleared so that only the moves of the closing slide are counted.
    rec.tops.clear();
    closePlayPage();
    EXPECT_FALSE(ctl("遮罩_播放页面")->isVisible());
    ASSERT_EQ(rec.tops.size(), 6u);
    // The closing slide ends at 580, the window's own height.
    EXPECT_EQ(rec.tops.back(), 580);
    EXPECT_TRUE(ctl("选择夹_主切换")->isVisible());
    EXPECT_EQ(ctl<kit::Tab>("选择夹_底栏左侧")->page(), 1);
    for (const char* name : {"选择夹_主切换", "图列_主切换", "图列_我的歌单", "编辑框_云搜索", "按钮_云搜索"})
        EXPECT_FALSE(kit::mouseThrough(ctl(name))) << name;
}

TEST_F(MainWindowTest, SlideTicksFollowTheWindowHeight) {
    resizeTo(1200, 900);  // tick 10 ms, step 300: ceil(1000 / 300) = 4 ticks
    MoveRecorder rec;
    ctl("遮罩_播放页面")->installEventFilter(&rec);
    openPlayPage();
    // One move to the start position, plus one move for each of the 4 ticks.
    EXPECT_EQ(rec.tops.size(), 1u + 4u);
    EXPECT_EQ(rec.tops.back(), 1);
    EXPECT_EQ(geo("遮罩_播放页面").size(), QSize(1198, 898));
}

TEST_F(MainWindowTest, BlurSettingDecidesTheBackdrop) {
    struct Case { const char* setting; bool blurShown; };
    // Only the text 真 turns the blur off; 假 and 1 both leave it shown.
    for (Case c : {Case{"真", false}, Case{"假", true}, Case{"1", true}}) {
        writeSetting("playPage\\disabledBlur", c.setting);
        // A non-empty background, so that an empty backgroundPicture can only mean the page
        // dropped it.
        playPageBackground = {1, 2, 3};
        openPlayPage();
        EXPECT_EQ(ctl("播放页面_模糊遮罩")->isVisible(), c.blurShown) << c.setting;
        EXPECT_EQ(ctl<kit::Panel>("遮罩_播放页面")->backgroundPicture().empty(), !c.blurShown) << c.setting;
        closePlayPage();
    }
    // playPageBackground is shared by all tests, so it is emptied for the ones that follow.
    playPageBackground.clear();
}

// Song 1 has a cover in the cache, song 2 none: the loader runs on the window
// thread and reaches no server (the addresses are closed ports).
TEST_F(MainWindowTest, ASongWithoutACoverDoesNotKeepThePreviousBlurredCover) {
    // Encodes a solid 8x8 image as PNG bytes, so the cover and the wallpaper differ only in colour
    // and can be told apart by comparing bytes.
    auto png = [](Qt::GlobalColor colour) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return Bytes(data.begin(), data.end());
    };
    const Bytes cover = png(Qt::red);
    const Bytes wallpaper = png(Qt::blue);
    testenv::TempDir music;
    std::filesystem::create_directories(music.path() / "Cover");
    std::filesystem::create_directories(music.path() / "Lrc");
    std::ofstream(music.path() / "Cover" / "Netease_1.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(cover.data()), static_cast<std::streamsize>(cover.size()));
    for (const char* name : {"Netease_1.lrc", "Netease_1_CN.lrc", "Netease_2.lrc", "Netease_2_CN.lrc"})
        std::ofstream(music.path() / "Lrc" / name, std::ios::binary).write("\0\0", 2);

    auto* blur = ctl<kit::Panel>("播放页面_模糊遮罩");
    const struct {
        const char* name;
        Bytes wallpaper;
    } cases[] = {{"with a wallpaper", wallpaper}, {"without one", {}}};
    for (const auto& c : cases) {
        SongInfoSources sources;
        sources.musicFolder = music.path().string();
        sources.apiBase = "http://127.0.0.1:9";
        sources.songInfoBase = "http://127.0.0.1:9";
        // Each case's wallpaper is copied into the source that loadSongInfo asks for a wallpaper.
        sources.wallpaper = [w = c.wallpaper] { return w; };
        loadSongInfo("[ID]1", sources, mainWindowSongInfoView("[ID]1"));
        // Asserted because the checks on song 2 only mean something once song 1's cover is on the
        // blur panel.
        ASSERT_EQ(blur->backgroundPicture(), cover) << c.name;
        loadSongInfo("[ID]2", sources, mainWindowSongInfoView("[ID]2"));
        EXPECT_EQ(playPageBackground, c.wallpaper) << c.name;
        EXPECT_EQ(ctl<kit::Panel>("遮罩_播放页面")->backgroundPicture(), c.wallpaper) << c.name;
        // The wallpaper, or the window's own artwork: never the last song's cover.
        EXPECT_NE(blur->backgroundPicture(), cover) << c.name;
        EXPECT_EQ(blur->backgroundPicture(), c.wallpaper) << c.name;
        EXPECT_TRUE(blur->hasBackgroundPicture()) << c.name;
    }
    playPageBackground.clear();
}

TEST_F(MainWindowTest, SettingsButtonClosesThePlayPage) {
    openPlayPage();
    openSettingsPage();
    EXPECT_EQ(ctl<kit::Tab>("选择夹_主切换")->page(), 4);
    EXPECT_FALSE(ctl("遮罩_播放页面")->isVisible());
    EXPECT_TRUE(ctl("选择夹_主切换")->isVisible());
}

// The comments button of the play page shows the loading spinner while the
// page still lies open, then closes it; the next opening must still leave the
// bottom bar, the window buttons and the login label over the page.
TEST_F(MainWindowTest, ThePlayPageOpenedAgainAfterALoadStartedOverItStaysUnderTheBarsAndButtons) {
    openPlayPage();
    // The spinner is shown while the page is open and hidden only after it has closed, and the
    // next open must still stack correctly.
    showLoadingSpinner();
    closePlayPage();
    hideLoadingSpinner();
    openPlayPage();
    ASSERT_EQ(ctl(mw::遮罩_播放页面)->y(), 1);
    QWidget* frame = mainWindow->frame();
    QWidget* page = ctl(mw::遮罩_播放页面);
    for (const char* name : {mw::遮罩_底栏, mw::控制钮_设置, mw::控制钮_最小化, mw::控制钮_最大化, mw::控制钮_退出,
                             mw::标签_登录状态}) {
        QWidget* control = ctl(name);
        // childAt at the control's centre returns the topmost widget there; if that is the page or
        // lies inside it, the control is covered.
        QWidget* top = frame->childAt(control->mapTo(frame, control->rect().center()));
        ASSERT_NE(top, nullptr) << name;
        EXPECT_FALSE(top == page || page->isAncestorOf(top)) << name << " lies under the play page";
    }
    closePlayPage();
}

TEST_F(MainWindowTest, TheDeviceButtonOpensAndClosesTheDeviceAndVolumePanel) {
    auto* panel = ctl(mw::遮罩_播放设备);
    ASSERT_FALSE(panel->isVisible());
    // Each click toggles the panel: the first shows it and the second hides it.
    for (bool shown : {true, false}) {
        QTest::mouseClick(ctl(mw::按钮_播放设备), Qt::LeftButton);
        EXPECT_EQ(panel->isVisible(), shown);
        EXPECT_EQ(ctl<kit::Button>(mw::音乐控件_声音调节)->selected(), shown) << "the volume button shows it too";
    }
}

TEST_F(MainWindowTest, TabIconsSwitchOnlyTheFirstTwoPages) {
    auto* tab = ctl<kit::Tab>("选择夹_主切换");
    auto* lists = ctl<kit::IconList>("图列_我的歌单");
    lists->addItem({"我喜欢的音乐", {}});
    struct Case { int start, index, want; };
    // Icons 0 and 1 switch to their page from any start, while indexes 2, 7 and -1 leave the page
    // where it was.
    for (Case c : {Case{0, 1, 1}, Case{1, 0, 0}, Case{3, 2, 3}, Case{5, 7, 5}, Case{2, -1, 2}}) {
        tab->setPage(c.start);
        lists->setSelection(0);
        onMainTabIconClick(c.index);
        EXPECT_EQ(tab->page(), c.want) << c.index;
        EXPECT_EQ(lists->selection(), -1) << "the playlist selection is always cleared";
    }
    tab->setPage(0);
    showLocalPage();
    EXPECT_EQ(tab->page(), 1);
}

TEST_F(MainWindowTest, SearchBoxKeepsItsPlaceholderText) {
    auto* box = ctl<kit::EditBox>("编辑框_云搜索");
    EXPECT_EQ(box->text(), "搜索音乐");
    struct Case { const char* before; bool focus; const char* after; };
    // Focus in clears the box only when it holds exactly the placeholder, so a trailing space
    // keeps the text. Focus out restores the placeholder only into an empty box, so a lone space
    // stays.
    const Case cases[] = {
        {"搜索音乐", true, ""},      {"搜索音乐 ", true, "搜索音乐 "}, {"周杰伦", true, "周杰伦"},
        {"", false, "搜索音乐"},     {" ", false, " "},                {"晴天", false, "晴天"},
    };
    for (const auto& c : cases) {
        box->setText(c.before);
        onSearchBoxFocus(c.focus);
        EXPECT_EQ(box->text(), c.after) << c.before << (c.focus ? " focus in" : " focus out");
    }
}

TEST_F(MainWindowTest, SearchTypeToggles) {
    auto* b = ctl<kit::Button>("按钮_云搜索切换内容");
    EXPECT_EQ(b->caption(), "音乐");
    toggleSearchType();
    EXPECT_EQ(b->caption(), "歌单");
    toggleSearchType();
    EXPECT_EQ(b->caption(), "音乐");
    // Any caption other than 歌单 toggles back to 音乐.
    b->setCaption("其他");
    toggleSearchType();
    EXPECT_EQ(b->caption(), "音乐");
}

TEST_F(MainWindowTest, MaximisedWindowGetsItsOwnFrame) {
    toggleMaximize();
    ASSERT_TRUE(kittest::pumpUntil([] { return mainWindow->isMaximized(); }, testenv::kHangLimitMs));
    // Called after the window state settles, since the frame's skin is checked only after this
    // call.
    onMainWindowMoved();
    // Maximised, the frame has no rounded corners and no border; restored, it has a 15 pixel
    // radius and the border 0x33F8F9FA.
    EXPECT_EQ(mainWindow->frame()->skin().cornerRadius, 0);
    EXPECT_EQ(mainWindow->frame()->skin().border, 0u);
    toggleMaximize();
    ASSERT_TRUE(kittest::pumpUntil([] { return !mainWindow->isMaximized(); }, testenv::kHangLimitMs));
    onMainWindowMoved();
    EXPECT_EQ(mainWindow->frame()->skin().cornerRadius, 15);
    EXPECT_EQ(mainWindow->frame()->skin().border, 0x33F8F9FAu);
}

}  // namespace
