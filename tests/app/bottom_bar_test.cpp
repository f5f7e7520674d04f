// The bottom bar's song lines and the loading indicator never draw over each other.

#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/media_loading.h"
#include "kit/label.h"
#include "tests/app/main_window_fixture.h"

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

}  // namespace
