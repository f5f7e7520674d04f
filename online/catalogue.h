#pragma once
// The catalogue views of the online service: the charts, a playlist or the
// daily recommendations, and the user's own playlists. Each load blocks for
// its requests, touches no control and gives the whole result or, for a
// reply that is not what it reads, an empty one; the workers that run them
// for the pages are in catalogue_workers.h.
//
// Rows carry the cells the lists show and the id their record is made of;
// only rows whose id is a decimal id are kept, so no other id reaches an
// address or a cache path.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "foundation/text.h"

// The three charts of the "my playlists" list, by item index 0..2.
struct Chart {
    std::string_view title;
    std::string_view playlistId;
};
inline constexpr Chart kCharts[] = {
    {"热歌榜", "3778678"},
    {"新歌榜", "3779629"},
    {"飙升榜", "19723756"},
};

// The text a "dailyPlaylist" record opens the playlist view with.
inline constexpr std::string_view kDailyListText = "dailyList";
inline constexpr std::string_view kDailyTitle = "每日推荐";
inline constexpr std::string_view kDailyDescription = "来自网易云音乐，根据您的口味每日生成私人播放列表";
// The playlist page while it loads.
inline constexpr std::string_view kPlaylistLoadingTitle = "信息加载中";
inline constexpr std::string_view kPlaylistLoadingDescription = "请稍后...";
// The message of the two account items while logged out.
inline constexpr std::string_view kLoginFirstMessage = "请先登录云音乐账户";

// Where the views read from: the API server, and the folder of the playlist
// cover cache (the first music folder). The login cookie is read where a request sends it.
struct CatalogueSources {
    std::string apiBase;
    std::string musicFolder;
    const std::atomic<bool>* stop = nullptr;
};

// A song row: "#" (from 1), 标题, 歌手 (the first artist), 专辑; the song's id.
struct SongRow {
    std::string number, name, artist, album, id;
};

// A playlist row: "#" (from 1), 歌单名称, 创建者, 描述; the playlist's id.
struct PlaylistRow {
    std::string number, name, creator, description, id;
};

struct PlaylistPage {
    bool daily = false;
    std::string title;
    std::string description;
    Bytes cover;  // empty for the daily list, which shows the item's own icon
    // The cover decoded for the page's picture box (null when it is not a
    // picture), so that the window thread decodes nothing.
    QImage coverImage;
    std::vector<SongRow> rows;
};

// A playlist by its id, or the daily recommendations for kDailyListText.
// An id that is not decimal is not asked for: the page of a failed request.
PlaylistPage loadPlaylistPage(const std::string& idOrDaily, const CatalogueSources& sources);

// The creator's nickname, the creation time and the description, as the
// playlist page's description line shows them.
std::string playlistDescription(std::string_view nickname, std::string_view createTime,
                                std::string_view description);

// The user's created and collected playlists; empty for a user id that is
// not decimal.
std::vector<PlaylistRow> loadUserPlaylists(const std::string& userId, const CatalogueSources& sources);
// The heading of the result page over them, from the login label's text.
std::string userPlaylistsHeading(std::string_view loginLabel);
// The id of the user's liked-songs list (the first of the user's playlists);
// "" when there is none.
std::string likedSongsPlaylistId(const std::string& userId, const CatalogueSources& sources);
