#include <cmath>

#include "kit/lyric_list.h"
#include "kit/super_list.h"
#include "kit/tween.h"
#include "playback/now_playing.h"
#include "tests/app/main_window_fixture.h"

namespace {

struct Overlays {
    bool playPage, spinner, playList;
};

struct LayoutCase {
    int width, height;        // asked for
    int wantW, wantH;         // after the minimum size
    Overlays shown;
};

std::string caseName(const LayoutCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.shown.playPage ? "_page" : "") +
           (c.shown.spinner ? "_spinner" : "") + (c.shown.playList ? "_list" : "");
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << caseName(c); }

class Layout : public MainWindowTest, public ::testing::WithParamInterface<LayoutCase> {};

int t(double v) { return static_cast<int>(v); }

TEST_P(Layout, FollowsTheWindowSize) {
    const LayoutCase& c = GetParam();
    nowPlaying().setCurrentLyricIndex(3);
    if (c.shown.playPage) ctl("遮罩_播放页面")->show();
    if (c.shown.spinner) ctl("加载圈背景")->show();
    if (c.shown.playList) ctl("遮罩_播放列表")->show();
    resizeTo(c.width, c.height);
    // The lyric re-scroll is a tween; let it finish.
    ASSERT_TRUE(kittest::pumpUntil([&] { return !c.shown.playPage || ctl("列表_歌词")->y() == t(ctl("遮罩_歌词")->height() / 2.0 - 3 * 60.0 - 10); }, 3000));

    const double W = mainWindow->width(), H = mainWindow->height();
    ASSERT_EQ(W, c.wantW);
    ASSERT_EQ(H, c.wantH);
    const int barH = ctl("遮罩_底栏")->height();
    const QRect tab = geo("选择夹_主切换");
    EXPECT_EQ(tab.width(), t(W - 221));
    EXPECT_EQ(tab.height(), t(H - barH - tab.top()));
    EXPECT_EQ(geo("遮罩_侧栏").height(), t(H - 2));
    EXPECT_EQ(geo("遮罩_底栏").top(), t(H - 81));
    EXPECT_EQ(geo("遮罩_底栏").width(), t(W - 18));
    EXPECT_EQ(geo("控制钮组").left(), t(W - 282));
    const QRect play = geo("播放组");
    EXPECT_EQ(play.left(), t(W / 2 - play.width() / 2.0));
    EXPECT_EQ(geo("播放辅助组").left(), t(geo("遮罩_底栏").width() - geo("播放辅助组").width() - 8.0));
    const QRect device = geo("遮罩_播放设备");
    EXPECT_EQ(device.top(), t(H - barH - device.height() - 15));
    EXPECT_EQ(device.left(), t(W - device.width() - 10));
    EXPECT_EQ(geo("选择夹_底栏左侧").width(), play.left() - 10);
    EXPECT_EQ(geo("标签_音乐名称").width(), play.left() - geo("标签_音乐名称").left());
    EXPECT_EQ(geo("标签_音乐作者").width(), geo("标签_音乐名称").width());
    for (const char* layer : {"底栏_模糊遮罩", "底栏_模糊遮罩_颜色层"})
        EXPECT_EQ(geo(layer), QRect(0, 0, geo("遮罩_底栏").width(), barH)) << layer;
    EXPECT_EQ(geo("图列_我的歌单").height(), t(H - 266));

    const double TW = tab.width(), TH = tab.height();
    EXPECT_EQ(geo("图片框EX1").width(), t(TW - 16));
    EXPECT_EQ(geo("图片框EX2").width(), t(TW - 16));
    for (const char* list : {"超级列表框EX1", "搜索结果", "歌单列表", "评论显示"}) {
        EXPECT_EQ(geo(list).width(), t(TW - 26)) << list;
        EXPECT_EQ(geo(list).height(), t(TH - geo(list).top())) << list;
    }
    const QRect settings = geo("选择夹_设置");
    EXPECT_EQ(settings.width(), t(TW - 26));
    EXPECT_EQ(settings.height(), t(TH - settings.top()));
    EXPECT_EQ(geo("选择夹_扩展功能").height(), settings.height() - 56);
    EXPECT_EQ(geo("选择夹_扩展功能").width(), settings.width() - 19);

    if (c.shown.playPage) {
        const QRect page = geo("遮罩_播放页面");
        EXPECT_EQ(page.size(), QSize(t(W - 2), t(H - 2)));
        for (const char* layer : {"播放页面_模糊遮罩", "播放页面_模糊遮罩_颜色层"})
            EXPECT_EQ(geo(layer), QRect(0, 0, page.width(), page.height())) << layer;
        const QRect cover = geo("图片_歌曲封面");
        EXPECT_EQ(cover, QRect(80, t(H / 2 - t(W / 3.5) / 2.0 - 30), t(W / 3.5), t(W / 3.5)));
        const QRect viewport = geo("遮罩_歌词");
        const int vl = cover.left() + cover.width() + 60;
        EXPECT_EQ(viewport, QRect(vl, 60, t(W - vl - 10), t(H - 170)));
        EXPECT_EQ(geo("列表_歌词").width(), viewport.width() - 5);
        EXPECT_EQ(geo("列表_歌词").top(), t(viewport.height() / 2.0 - 3 * 60.0 - 10));
        const QRect title = geo("标签_音乐名称1");
        EXPECT_EQ(title.topLeft(), QPoint(48, cover.top() + cover.height() + 10));
        EXPECT_EQ(title.width(), cover.width() + 64);
        EXPECT_EQ(geo("标签_音乐作者1").top(), title.top() + title.height() + 2);
        const QRect tr = geo("音乐控件_翻译");
        EXPECT_EQ(tr.top(), viewport.top() + viewport.height() + 2);
        EXPECT_EQ(tr.left(), viewport.left() + viewport.width() - tr.width() - 5);
    }
    if (c.shown.spinner) {
        const QRect back = geo("加载圈背景");
        EXPECT_EQ(back, tab);
        const QRect spin = geo("加载圈");
        EXPECT_EQ(spin.top(), t(back.height() / 2.0 - spin.height() / 2.0 - 10));
        EXPECT_EQ(spin.left(), t(back.width() / 2.0 - spin.width() / 2.0));
    }
    if (c.shown.playList) {
        const QRect panel = geo("遮罩_播放列表");
        EXPECT_EQ(panel.height(), t(H - 180));
        EXPECT_EQ(panel.top(), t(H / 2 - panel.height() / 2.0 - 20));
        EXPECT_EQ(panel.left(), t(W - panel.width() - 1));
        EXPECT_EQ(geo("播放列表").height(), panel.height() - 49);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Layout,
    ::testing::Values(LayoutCase{972, 580, 972, 580, {false, false, false}},
                      LayoutCase{972, 580, 972, 580, {true, true, true}},
                      LayoutCase{1001, 601, 1001, 601, {true, false, false}},
                      LayoutCase{1366, 768, 1366, 768, {false, true, true}},
                      LayoutCase{1920, 1041, 1920, 1041, {true, true, true}},
                      LayoutCase{972, 555, 972, 555, {true, false, true}},
                      LayoutCase{700, 400, 972, 555, {false, false, false}},
                      LayoutCase{1200, 300, 1200, 555, {true, true, true}}),
    [](const auto& info) { return caseName(info.param); });

TEST_F(MainWindowTest, TweenKindsMoveTheirControls) {
    struct Case { int kind; const char* control; bool left; };
    for (Case c : {Case{TweenPlayPageTop, "遮罩_播放页面", false}, Case{TweenPlayListLeft, "遮罩_播放列表", true},
                   Case{TweenLyricListTop, "列表_歌词", false}}) {
        const QRect before = geo(c.control);
        onTweenStep(1, 3, 0, 123, 500, c.kind);
        const QRect after = geo(c.control);
        EXPECT_EQ(c.left ? after.left() : after.top(), 123) << c.control;
        EXPECT_EQ(c.left ? after.top() : after.left(), c.left ? before.top() : before.left()) << c.control;
        EXPECT_EQ(after.size(), before.size()) << c.control;
        onTweenStep(1, 4, 0, 0, 500, c.kind);  // a tick end moves nothing
        EXPECT_EQ(geo(c.control), after) << c.control;
    }
    // Unknown kinds and other events change nothing.
    const QRect page = geo("遮罩_播放页面");
    onTweenStep(1, 3, 0, 77, 500, 9);
    onTweenStep(1, 2, 0, 77, 500, TweenPlayPageTop);
    EXPECT_EQ(geo("遮罩_播放页面"), page);
}

TEST_F(MainWindowTest, HiddenOverlaysKeepTheirPlaces) {
    const QRect spinner = geo("加载圈背景"), list = geo("遮罩_播放列表"), page = geo("遮罩_播放页面");
    resizeTo(1400, 900);
    EXPECT_EQ(geo("加载圈背景"), spinner);
    EXPECT_EQ(geo("遮罩_播放列表"), list);
    EXPECT_EQ(geo("遮罩_播放页面"), page);
}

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
    EXPECT_EQ(viewport, QRect(60, artist.top() + artist.height() + 2, 1280 - 120, 720 - 185));
    auto* lyrics = ctl<kit::LyricList>("列表_歌词");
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
    EXPECT_EQ(geo("图片_歌曲封面").width(), static_cast<int>(1280 / 3.5));
    EXPECT_EQ(lyrics->textElementAlign(), 0);
    EXPECT_EQ(lyrics->secondDisplayFlag(), 0);
    EXPECT_EQ(lyrics->x(), 0);
}

// The local page's buttons and its title column follow the window's width;
// rows already in the list and rows added later alike.
TEST_F(MainWindowTest, LocalListButtonsAndColumnsFollowTheWidth) {
    struct Case {
        int width, height;
        QRect refresh, playAll, appendAll;
        std::vector<int> columns;
    };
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
