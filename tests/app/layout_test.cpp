// The main window's resize layout, checked against the worked figures of its
// rules at a few window sizes (each rectangle computed by hand from the
// design sizes: side bar 200 wide, main tab at 212,60, bottom bar 72 high,
// play group 400 and its helper group 140 wide, device panel 260 by 130,
// play-list panel 320 wide, spinner 44 square, title and artist labels 30
// and 22 high, translation button 32 by 28), and against what must hold at
// any size: everything inside the window, and nothing lying over what it
// must not.

#include <algorithm>
#include <utility>
#include <vector>

#include "kit/lyric_list.h"
#include "kit/super_list.h"
#include "kit/tween.h"
#include "playback/now_playing.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/time_limit.h"

namespace {

using Rects = std::vector<std::pair<const char*, QRect>>;

// One case of the figures test: the size asked of the window, the size it ends at, the rectangles
// that a chosen set of controls must take, and where the lyric list comes to rest.
struct WorkedFigures {
    // Handed to resizeTo. A dimension below 972 by 555 is raised to that minimum, as the last two
    // cases show.
    QSize asked;
    QSize window;  // after the minimum size
    Rects rects;   // each in its parent's coordinates
    int lyricListTop;  // the lyric list once its re-scroll to row 0 has ended
};

// Without this overload gtest prints the parameter as raw bytes. Printing the asked size, such as
// 972x580, ties a failure to its case.
void PrintTo(const WorkedFigures& f, std::ostream* os) { *os << f.asked.width() << "x" << f.asked.height(); }

class LayoutFigures : public MainWindowTest, public ::testing::WithParamInterface<WorkedFigures> {};

// The play page, the spinner and the play-list panel are laid out only while shown.
void showEveryOverlay() {
    // Run before the resize, not after it: a hidden overlay keeps its old rectangle through a
    // resize, as HiddenOverlaysKeepTheirPlaces checks.
    for (const char* overlay : {"遮罩_播放页面", "加载圈背景", "遮罩_播放列表"}) mainWindow->control<QWidget>(overlay)->show();
}

// The order is needed: overlays shown, then the resize, then the wait, so that the rectangles
// compared are those of the final layout. Only the controls a case names are checked, and the
// later cases name fewer.
TEST_P(LayoutFigures, EveryControlTakesItsWorkedRectangle) {
    const WorkedFigures& f = GetParam();
    showEveryOverlay();
    resizeTo(f.asked.width(), f.asked.height());
    // This fails the case at once if the clamp went wrong, so the 700x400 figures are checked
    // against a 972x555 window and never against the asked size.
    ASSERT_EQ(mainWindow->size(), f.window);
    // The lyric list is moved back to row 0 by an animation after the resize, so its top is polled
    // up to the hang limit. In every case the expected top is half the lyric viewport's height
    // less 10, cut toward zero: 402/2-10 = 191 at 580 high, and 377/2-10 = 178.5, kept as 178, at
    // 555 high.
    ASSERT_TRUE(kittest::pumpUntil([&] { return ctl("列表_歌词")->y() == f.lyricListTop; }, testenv::kHangLimitMs))
        << "lyric list top " << ctl("列表_歌词")->y();
    // geo gives a rectangle in its parent's coordinates, the same way the figures are written.
    // This is why rectangles such as the bottom-bar blur at 0,0 are relative to their parent and
    // not to the window.
    for (const auto& [name, want] : f.rects) EXPECT_EQ(geo(name), want) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LayoutFigures,
    ::testing::Values(
        // The design size.
        WorkedFigures{{972, 580}, {972, 580},
                      {{"选择夹_主切换", {212, 60, 751, 448}},
                       {"遮罩_侧栏", {1, 1, 200, 578}},
                       {"遮罩_底栏", {9, 499, 954, 72}},
                       {"控制钮组", {690, 12, 270, 36}},
                       {"播放组", {286, 0, 400, 72}},
                       {"播放辅助组", {806, 0, 140, 72}},
                       {"遮罩_播放设备", {702, 363, 260, 130}},
                       {"选择夹_底栏左侧", {0, 0, 276, 72}},
                       {"标签_音乐名称", {76, 14, 210, 22}},
                       {"标签_音乐作者", {76, 38, 210, 20}},
                       {"底栏_模糊遮罩", {0, 0, 954, 72}},
                       {"底栏_模糊遮罩_颜色层", {0, 0, 954, 72}},
                       {"图列_我的歌单", {10, 208, 180, 314}},
                       {"图片框EX1", {8, 8, 735, 150}},
                       {"图片框EX2", {8, 8, 735, 120}},
                       {"超级列表框EX1", {13, 50, 725, 383}},
                       {"搜索结果", {13, 50, 725, 383}},
                       {"歌单列表", {13, 140, 725, 293}},
                       {"评论显示", {13, 50, 725, 383}},
                       {"选择夹_设置", {13, 50, 725, 398}},
                       {"选择夹_扩展功能", {10, 46, 706, 342}},
                       {"加载圈背景", {212, 60, 751, 448}},
                       {"加载圈", {353, 192, 44, 44}},
                       {"遮罩_播放列表", {651, 70, 320, 400}},
                       {"播放列表", {6, 49, 308, 351}},
                       {"遮罩_播放页面", {1, 1, 970, 578}},
                       {"播放页面_模糊遮罩", {0, 0, 970, 578}},
                       {"播放页面_模糊遮罩_颜色层", {0, 0, 970, 578}},
                       {"图片_歌曲封面", {80, 121, 277, 277}},
                       {"遮罩_歌词", {417, 60, 545, 402}},
                       {"标签_音乐名称1", {48, 408, 341, 30}},
                       {"标签_音乐作者1", {48, 440, 341, 22}},
                       {"音乐控件_翻译", {925, 464, 32, 28}}},
                      191},
        WorkedFigures{{1366, 768}, {1366, 768},
                      {{"选择夹_主切换", {212, 60, 1145, 636}},
                       {"遮罩_侧栏", {1, 1, 200, 766}},
                       {"遮罩_底栏", {9, 687, 1348, 72}},
                       {"控制钮组", {1084, 12, 270, 36}},
                       {"播放组", {483, 0, 400, 72}},
                       {"播放辅助组", {1200, 0, 140, 72}},
                       {"遮罩_播放设备", {1096, 551, 260, 130}},
                       {"选择夹_底栏左侧", {0, 0, 473, 72}},
                       {"标签_音乐名称", {76, 14, 407, 22}},
                       {"标签_音乐作者", {76, 38, 407, 20}},
                       {"图列_我的歌单", {10, 208, 180, 502}},
                       {"图片框EX1", {8, 8, 1129, 150}},
                       {"超级列表框EX1", {13, 50, 1119, 571}},
                       {"歌单列表", {13, 140, 1119, 481}},
                       {"选择夹_扩展功能", {10, 46, 1100, 530}},
                       {"加载圈背景", {212, 60, 1145, 636}},
                       {"加载圈", {550, 286, 44, 44}},
                       {"遮罩_播放列表", {1045, 70, 320, 588}},
                       {"播放列表", {6, 49, 308, 539}},
                       {"遮罩_播放页面", {1, 1, 1364, 766}},
                       {"图片_歌曲封面", {80, 159, 390, 390}},
                       {"遮罩_歌词", {530, 60, 826, 590}},
                       {"标签_音乐名称1", {48, 559, 454, 30}},
                       {"标签_音乐作者1", {48, 591, 454, 22}},
                       {"音乐控件_翻译", {1319, 652, 32, 28}}},
                      285},
        // Odd sizes: every half is cut toward zero (300.5, 127.5, 390, 202.5).
        WorkedFigures{{1001, 601}, {1001, 601},
                      {{"选择夹_主切换", {212, 60, 780, 469}},
                       {"遮罩_底栏", {9, 520, 983, 72}},
                       {"播放组", {300, 0, 400, 72}},
                       {"播放辅助组", {835, 0, 140, 72}},
                       {"遮罩_播放设备", {731, 384, 260, 130}},
                       {"标签_音乐名称", {76, 14, 224, 22}},
                       {"加载圈", {368, 202, 44, 44}},
                       {"遮罩_播放列表", {680, 70, 320, 421}},
                       {"图片_歌曲封面", {80, 127, 286, 286}},
                       {"遮罩_歌词", {426, 60, 565, 423}},
                       {"标签_音乐名称1", {48, 423, 350, 30}},
                       {"音乐控件_翻译", {954, 485, 32, 28}}},
                      201},
        // Below the minimum the window snaps back to 972 by 555 and lays out there.
        WorkedFigures{{700, 400}, {972, 555},
                      {{"选择夹_主切换", {212, 60, 751, 423}},
                       {"遮罩_侧栏", {1, 1, 200, 553}},
                       {"遮罩_底栏", {9, 474, 954, 72}},
                       {"遮罩_播放设备", {702, 338, 260, 130}},
                       {"图列_我的歌单", {10, 208, 180, 289}},
                       {"超级列表框EX1", {13, 50, 725, 358}},
                       {"选择夹_扩展功能", {10, 46, 706, 317}},
                       {"加载圈", {353, 179, 44, 44}},
                       {"遮罩_播放列表", {651, 70, 320, 375}},
                       {"遮罩_播放页面", {1, 1, 970, 553}},
                       {"图片_歌曲封面", {80, 109, 277, 277}},
                       {"遮罩_歌词", {417, 60, 545, 377}},
                       {"音乐控件_翻译", {925, 439, 32, 28}}},
                      178},
        // Only the height is below the minimum: the width stays.
        WorkedFigures{{1200, 300}, {1200, 555},
                      {{"选择夹_主切换", {212, 60, 979, 423}},
                       {"控制钮组", {918, 12, 270, 36}},
                       {"播放组", {400, 0, 400, 72}},
                       {"播放辅助组", {1034, 0, 140, 72}},
                       {"遮罩_播放设备", {930, 338, 260, 130}},
                       {"选择夹_底栏左侧", {0, 0, 390, 72}},
                       {"加载圈", {467, 179, 44, 44}},
                       {"遮罩_播放列表", {879, 70, 320, 375}},
                       {"图片_歌曲封面", {80, 76, 342, 342}},
                       {"遮罩_歌词", {482, 60, 708, 377}},
                       {"标签_音乐作者1", {48, 460, 406, 22}},
                       {"音乐控件_翻译", {1153, 439, 32, 28}}},
                      178}),
    [](const auto& info) {
        // The asked size names each case, so the 700x400 case keeps that name although its window
        // ends at 972x555. Every asked size differs, so the names stay unique.
        return std::to_string(info.param.asked.width()) + "x" + std::to_string(info.param.asked.height());
    });

// A control's rectangle in the window's coordinates.
QRect inWindow(QWidget* w) { return QRect(w->mapTo(mainWindow, QPoint(0, 0)), w->size()); }

// No figures are worked out for these sizes. Only rules that must hold at any size are checked, so
// a size can be added without computing its rectangles.
class LayoutInvariants : public MainWindowTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(LayoutInvariants, EverythingInsideTheWindowAndNothingOverWhatItMustNotCover) {
    showEveryOverlay();
    resizeTo(GetParam().width(), GetParam().height());
    const QRect window = mainWindow->rect();
    // A size below the minimum, such as 500x2000, must have been raised before the checks run.
    // These assertions stop the case if it was not.
    ASSERT_GE(window.width(), 972);
    ASSERT_GE(window.height(), 555);

