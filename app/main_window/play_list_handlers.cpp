// The play-list panel: its slide, its buttons and its rows' events.

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "kit/geometry.h"
#include "kit/panel.h"
#include "kit/super_list.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"

namespace {
// The slide out waits with window events running; a click meanwhile is ignored.
bool slidingOut = false;
}  // namespace

void togglePlayListPanel() {
    if (slidingOut) return;
    auto* panel = mainWindow->control<kit::Panel>(mw::遮罩_播放列表);
    const int W = mainWindow->width();
    const int H = mainWindow->height();
    const int w = panel->width();
    if (panel->isVisible()) {
        // The flag stays set while the waiting tween runs, and the panel hides only after it has
        // slid to the right edge; with W 1000 and w 300, the left moves from 699 to 1000.
        slidingOut = true;
        startTween(TweenPlayListLeft, W - w - 1, W, 10, 75, true);
        slidingOut = false;
        panel->hide();
        return;
    }
    panel->show();
    panel->raise();
    // The bottom bar goes back above the panel so that the panel never covers it.
    mainWindow->control<QWidget>(mw::遮罩_底栏)->raise();
    startTween(TweenPlayListLeft, W, W - w - 1, 10, 75, false);
    // Height and top are set while the slide-in runs: with H 700 the panel is 520 high and its top
    // is 350 - 260 - 20 = 70, centred 20 pixels above the middle.
    kit::setHeight(panel, H - 180);
    kit::setTop(panel, kit::truncToInt(H / 2.0 - panel->height() / 2.0 - 20));
    kit::setLeft(panel, W - w - 1);
}

void hidePlayListPanel() { mainWindow->control<kit::Panel>(mw::遮罩_播放列表)->hide(); }

namespace {

std::string cell(const kit::ListRow& row, size_t element) {
    // A missing column reads as empty text.
    return element < row.elements.size() ? row.elements[element].text : std::string();
}

// Every row of a catalogue list: name in column 1, artist in column 2, the
// record in the row's hidden record.
std::vector<PlayListSourceRow> trackRows(const char* listName) {
    auto* list = mainWindow->control<kit::SuperList>(listName);
    std::vector<PlayListSourceRow> rows;
    for (int i = 0; i < list->rowCount(); ++i) {
        const kit::ListRow& r = list->row(i);
        rows.push_back({cell(r, 1), cell(r, 2), r.record});
    }
    return rows;
}

}  // namespace

void onPlaylistTrackActivated(int row) {
    // The activation is ignored while a play request is still waiting.
    if (playRequestWaiting()) return;
    auto* list = mainWindow->control<kit::SuperList>(mw::歌单列表);
    if (row < 0 || row >= list->rowCount()) return;
    const kit::ListRow& r = list->row(row);
    playAfterSelection(cell(r, 1), cell(r, 2), r.record);
}

void onPlaylistAppendAllClicked() {
    if (playRequestWaiting()) return;
    // false appends the page's tracks and true replaces the list; the first row plays only when
    // the add reports success.
    if (addRowsToPlayList(trackRows(mw::歌单列表), false)) playRow(0);
}

void onPlaylistPlayAllClicked() {
    if (playRequestWaiting()) return;
    if (addRowsToPlayList(trackRows(mw::歌单列表), true)) playRow(0);
}
