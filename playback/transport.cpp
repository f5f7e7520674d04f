#include "playback/transport.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/playback_window.h"
#include "playback/song_rules.h"

namespace {

// The motion count (AudioPlayer::motionCount) at the end the clock acted on
// last. The stream stays at that end when the next song is refused or the
// list has one row, so every later tick finds it again: the refusal's
// message loop runs the clock, and so does each play of a list or a chart.
// Acting on it again would start a song the user never asked for.
std::optional<std::uint64_t> endActedOn;
// A waited fade-out runs window events; a second pause or resume meanwhile is ignored.
bool fadeOutRunning = false;

bool fadesOn() { return isTrueText(readSetting("play/fadeInOut", "真")); }

void step(RowStep (*rule)(int, int)) {
    PlayListView* view = playListView();
    if (!view || playRequestWaiting()) return;
    RowStep s = rule(view->rowCount(), view->selection());
    if (s.playRow >= 0) playRow(s.playRow, false);
    // Playing may have let window events run; the list may be gone since.
    if ((view = playListView())) view->setSelection(s.selection);
}

}  // namespace

void onEngineClock() {
    NowPlaying& model = nowPlaying();
    // A song cued past its end, whose length came only once it had come
    // whole, rests at its start rather than at its end.
    audioPlayer.keepCueWithinSong();
    model.setPosition(audioPlayer.getPosition());
    // Before the end-of-track step: the next song's request or a refusal's
    // message holds this tick, and the clock does not tick again meanwhile, so
    // every view (the media keys too) must already see the song has ended.
    model.setPlayerState(audioPlayer.getState());

    const std::uint64_t run = audioPlayer.motionCount();
    const int now = audioPlayer.getPosition();
    const int length = audioPlayer.getLength();
    // A stream opened or moved between the reads is looked at again next tick.
    const bool oneRun = audioPlayer.motionCount() == run;
    // A cued song has not been played to its end, even while it rests there
    // (a tick before it is put at its start): it waits for the user's play.
    if (now >= length && length != -2 && oneRun && endActedOn != run && !audioPlayer.cued()) {
        endActedOn = run;
        if (model.repeatOne()) {
            songInfoThread(repeatInfoThread, model.currentSongKey());
            audioPlayer.play();
        } else {
            playNextRow();
        }
    }
    model.setPlayerState(audioPlayer.getState());
}

void playNextRow() { step(nextRowStep); }
void playPreviousRow() { step(previousRowStep); }
void playNext() { playNextRow(); }
void playPrevious() { playPreviousRow(); }

void togglePlayPause() {
    if (fadeOutRunning) return;
    if (audioPlayer.getState() == PlayerState::Playing) {
        pauseWithFade();
    } else {
        resumeWithFade();
    }
}

void pauseWithFade() {
    if (fadeOutRunning) return;
    PlaybackWindow* window = playbackWindow();
    if (window && fadesOn()) {
        fadeOutRunning = true;
        window->fadeVolume(volumePercent.load(), 0, true);
        fadeOutRunning = false;
    }
    audioPlayer.pause();
    nowPlaying().setPlayerState(audioPlayer.getState());
}

void resumeWithFade() {
    if (fadeOutRunning) return;
    audioPlayer.play();
    // The clock may be resting or held by a message box's loop: the views
    // hear of the change now.
    nowPlaying().setPlayerState(audioPlayer.getState());
    PlaybackWindow* window = playbackWindow();
    if (window && fadesOn()) window->fadeVolume(0, volumePercent.load(), false);
}

void toggleRepeatOne() {
    const bool on = !nowPlaying().repeatOne();
    nowPlaying().setRepeatOne(on);
    writeSetting("rePlay", on ? kTrueText : kFalseText, WriteOrigin::User);
}

void applyVolume(int percent) {
    audioPlayer.setVolume(percent);
    writeSetting("soundDegree", std::to_string(percent), WriteOrigin::User);
    volumePercent = percent;
    nowPlaying().volumeApplied();
}

void saveLastPlayPosition() {
    const int position = audioPlayer.getPosition();
    // Nothing open because the restored row did not open: the position is
    // still that row's, for the next start.
    if (position < 0 && restoreHoldsSavedPosition()) return;
    writeSetting("lastPlayPosition", std::to_string(position));
}

void onProgressSliderChanged(int value) { audioPlayer.setPosition(value); }

void seekToSliderPoint(int x, int width, int maximum) {
    if (width <= 0) return;
    double target = std::trunc(maximum * (static_cast<double>(x) / width));
    if (std::isfinite(target) && target >= -2147483648.0 && target <= 2147483647.0)
        audioPlayer.setPosition(static_cast<int>(target));
}

void onProgressSliderDrag(int x, int width, int maximum) {
    seekToSliderPoint(x, width, maximum);
    if (PlaybackWindow* window = playbackWindow()) window->setEngineClockInterval(0);
}

void onProgressSliderReleased() {
    if (PlaybackWindow* window = playbackWindow()) window->setEngineClockInterval(100);
}

ShortcutAction shortcutForKey(int key, bool exactlyCtrl) {
    if (key == 32) return ShortcutAction::TogglePlayPause;
    if (!exactlyCtrl) return ShortcutAction::None;
    switch (key) {
    case 39: return ShortcutAction::PlayNext;
    case 37: return ShortcutAction::PlayPrevious;
    case 68: return ShortcutAction::ToggleDesktopLyrics;
    case 77: return ShortcutAction::OpenMiniWindow;
    default: return ShortcutAction::None;
    }
}