    for (const char* name :
         {"选择夹_主切换", "遮罩_侧栏", "遮罩_底栏", "控制钮组", "播放组", "播放辅助组", "遮罩_播放设备",
          "选择夹_底栏左侧", "标签_音乐名称", "标签_音乐作者", "图列_我的歌单", "图片框EX1", "超级列表框EX1",
          "搜索结果", "歌单列表", "评论显示", "选择夹_设置", "加载圈背景", "加载圈", "遮罩_播放列表", "播放列表",
          "遮罩_播放页面", "图片_歌曲封面", "遮罩_歌词", "标签_音乐名称1", "标签_音乐作者1", "音乐控件_翻译"}) {
        // inWindow maps each control into the window's coordinates, so nested controls are
        // measured from one origin. QRect::contains with a rectangle needs the whole rectangle
        // inside.
        EXPECT_TRUE(window.contains(inWindow(ctl(name)))) << name << " leaves the window";
    }
    // The pages fill the main tab, the spinner stays on its background, the
    // play list in its panel.
    for (const char* name : {"图片框EX1", "超级列表框EX1", "搜索结果", "歌单列表", "评论显示", "选择夹_设置"})
        EXPECT_TRUE(inWindow(ctl("选择夹_主切换")).contains(inWindow(ctl(name)))) << name;
    EXPECT_TRUE(inWindow(ctl("加载圈背景")).contains(inWindow(ctl("加载圈"))));
    EXPECT_TRUE(inWindow(ctl("遮罩_播放列表")).contains(inWindow(ctl("播放列表"))));
    for (const char* name : {"图片_歌曲封面", "遮罩_歌词", "标签_音乐名称1", "标签_音乐作者1", "音乐控件_翻译"})
        EXPECT_TRUE(inWindow(ctl("遮罩_播放页面")).contains(inWindow(ctl(name)))) << name;

