// The side bar highlights one item, the one of the page shown, whichever way
// the page was reached.

#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "kit/icon_list.h"
#include "kit/tab.h"
#include "tests/app/main_window_fixture.h"

namespace {

// Each case puts the tab on pageBefore and sets the two lists' selections by hand, as if that page
// had been reached earlier. It then navigates and checks both selections, where -1 means no item
// is highlighted. For example, in "a chart's playlist keeps the chart" the tab is on page 0 with
// lists row 1, and going to page 3 must leave lists on 1 and pages on -1.
TEST_F(MainWindowTest, TheSideBarHighlightsThePageShown) {
    auto* pages = ctl<kit::IconList>("图列_主切换");
    auto* lists = ctl<kit::IconList>("图列_我的歌单");
    auto* tab = ctl<kit::Tab>("选择夹_主切换");
    struct Case {
        const char* what;
        int pageBefore;
        int pagesBefore, listsBefore;
        std::function<void()> go;
        int pagesAfter, listsAfter;
    };
    const Case cases[] = {
        {"settings after 发现音乐", 0, 0, -1, openSettingsPage, -1, -1},
        {"settings after a chart", 3, -1, 0, openSettingsPage, -1, -1},
        {"comments after 发现音乐", 0, 0, -1, [&] { tab->setPage(5); }, -1, -1},
        {"comments after a chart", 3, -1, 0, [&] { tab->setPage(5); }, -1, -1},
        {"search page after 发现音乐", 0, 0, -1, [&] { tab->setPage(2); }, -1, -1},
        {"local songs by the home button", 0, 0, -1, showLocalPage, 1, -1},
        {"home by its item after a chart", 3, -1, 0, [] { onMainTabIconClick(0); }, 0, -1},
        {"a chart's playlist keeps the chart", 0, -1, 1, [&] { tab->setPage(3); }, -1, 1},
    };
    for (const Case& c : cases) {
        tab->setPage(c.pageBefore);
        pages->setSelection(c.pagesBefore);
        lists->setSelection(c.listsBefore);
        c.go();
        EXPECT_EQ(pages->selection(), c.pagesAfter) << c.what;
        EXPECT_EQ(lists->selection(), c.listsAfter) << c.what;
        // The sum of the two "selected" flags may be at most 1, so after any navigation only one
        // list can hold a highlight.
        EXPECT_LE((pages->selection() >= 0) + (lists->selection() >= 0), 1) << c.what;
    }
}

}  // namespace
