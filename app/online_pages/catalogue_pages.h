#pragma once
// The online catalogue pages of the main window: the charts and the user's
// lists in the side bar, the playlist page, the cloud search and its result
// list, the hot comments and the share link. Every load runs on its worker
// (online/catalogue_workers.h); the handlers here only start loads and show
// their results, on the window thread. A result that arrives after the
// window has gone is dropped.

#include <string>
#include <string_view>
#include <vector>

class MainWindow;

// Adds the side-bar items and the comment and share buttons, binds the
// handlers and registers the playlist view with play dispatch.
void connectCataloguePages(MainWindow* window);

// The loading mask over the main tab.
void showLoadingSpinner();
void hideLoadingSpinner();

// Side bar and the playlist page.
void onMyPlaylistsClick(int index);
// The playlist view for a playlist id or "dailyList" (play dispatch's starter).
void playlistViewThread(const std::string& idOrDaily);
// Fills the playlist page with a loaded page and hides the mask.
struct PlaylistPage;
void showPlaylistView(const PlaylistPage& page);
// The side bar's account items: the user's playlists on the result page
// (the heading names the user), and the liked-songs list played.
void userPlaylistsThread(const std::string& nickname);
void likedSongsThread();
void playLikedSongs(const std::string& playlistId);

// Cloud search and the result list.
void onCloudSearchClick();
// The search for a keyword typed in the search box, of the kind the type
// button shows: the result page made ready, then the search's worker.
void runCloudSearch(const std::string& keyword);
void cloudSearchThread(const std::string& keyword, int type);
void onSearchResultActivated(int row);
// Fills the result list with the user's playlists (the side bar's item 3).
struct PlaylistRow;
void showUserPlaylists(const std::vector<PlaylistRow>& rows);

// Hot comments and the share link.
void onHotCommentsClick();
// The comments of the song now playing: the mask, then the comments' worker,
// whose rows fill the comment page.
void loadHotComments();
struct HotComments;
void fillHotComments(const HotComments& result);
void onCommentClick(int row);
void onShareClick();
// Puts the found link on the clipboard and says so.
struct ShareLink;
void copyShareLink(const ShareLink& share);
void setClipboardText(std::string_view text);
