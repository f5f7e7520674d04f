/*
 * Binds the song-information loader to the main window. songInfoSources reads the window's globals
 * into a SongInfoSources. mainWindowSongInfoView turns each change the loader reports into a call
 * on the now-playing model, the lyric display or the play page's panels. runSongInfoLoader reads
 * the sources on the window thread, adds the worker's stop flag and runs the loader with the view
 * built for the same key.
 */
#include "app/main_window/main_window_controls.h"
#include "app/main_window/song_info_binding.h"

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/media_loading.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "online/service_addresses.h"
#include "platform/desktop_wallpaper.h"
#include "playback/music_folders.h"
#include "playback/lyric_display.h"
#include "playback/now_playing.h"

SongInfoSources songInfoSources() {
    SongInfoSources s;
    s.musicFolder = songCacheFolder(firstMusicDirectory);
    // An empty apiBaseUrl falls back to apiServerBaseAddress(); a set one is used as it is.
    s.apiBase = apiBaseUrl.empty() ? apiServerBaseAddress() : apiBaseUrl;
    s.songInfoBase = songInfoServiceBaseAddress();
    s.wallpaper = [] { return toBytes(desktopWallpaper()); };
    return s;
}

SongInfoView mainWindowSongInfoView(const std::string& key) {
    SongInfoView v;
    v.setCover = [](const Bytes& picture) { nowPlaying().setCover(picture); };
    v.setStatus = [](const std::string& status) { nowPlaying().setLoading(status); };
    v.showLyrics = [key](const Bytes& lyrics, const Bytes& translation) { showSongLyrics(key, lyrics, translation); };
    v.setBackdrop = [](const Bytes& picture) {
        // The change can arrive after the window has gone; then the backdrop is dropped.
        if (!mainWindow) return;
        mainWindow->control<kit::Panel>(mw::遮罩_播放页面)->setBackgroundPicture(picture);
        // The blur layer over the backdrop blurs a picture of its own: the
        // song's cover or the wallpaper when there is one, otherwise the
        // window's own artwork, never the song before's cover.
        auto* blur = mainWindow->control<kit::Panel>(mw::播放页面_模糊遮罩);
        if (picture.empty())
            blur->setBackgroundImage(playPageArt());
        else
            blur->setBackgroundPicture(picture);
        mainWindow->update();
    };
    return v;
}

void runSongInfoLoader(const WorkerContext& context, const std::string& key) {
    SongInfoSources sources;
    // When runOnWindow reports failure, the loader is never started with half-read sources.
    if (!context.runOnWindow([&] { sources = songInfoSources(); })) return;
    sources.stop = &context.stopFlag();
    loadSongInfo(key, sources, mainWindowSongInfoView(key), &context);
}
