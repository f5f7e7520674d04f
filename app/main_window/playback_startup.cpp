// Playback's steps of the start-up sequence and the binding of its controls.

#include <cstdlib>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "app/main_window/playback_views.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/slider.h"
#include "kit/super_list.h"
#include "kit/timer.h"
#include "playback/music_folders.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/transport.h"

void connectPlaybackHandlers(MainWindow* w) {
    buildPlaybackControls(w);
    registerPlaybackViews(w);
    auto button = [w](const char* name, std::function<void()> fn) { w->control<kit::Button>(name)->onClick = std::move(fn); };

    w->control<kit::Timer>(mw::音频引擎时钟)->onTick = [w] { onEngineClockTick(w); };
    wakeClocksOnMotion(w);
    button(mw::音乐控件_暂停, togglePlayPause);
    button(mw::音乐控件_上一首, playPrevious);
    button(mw::音乐控件_下一首, playNext);
    // The toggle flips its own state on the click; the model sets it back to the truth.
    button(mw::音乐控件_单曲循环, toggleRepeatOne);
    button(mw::音乐控件_声音调节, toggleVolumePopup);
    // The device button opens the same panel: it shows the output device.
    button(mw::按钮_播放设备, toggleVolumePopup);
    button(mw::音乐控件_播放列表, togglePlayListPanel);
    button(mw::控制钮_关闭播放列表, hidePlayListPanel);
    button(mw::控制钮_关闭播放列表1, clearPlayList);
    button(mw::按钮_主页_打开, openAudioFile);
    button(mw::按钮_退出提示1, onLocalPlayAllClicked);
    button(mw::按钮_退出提示2, onLocalAppendAllClicked);
    button(mw::按钮_本地_刷新, rescanMusicDirectories);
    button(mw::按钮_退出提示4, openMusicFolderPanel);
    button(mw::按钮_退出提示3, onPlaylistPlayAllClicked);
    button(mw::按钮_退出提示5, onPlaylistAppendAllClicked);
    button(mw::控制钮_关闭退出提示1, closeMusicFolderPanel);
    button(mw::按钮_选择目录, applyMusicDirectories);
    button(mw::按钮_选择目录1, addMusicDirectoryByPicker);

    auto* progress = w->control<kit::Slider>(mw::进度条_音频进度);
    progress->onValueChanged = onProgressSliderChanged;
    progress->onPressed = [progress](int x) { onProgressSliderDrag(x, progress->width(), progress->maximum()); };
    progress->onReleased = onProgressSliderReleased;
    auto* volume = w->control<kit::Slider>(mw::滑块条EX2);
    volume->onValueChanged = onVolumeSliderChanged;
    volume->onReleased = onVolumeSliderReleased;

    auto* playList = w->control<kit::SuperList>(mw::播放列表);
    playList->onActivate = playRowItem;
    playList->onDelete = onPlayListItemDelete;
    w->control<kit::SuperList>(mw::超级列表框EX1)->onActivate = onLocalSongActivated;
    w->control<kit::SuperList>(mw::歌单列表)->onActivate = onPlaylistTrackActivated;
    w->onKeyDown = onMainWindowKeyDown;
    w->onDestroyed = [w] { onMainWindowDestroyed(w); };
}

void onMainWindowDestroyed(MainWindow* w) {
    // The position is kept for the next start's restore.
    saveLastPlayPosition();
    // A request that lets window events run may return after the window has
    // gone; from here on nothing reaches it.
    unregisterPlaybackViews(w);
    if (mainWindow == w) mainWindow = nullptr;
}

void startPlaybackAtStartup() {
    startMusicDirectoryScan(musicDirectories);
    startThread(loadSavedPlayList);
    nowPlaying().setRepeatOne(isTrueText(readSetting("rePlay", "假")));
}
