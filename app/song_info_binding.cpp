/*
 * Runs the song-information loader for the main window: its sources are read from the window's
 * globals, and each change it reports lands on named main-window controls. runSongInfoLoader reads
 * the sources on the window thread first, then adds the worker's stop flag and hands both, with
 * the view, to loadSongInfo.
 */
#include "app/song_info_binding.h"

#include "app/globals.h"
#include "app/main_window.h"
#include "app/media_loading.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "online/service_addresses.h"
#include "platform/desktop_wallpaper.h"
#include "playback/lyric_display.h"

SongInfoSources songInfoSources() {
    SongInfoSources s;
    s.musicFolder = firstMusicDirectory;
    // An empty apiBaseUrl falls back to the server's default address.
    s.apiBase = apiBaseUrl.empty() ? apiServerBaseAddress() : apiBaseUrl;
    s.songInfoBase = songInfoServiceBaseAddress();
    // The wallpaper is read only when the loader calls this, not when the sources are built.
    s.wallpaper = [] { return toBytes(desktopWallpaper()); };
    return s;
}

SongInfoView mainWindowSongInfoView() {
    SongInfoView v;
    v.setCover = [](const Bytes& picture) {
        // With no main window, the picture is dropped.
        if (!mainWindow) return;
        auto* button = mainWindow->control<kit::Button>("按钮_歌曲图像");
        button->setPicture(picture);
        mainWindow->control<kit::PictureBox>("图片_歌曲封面")->setPicture(picture);
    };
    // An empty status hides the loading spinner; any text shows it with that text.
    v.setStatus = [](const std::string& status) { showMediaLoading(mainWindow, !status.empty(), status); };
    v.showLyrics = [](const Bytes& lyrics, const Bytes& translation) {
        showLyrics(lyrics, translation, LyricEncoding::Utf16Le);
    };
    v.setBackdrop = [](const Bytes& picture) {
        if (!mainWindow) return;
        mainWindow->control<kit::Panel>("遮罩_播放页面")->setBackgroundPicture(picture);
        // The blur layer over the backdrop blurs a picture of its own: the
        // song's, when there is one; otherwise it keeps the window's artwork.
        if (!picture.empty()) mainWindow->control<kit::Panel>("播放页面_模糊遮罩")->setBackgroundPicture(picture);
        mainWindow->update();
    };
    return v;
}

void runSongInfoLoader(const WorkerContext& context, const std::string& key) {
    SongInfoSources sources;
    // If the window thread does not run this, the loader never starts.
    if (!context.runOnWindow([&] { sources = songInfoSources(); })) return;
    sources.stop = &context.stopFlag();
    loadSongInfo(key, sources, mainWindowSongInfoView(), &context);
}