    // These pairs must not overlap. Both rectangles are mapped to the window, so controls with
    // different parents can be set against each other. intersects holds only when the two share a
    // pixel, so controls placed edge to edge pass.
    const std::pair<const char*, const char*> apart[] = {
        {"遮罩_侧栏", "选择夹_主切换"},      {"控制钮组", "选择夹_主切换"},
        {"选择夹_底栏左侧", "播放组"},       {"标签_音乐名称", "播放组"},
        {"标签_音乐作者", "播放组"},         {"播放组", "播放辅助组"},
        {"遮罩_播放设备", "遮罩_底栏"},      {"遮罩_播放列表", "遮罩_底栏"},
        {"遮罩_播放列表", "控制钮组"},       {"图片_歌曲封面", "遮罩_歌词"},
        {"图片_歌曲封面", "标签_音乐名称1"}, {"标签_音乐名称1", "标签_音乐作者1"},
        {"标签_音乐名称1", "遮罩_歌词"},     {"标签_音乐作者1", "遮罩_歌词"},
        {"遮罩_歌词", "音乐控件_翻译"},
        // Nothing of a page ends under the bottom bar.
        {"超级列表框EX1", "遮罩_底栏"},      {"搜索结果", "遮罩_底栏"},
        {"歌单列表", "遮罩_底栏"},           {"评论显示", "遮罩_底栏"},
        {"遮罩_歌词", "遮罩_底栏"},          {"音乐控件_翻译", "遮罩_底栏"},
    };
    for (const auto& [a, b] : apart)
        EXPECT_FALSE(inWindow(ctl(a)).intersects(inWindow(ctl(b)))) << a << " lies over " << b;
}

// The minimum itself is tested, along with a very wide but short size and a tall size narrower
// than the minimum.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutInvariants,
                         ::testing::Values(QSize(972, 555), QSize(972, 580), QSize(1001, 601), QSize(1280, 720),
                                           QSize(1366, 768), QSize(1600, 601), QSize(1920, 1041), QSize(2560, 1440),
                                           QSize(500, 2000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// Each tween kind sets one coordinate of its control straight to the step's value. With the second
// argument 3, the value 123 becomes the left of the play-list panel, or the top of the play page
// or lyric list. The other coordinate and the size stay as they were.
TEST_F(MainWindowTest, TweenKindsMoveTheirControls) {
    struct Case { int kind; const char* control; bool left; };
    // left tells which coordinate the kind drives, so the same assertions serve one sideways slide
    // and two vertical ones.
    for (Case c : {Case{TweenPlayPageTop, "遮罩_播放页面", false}, Case{TweenPlayListLeft, "遮罩_播放列表", true},
                   Case{TweenLyricListTop, "列表_歌词", false}}) {
        const QRect before = geo(c.control);
        onTweenStep(1, 3, 0, 123, 500, c.kind);
        const QRect after = geo(c.control);
        EXPECT_EQ(c.left ? after.left() : after.top(), 123) << c.control;
        EXPECT_EQ(c.left ? after.top() : after.left(), c.left ? before.top() : before.left()) << c.control;
        EXPECT_EQ(after.size(), before.size()) << c.control;
        // This runs after the move, so a value of 0 that left the control at 123 shows the tick
        // end ignores its value.
        onTweenStep(1, 4, 0, 0, 500, c.kind);  // a tick end moves nothing
        EXPECT_EQ(geo(c.control), after) << c.control;
    }
    // Unknown kinds and other events change nothing.
    const QRect page = geo("遮罩_播放页面");
    // Kind 9 matches none of the three kinds, and event 2 is not a step. A page moved to 77 would
    // show a step taken where none belongs.
    onTweenStep(1, 3, 0, 77, 500, 9);
    onTweenStep(1, 2, 0, 77, 500, TweenPlayPageTop);
    EXPECT_EQ(geo("遮罩_播放页面"), page);
}

// With the overlays not shown first, a 1400x900 resize leaves their rectangles as they were.
TEST_F(MainWindowTest, HiddenOverlaysKeepTheirPlaces) {
    const QRect spinner = geo("加载圈背景"), list = geo("遮罩_播放列表"), page = geo("遮罩_播放页面");
    resizeTo(1400, 900);
    EXPECT_EQ(geo("加载圈背景"), spinner);
    EXPECT_EQ(geo("遮罩_播放列表"), list);
    EXPECT_EQ(geo("遮罩_播放页面"), page);
}

// The page is placed at 718, two pixels above the bottom of a 720-high window, as its slide in
// begins. A layout that used this top would squeeze the lyrics into the little room below it.
// Equal rectangles at both positions, and a height over 300, show the layout follows the resting
// top of 1.
TEST_F(MainWindowTest, ThePlayPageIsLaidOutForWhereItComesToRest) {
    // Laid out as it starts to slide in, from the window's bottom, and again at rest.
    ctl("遮罩_播放页面")->show();
    resizeTo(1280, 720);
    for (bool full : {false, true}) {
        playPageFullScreen = full;
        ctl("遮罩_播放页面")->move(1, 720 - 2);
        layoutPlayPage();
        const QRect sliding = geo("遮罩_歌词"), translateSliding = geo("音乐控件_翻译");
        ctl("遮罩_播放页面")->move(1, 1);
        layoutPlayPage();
        EXPECT_EQ(sliding, geo("遮罩_歌词")) << full;
        EXPECT_EQ(translateSliding, geo("音乐控件_翻译")) << full;
        EXPECT_GT(sliding.height(), 300) << full;
    }
    // Puts back the normal layout, since this test wrote the flag directly.
    playPageFullScreen = false;
}

// Full screen hides the cover and lets the title and artist span all 1280 pixels from x 0. The
// artist starts two pixels under the title, because title.bottom()+1 is the first row below it.
TEST_F(MainWindowTest, FullScreenPlayPageLayoutAndBack) {
    ctl("遮罩_播放页面")->show();
    resizeTo(1280, 720);
    togglePlayPageFullScreen();
    ASSERT_TRUE(playPageFullScreen);
    EXPECT_FALSE(ctl("图片_歌曲封面")->isVisible());
    const QRect title = geo("标签_音乐名称1");
    EXPECT_EQ(title.topLeft(), QPoint(0, 55));
    EXPECT_EQ(title.width(), 1280);
    const QRect artist = geo("标签_音乐作者1");
    EXPECT_EQ(artist, QRect(0, title.bottom() + 1 + 2, 1280, artist.height()));
    const QRect viewport = geo("遮罩_歌词");
    // H - 185 high unless "译" below its end would meet the bottom bar (6 px apart).
    const int barTop = geo("遮罩_底栏").top() - geo("遮罩_播放页面").top();
    const int top = artist.top() + artist.height() + 2;
    const int translateHeight = geo("音乐控件_翻译").height();
    // The viewport is 60 in from each side and at most H-185 high. The translation button starts 4
    // above the viewport's end, so its bottom is top+height+translateHeight-4. Keeping that 6
    // above the bar, measured in the page's coordinates like the viewport, gives the second bound.
    EXPECT_EQ(viewport, QRect(60, top, 1280 - 120, std::min(720 - 185, barTop - 6 - (translateHeight - 4) - top)));
    auto* lyrics = ctl<kit::LyricList>("列表_歌词");
    // In full screen the list is inset 5 and made 10 narrower than the viewport, and its rows and
    // text are 5 narrower still. The flag and alignment read 1 and 3 here, and 0 after the way
    // back.
    EXPECT_EQ(lyrics->x(), 5);
    EXPECT_EQ(lyrics->width(), viewport.width() - 10);
    EXPECT_EQ(lyrics->rowWidth(), lyrics->width() - 5);
    EXPECT_EQ(lyrics->secondDisplayFlag(), 1);
    EXPECT_EQ(lyrics->textElementAlign(), 3);
    EXPECT_EQ(lyrics->textElementWidth(), lyrics->width() - 5);
    const QRect tr = geo("音乐控件_翻译");
    EXPECT_EQ(tr.top(), viewport.top() + viewport.height() - 4);

    togglePlayPageFullScreen();
    EXPECT_TRUE(ctl("图片_歌曲封面")->isVisible());
    // Back in the normal layout the cover is again W/3.5 cut toward zero: 1280/3.5 ≈ 365.7, so
    // 365.
    EXPECT_EQ(geo("图片_歌曲封面").width(), static_cast<int>(1280 / 3.5));
    EXPECT_EQ(lyrics->textElementAlign(), 0);
    EXPECT_EQ(lyrics->secondDisplayFlag(), 0);
    EXPECT_EQ(lyrics->x(), 0);
}

// The local page's buttons and its title column follow the window's width;
// rows already in the list and rows added later alike.
TEST_F(MainWindowTest, LocalListButtonsAndColumnsFollowTheWidth) {
    // Refresh is at W-321 (972-321=651, 1920-321=1599), with play-all 196 and append-all 92 to its
    // left. The title column is W-652 (1920-652=1268), and the other three columns keep 50, 90 and
    // 90.
    struct Case {
        int width, height;
        QRect refresh, playAll, appendAll;
        std::vector<int> columns;
    };
    // The third case returns to 972x580, so the title column must shrink back from 1268 to 320 as
    // well as grow.
    const Case cases[] = {
        {972, 580, QRect(651, 10, 84, 30), QRect(455, 10, 100, 30), QRect(559, 10, 84, 30), {50, 320, 90, 90}},
        {1920, 1041, QRect(1599, 10, 84, 30), QRect(1403, 10, 100, 30), QRect(1507, 10, 84, 30), {50, 1268, 90, 90}},
        {972, 580, QRect(651, 10, 84, 30), QRect(455, 10, 100, 30), QRect(559, 10, 84, 30), {50, 320, 90, 90}},
    };
    auto* list = ctl<kit::SuperList>("超级列表框EX1");
    auto addRow = [&] {
        kit::ListRow row;
        row.height = 45;
        row.elements = {{"1", 50, 0}, {"A - B.mp3", 320, 0}, {"03:00", 90, 0}, {"3MB", 90, 0}};
        list->insertRow(-1, row);
    };
    // One row exists before the first resize, and each case adds another after its own resize. The
    // list therefore holds rows inserted at a width other than the one now checked, and every
    // row's element widths must equal the header's. A row given a 320 title must read 1268 at
    // 1920.
    addRow();
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        resizeTo(c.width, c.height);
        addRow();
        EXPECT_EQ(geo("按钮_本地_刷新"), c.refresh) << size;
        EXPECT_EQ(geo("按钮_退出提示1"), c.playAll) << size;
        EXPECT_EQ(geo("按钮_退出提示2"), c.appendAll) << size;
        std::vector<int> header;
        for (const auto& col : list->columns()) header.push_back(col.width);
        EXPECT_EQ(header, c.columns) << size;
        for (int r = 0; r < list->rowCount(); ++r) {
            std::vector<int> widths;
            for (const auto& el : list->row(r).elements) widths.push_back(el.width);
            EXPECT_EQ(widths, c.columns) << size << " row " << r;
        }
    }
}

}  // namespace
