#pragma once
// Cloud search for songs or playlists, and the search type of the rows in
// the result list, which the list's double-click reads.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "online/catalogue.h"

inline constexpr int kSearchSongs = 1;
inline constexpr int kSearchPlaylists = 1000;
// The search box's placeholder; a box showing it has nothing to search.
inline constexpr std::string_view kSearchPlaceholder = "搜索音乐";

// The kind of rows in the result list: 1 songs, 1000 playlists, 0 before the
// first search. Window thread.
extern int searchType;

// The search type the type button's caption selects: "音乐" songs, else playlists.
int searchTypeOfCaption(std::string_view caption);
// Whether a search box text starts a search.
bool isSearchText(std::string_view text);
// "\"" + keyword + "\"" and "的搜索结果" or "的歌单搜索结果".
std::string searchHeading(std::string_view keyword, int type);

// The result list's columns 0..3 for a search type.
struct ResultColumn {
    std::string_view title;
    int width;
};
struct ResultColumns {
    ResultColumn columns[4];
};
const ResultColumns& resultColumnsFor(int type);
inline constexpr std::string_view kResultColumnFont = "微软雅黑";

struct SearchResults {
    int type = kSearchSongs;
    std::vector<SongRow> songs;          // type 1
    std::vector<PlaylistRow> playlists;  // type 1000
};

// The keyword sent as UTF-8, percent-encoded, the blank as "+"; no cookie.
// A failed request or an error reply gives no rows.
SearchResults cloudSearch(const std::string& keyword, int type, const std::string& apiBase,
                          const std::atomic<bool>* stop = nullptr);
