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
void showPlaylistPage(const PlaylistPage& page);

// Cloud search and the result list.
void onCloudSearchClick();
void onSearchResultActivated(int row);
// Fills the result list with the user's playlists (the side bar's item 3).
struct PlaylistRow;
void showUserPlaylistRows(const std::vector<PlaylistRow>& rows);

// Hot comments and the share link.
void onHotCommentsClick();
void onCommentClick(int row);
void onShareClick();
void setClipboardText(std::string_view text);
