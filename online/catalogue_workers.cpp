/*
 * Runs each catalogue load on a per-kind WorkerSlot and hands its result back to the window
 * thread. startLoad reads the slot's next generation before starting, runs the load with the
 * worker's stop flag, and posts the show callback through postIfCurrent, which drops it unless the
 * slot is still at that generation when it runs. Starting a new load on a slot or stopping it thus
 * discards anything an older worker still posts. The comments worker posts more than once, first
 * the list and then each avatar, under the same generation check.
 */
#include "online/catalogue_workers.h"

#include <chrono>
#include <memory>

#include "foundation/workers.h"
#include "online/picture_decode.h"

namespace {

// Owned by the window thread, like the starts that use them.
WorkerSlot playlistViewWorker;
WorkerSlot resultListWorker;
WorkerSlot likedSongsWorker;
WorkerSlot commentsThread;
WorkerSlot shareThread;
WorkerSlot loginStatusWorker;

// Runs an effect of the worker started as generation `generation` of the
// slot, unless the worker was stopped or another start came after it.
void postIfCurrent(const WorkerContext& ctx, WorkerSlot& slot, std::uint64_t generation,
                   std::function<void()> effect) {
    // The slot is captured by reference; it is a namespace-scope object, so it is still there when
    // the posted effect runs.
    ctx.post([&slot, generation, effect = std::move(effect)] {
        // Compared on the window thread at run time, not when posted, so a start made between the
        // post and the run still wins.
        if (slot.generation() == generation) effect();
    });
}

// Starts load on the slot's next worker and shows its result.
template <class Result>
WorkerHandle startLoad(WorkerSlot& slot, std::function<Result(const WorkerContext&)> load,
               std::function<void(const Result&)> show) {
    // The generation this start is expected to give the slot, read before start so the worker can
    // compare against it.
    const std::uint64_t generation = slot.generation() + 1;
    return slot.start([&slot, generation, load = std::move(load), show = std::move(show)](const WorkerContext& ctx) {
        // Held in a shared pointer so the posted lambda can be copied into a std::function without
        // copying the result.
        auto result = std::make_shared<const Result>(load(ctx));
        // A stopped worker and a start without a callback post nothing.
        if (ctx.stopRequested() || !show) return;
        postIfCurrent(ctx, slot, generation, [show, result] { show(*result); });
    });
}

CatalogueSources withStop(CatalogueSources sources, const WorkerContext& ctx) {
    // Points the blocking requests at this worker's stop flag, so stopping the worker can cut them
    // short.
    sources.stop = &ctx.stopFlag();
    return sources;
}

}  // namespace

WorkerHandle startPlaylistView(const std::string& idOrDaily, const CatalogueSources& sources,
                       std::function<void(const PlaylistPage&)> show) {
    return startLoad<PlaylistPage>(
        playlistViewWorker,
        [idOrDaily, sources](const WorkerContext& ctx) { return loadPlaylistPage(idOrDaily, withStop(sources, ctx)); },
        std::move(show));
}

WorkerHandle startCloudSearch(const std::string& keyword, int type, const std::string& apiBase,
                      std::function<void(const SearchResults&)> show) {
    // Set on the window thread when the load starts, before its result arrives.
    searchType = type;
    return startLoad<SearchResults>(
        resultListWorker,
        [keyword, type, apiBase](const WorkerContext& ctx) {
            return cloudSearch(keyword, type, apiBase, &ctx.stopFlag());
        },
        std::move(show));
}

WorkerHandle startUserPlaylists(const std::string& userId, const CatalogueSources& sources,
                        std::function<void(const std::vector<PlaylistRow>&)> show) {
    searchType = kSearchPlaylists;
    return startLoad<std::vector<PlaylistRow>>(
        resultListWorker,
        [userId, sources](const WorkerContext& ctx) { return loadUserPlaylists(userId, withStop(sources, ctx)); },
        std::move(show));
}

WorkerHandle startLikedSongs(const std::string& userId, const CatalogueSources& sources,
                     std::function<void(const std::string& playlistId)> play) {
    return startLoad<std::string>(
        likedSongsWorker,
        [userId, sources](const WorkerContext& ctx) { return likedSongsPlaylistId(userId, withStop(sources, ctx)); },
        std::move(play));
}

WorkerHandle startHotComments(const std::string& title, const std::string& apiBase,
                      std::function<void(const HotComments&)> show,
                      std::function<void(int row, const QImage& picture)> showAvatar) {
    const std::uint64_t generation = commentsThread.generation() + 1;
    return commentsThread.start([title, apiBase, generation, show = std::move(show),
                          showAvatar = std::move(showAvatar)](const WorkerContext& ctx) {
        const std::atomic<bool>* stop = &ctx.stopFlag();
        std::string name;
        const std::string id = findSongForTitle(title, apiBase, stop, name);
        // The spinner shows a moment before the list changes.
        if (!ctx.sleepFor(std::chrono::milliseconds(300))) return;
        auto comments = std::make_shared<HotComments>(fetchHotComments(id, apiBase, stop));
        // The name comes from the title search, not from the comment reply.
        comments->songName = name;
        if (ctx.stopRequested()) return;
        if (show) postIfCurrent(ctx, commentsThread, generation, [show, comments] { show(*comments); });
        if (!showAvatar) return;
        for (std::size_t row = 0; row < comments->comments.size() && !ctx.stopRequested(); ++row) {
            const Bytes bytes = fetchAvatar(comments->comments[row].avatarUrl, stop);
            if (ctx.stopRequested()) break;
            QImage image = decodePicture(bytes, QSize(kAvatarSize, kAvatarSize));
            // A picture that does not decode leaves that row without an avatar; the loop goes on
            // with the next row.
            if (image.isNull()) continue;
            auto picture = std::make_shared<const QImage>(
                image.scaled(kAvatarSize, kAvatarSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            postIfCurrent(ctx, commentsThread, generation,
                          [showAvatar, row, picture] { showAvatar(static_cast<int>(row), *picture); });
        }
    });
}

WorkerHandle startShareLink(const std::string& title, const std::string& apiBase,
                    std::function<void(const ShareLink&)> done) {
    return startLoad<ShareLink>(
        shareThread,
        [title, apiBase](const WorkerContext& ctx) { return findShareLink(title, apiBase, &ctx.stopFlag()); },
        std::move(done));
}

WorkerHandle startLoginStatusCheck(const std::string& apiBase, std::function<void(const LoginStatus&)> done) {
    return startLoad<LoginStatus>(
        loginStatusWorker,
        [apiBase](const WorkerContext& ctx) { return checkLoginStatus(apiBase, &ctx.stopFlag()); }, std::move(done));
}

void stopCatalogueWorkers() {
    for (WorkerSlot* slot : {&playlistViewWorker, &resultListWorker, &likedSongsWorker, &commentsThread, &shareThread,
                             &loginStatusWorker})
        slot->stop();
}
