// The result page: cloud search for songs or playlists and the user's
// playlists, and the double-click on a result.

#include <QPointer>

#include "app/common/globals.h"
#include "app/common/list_fill.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/catalogue_pages.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "online/catalogue_workers.h"
#include "online/search.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"

namespace {

kit::SuperList* resultList() { return mainWindow->control<kit::SuperList>(mw::搜索结果); }

// Every header gets its title and width from resultColumnsFor(type), and the header set is
// replaced whole.
void retitleResultColumns(int type) {
    std::vector<kit::ListElement> columns;
    for (const ResultColumn& c : resultColumnsFor(type).columns) columns.push_back({std::string(c.title), c.width, 0});
    resultList()->setColumns(std::move(columns));
}

// Numbered rows of four cells and a record, put in slice by slice; the
// spinner goes when the last one is in.
template <class Row, class Cells>
void fillResultRows(const std::vector<Row>& rows, Cells cells) {
    auto* list = resultList();
    // The rows are copied into shared storage, so slices built after the caller's vector is gone
    // still read them.
    auto kept = std::make_shared<const std::vector<Row>>(rows);
    QPointer<kit::SuperList> target(list);
    fillListInSlices(
        list, static_cast<int>(kept->size()),
        [kept, target, cells](int i) {
            const auto& columns = target->columns();
            kit::ListRow row;
            row.height = 45;
            auto [texts, record] = cells((*kept)[static_cast<size_t>(i)]);
            for (size_t c = 0; c < texts.size(); ++c)
                row.elements.push_back({std::move(texts[c]), c < columns.size() ? columns[c].width : 100, 0});
            // The record rides on the row, and a double-click later reads it back as the thing to
            // play.
            row.record = std::move(record);
            row.fontColor = 0xFFFFFFFF;
            return row;
        },
        hideLoadingSpinner);
}

using Cells = std::pair<std::vector<std::string>, std::string>;

Cells playlistCells(const PlaylistRow& p) {
    // A playlist record carries only the type and the id, with the second field left empty.
    return {{p.number, p.name, p.creator, p.description}, makeSongRecord("playlist", "", p.id)};
}

Cells songCells(const SongRow& s) {
    // A song record also keeps the name and artist beside the id.
    return {{s.number, s.name, s.artist, s.album}, makeSongRecord("netease", "", s.id, s.name, s.artist)};
}

void showSearchResults(const SearchResults& results) {
    retitleResultColumns(results.type);
    // Any type other than kSearchSongs is shown as playlists.
    if (results.type == kSearchSongs)
        fillResultRows(results.songs, songCells);
    else
        fillResultRows(results.playlists, playlistCells);
}

}  // namespace

void showUserPlaylists(const std::vector<PlaylistRow>& rows) {
    // The user's own playlists reuse the playlist columns and rows of a search.
    retitleResultColumns(kSearchPlaylists);
    fillResultRows(rows, playlistCells);
}

void onCloudSearchClick() {
    if (!mainWindow) return;
    const std::string keyword = mainWindow->control<kit::EditBox>(mw::编辑框_云搜索)->text();
    // A keyword that isSearchText rejects leaves the page exactly as it was.
    if (!isSearchText(keyword)) return;
    runCloudSearch(keyword);
}

void runCloudSearch(const std::string& keyword) {
    if (!mainWindow) return;
    // The search type is read from the switch button's caption.
    const int type = searchTypeOfCaption(mainWindow->control<kit::Button>(mw::按钮_云搜索切换内容)->caption());
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(2);
    // The results are no list of the side bar's (the page may already show one).
    mainWindow->control<kit::IconList>(mw::图列_我的歌单)->setSelection(-1);
    mainWindow->control<kit::Label>(mw::标签_主页9)->setText(searchHeading(keyword, type));
    showLoadingSpinner();
    // Old rows go before the search starts, so late results never mix with them. The spinner shown
    // just above is hidden by fillResultRows after the last slice.
    clearListRows(resultList());
    cloudSearchThread(keyword, type);
}

void cloudSearchThread(const std::string& keyword, int type) {
    QPointer<MainWindow> window = mainWindow;
    startCloudSearch(keyword, type, apiBaseUrl, [window](const SearchResults& results) {
        // Results that arrive after the main window was replaced or deleted are dropped.
        if (window && window == mainWindow) showSearchResults(results);
    });
}

void onSearchResultActivated(int row) {
    // A song waiting for its stream address lets window events run; a second
    // activation meanwhile is dropped.
    if (!mainWindow || playRequestWaiting()) return;
    auto* list = resultList();
    // An index outside the list, such as -1 for no row, is ignored.
    if (row < 0 || row >= list->rowCount()) return;
    const kit::ListRow& r = list->row(row);
    auto cell = [&r](size_t element) { return element < r.elements.size() ? r.elements[element].text : std::string(); };
    // The record is copied before playback starts, since playback may change the list.
    const std::string record = r.record;
    // This tests the global searchType, not the type of the rows shown. Anything but songs plays
    // its record directly.
    if (searchType != kSearchSongs) {
        playSongRecord(record);
        return;
    }
    // Columns 1 and 2 hold the name and the artist. A row with fewer cells passes empty strings
    // instead.
    playAfterSelection(cell(1), cell(2), record);
}
