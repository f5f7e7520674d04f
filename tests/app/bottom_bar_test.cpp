// The bottom bar's song lines and the loading indicator never draw over each
// other, and a long title ends in a whole ellipsis where the bar shows it.

#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/media_loading.h"
#include "kit/label.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/ink_runs.h"

namespace {

TEST_F(MainWindowTest, TheLoadingIndicatorTakesTheArtistsLineAndGivesItBack) {
    const char* const texts[] = {"标签_音乐名称", "标签_音乐作者"};
    const char* const indicator[] = {"标签_媒体资源加载", "加载圈_媒体资源"};
    for (const char* status : {"载入音频歌词", "载入播放列表", "媒体加载中..."}) {
        showMediaLoading(mainWindow, true, status);
        EXPECT_EQ(ctl<kit::Label>("标签_媒体资源加载")->text(), status);
        for (const char* shown : indicator) {
            ASSERT_TRUE(ctl(shown)->isVisibleTo(mainWindow)) << shown;
            for (const char* text : texts) {
                if (!ctl(text)->isVisibleTo(mainWindow)) continue;
                EXPECT_FALSE(ctl(shown)->geometry().intersects(ctl(text)->geometry())) << shown << " over " << text;
            }
        }
        EXPECT_FALSE(ctl("加载圈_媒体资源")->geometry().intersects(ctl("标签_媒体资源加载")->geometry()));
    }
    showMediaLoading(mainWindow, false, "");
    EXPECT_TRUE(ctl("标签_音乐作者")->isVisibleTo(mainWindow));
    EXPECT_FALSE(ctl("标签_媒体资源加载")->isVisibleTo(mainWindow));
}

// The title's label reaches 10 px under the bar's left side's edge: a title
// too long for it ends with a whole "…" inside the part shown, not cut there
// through its ellipsis. The window is as wide as would end the ellipsis at
// the label's own end.
TEST_F(MainWindowTest, ALongTitleEndsInAWholeEllipsisWhereTheBarShowsIt) {
    auto* title = ctl<kit::Label>("标签_音乐名称");
    QWidget* left = ctl("选择夹_底栏左侧");
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "田中国";
    title->setText(wide);
    const QFontMetrics metrics(title->font());
    const auto slackAt = [&](int width) {
        return width - metrics.horizontalAdvance(metrics.elidedText(title->qtext(), Qt::ElideRight, width));
    };
    int grow = 0;
    while (grow < 40 && slackAt(title->width() + grow) > 2) ++grow;
    resizeTo(972 + 2 * grow, 580);
    ASSERT_LE(slackAt(title->width()), 3);
    ASSERT_GT(title->x() + title->width(), left->width()) << "the label reaches past the part shown";

    const QImage drawn = mainWindow->grab().toImage();
    const QPoint origin = title->mapTo(mainWindow, QPoint(0, 0));
    const int edge = left->mapTo(mainWindow, QPoint(left->width(), 0)).x();
    const std::vector<ink::Run> runs = ink::runs(drawn, QRect(origin.x(), origin.y(), edge - origin.x(), title->height()),
                                                 [](QRgb p) { return qGray(p) >= 120; });
    ASSERT_GE(runs.size(), 4u);
    EXPECT_LT(runs.back().last, edge - 1) << "no ink at the last column shown";
    EXPECT_TRUE(ink::endsInEllipsis(runs));
}

}  // namespace
