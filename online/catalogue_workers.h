#pragma once
// The workers the online pages start: one per kind, so that starting one
// stops the one before it and only the latest start's result reaches the
// page (a later click wins; rows of two loads never mix). Each worker does
// its requests off the window thread and hands its whole result to the
// page's callback on the window thread; a stopped or superseded worker's
// result is dropped.
//
// Call these on the window thread. The callbacks run there. Each start
// gives the handle of the worker it started.

#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include "foundation/text.h"
#include "foundation/workers.h"
#include "online/catalogue.h"
#include "online/comments.h"
#include "online/login.h"
#include "online/search.h"

// The playlist page: a playlist's id, or kDailyListText for the daily list.
WorkerHandle startPlaylistView(const std::string& idOrDaily, const CatalogueSources& sources,
                       std::function<void(const PlaylistPage&)> show);

// The result list is filled by a search or by the user's playlists; the two
// share one worker, and searchType is set to the kind of the started load.
WorkerHandle startCloudSearch(const std::string& keyword, int type, const std::string& apiBase,
                      std::function<void(const SearchResults&)> show);
WorkerHandle startUserPlaylists(const std::string& userId, const CatalogueSources& sources,
                        std::function<void(const std::vector<PlaylistRow>&)> show);

// Finds the user's liked-songs list and hands its id ("" when none) to play.
WorkerHandle startLikedSongs(const std::string& userId, const CatalogueSources& sources,
                     std::function<void(const std::string& playlistId)> play);

// Hot comments of the song found for the title: first the comments, then,
// one by one, each comment's avatar (row index, the picture decoded and
// scaled to kAvatarSize on the worker) where one could be had.
inline constexpr int kAvatarSize = 36;
WorkerHandle startHotComments(const std::string& title, const std::string& apiBase,
                      std::function<void(const HotComments&)> show,
                      std::function<void(int row, const QImage& picture)> showAvatar);

// The share link of the song found for the title.
WorkerHandle startShareLink(const std::string& title, const std::string& apiBase,
                    std::function<void(const ShareLink&)> done);

// The login-status check run at start-up.
WorkerHandle startLoginStatusCheck(const std::string& apiBase, std::function<void(const LoginStatus&)> done);

// Stops every worker of these kinds (their results are dropped).
void stopCatalogueWorkers();
