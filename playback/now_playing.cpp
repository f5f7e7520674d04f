#include "playback/now_playing.h"

#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "playback/audio_player.h"
#include "playback/playback_window.h"
#include "playback/song_rules.h"

void showNowPlaying(std::string_view title, std::string_view artist) {
    NowPlayingDisplay display;
    display.title = std::string(title);
    display.artist = std::string(artist);
    display.caption = nowPlayingCaption(title, artist);
    display.lengthMs = audioPlayer.getLength();
    display.lengthText = formatDuration(display.lengthMs);
    if (PlaybackWindow* window = playbackWindow()) window->showNowPlaying(display);
    writeRegistryText(kProgramKey, "PlayInfo", playInfoText(title, artist));
}
