/*
 * Implements the now-playing model. Each command stores its values and calls notify with the
 * change bits, which passes them to every registered listener in the order they were added.
 * startSong and setLyrics also reset the lyric place (current index, selection and highlight).
 * setLyrics keeps that place only when asked to and when the row times are unchanged. The one
 * model is a function-local static reached through nowPlaying.
 */
#include "playback/now_playing.h"

#include <algorithm>

#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "playback/audio_player.h"
#include "playback/play_dispatch.h"
#include "playback/song_rules.h"

void NowPlaying::addListener(NowPlayingListener* listener) {
    // Adding the same listener twice has no effect, so it is told once per change.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void NowPlaying::removeListener(NowPlayingListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void NowPlaying::notify(NowPlayingChanges changes) {
    // A listener may add another (a window opened from a handler); it is told
    // from the next change on.
    const std::vector<NowPlayingListener*> listeners = listeners_;
    for (NowPlayingListener* l : listeners) l->nowPlayingChanged(*this, changes);
}

void NowPlaying::reset() {
    // The listeners are moved aside and then put back, so every other field returns to its default
    // while the views stay registered.
    std::vector<NowPlayingListener*> listeners = std::move(listeners_);
    *this = NowPlaying();
    listeners_ = std::move(listeners);
}

int NowPlaying::volume() const { return volumePercent.load(); }

std::string NowPlaying::lyricRowText(int row) const {
    // Rows outside the lines give "", including the sentinel row whose index equals the number of
    // lines.
    if (row < 0 || row >= static_cast<int>(lyricLines_.size())) return {};
    return wideTextToUtf8(lyricLines_[static_cast<std::size_t>(row)].text);
}

std::string NowPlaying::lyricRowTranslation(int row) const {
    // The translation is matched to the lyric row by index. There is none when the setting was off
    // when the lines arrived, or when the translation has fewer lines.
    if (!withTranslation_ || row < 0 || row >= static_cast<int>(lyricLines_.size()) ||
        row >= static_cast<int>(translationLines_.size()))
        return {};
    return wideTextToUtf8(translationLines_[static_cast<std::size_t>(row)].text);
}

void NowPlaying::setSongKey(std::string key) {
    currentSongKey_ = std::move(key);
    notify(SongKeyChanged);
}

void NowPlaying::startSong(std::string title, std::string artist, std::string caption, int lengthMs) {
    title_ = std::move(title);
    artist_ = std::move(artist);
    caption_ = std::move(caption);
    lengthMs_ = lengthMs;
    positionMs_ = 0;
    // The previous song's lines go with it: the clock would otherwise match
    // them against the new song's position until (and unless) its own arrive.
    lyricLines_.clear();
    translationLines_.clear();
    lyricRowTenths_.clear();
    currentLyricIndex_ = 0;
    lyricSelection_ = -1;
    highlightedLyricRow_ = -1;
    previousLyricRow_ = -1;
    shownLyricLine_ = LyricLineShown();
    notify(SongStarted | LyricsChanged);
}

void NowPlaying::setPosition(int positionMs) {
    // An unchanged position tells no listener, so repeated ticks at the same millisecond cause no
    // redraw.
    if (positionMs == positionMs_) return;
    positionMs_ = positionMs;
    notify(PositionChanged);
}

void NowPlaying::setPlayerState(int state) {
    if (state == playerState_) return;
    playerState_ = state;
    notify(PlayerStateChanged);
}

void NowPlaying::volumeApplied() { notify(VolumeChanged); }

void NowPlaying::setRepeatOne(bool on) {
    repeatOne_ = on;
    notify(RepeatOneChanged);
}

void NowPlaying::setLoading(std::string text) {
    loading_ = std::move(text);
    notify(LoadingChanged);
}

void NowPlaying::setCover(Bytes picture) {
    cover_ = std::move(picture);
    notify(CoverChanged);
}

void NowPlaying::setLyrics(std::vector<LyricLine> lines, std::vector<LyricLine> translations, bool withTranslation,
                           bool keepPlace) {
    std::vector<int> tenths;
    if (!lines.empty()) {
        // There is one time per line and then the sentinel's. Lines at [00:01.00] and [00:02.50]
        // give 10, 25 and the sentinel's time. No lines give no rows at all, not a lone sentinel.
        tenths.reserve(lines.size() + 1);
        for (const LyricLine& line : lines) tenths.push_back(parseLrcTime(utf16ToText(line.time)));
        tenths.push_back(parseLrcTime(kLyricSentinelTime));
    }
    // The place is kept only when the caller asks and the new row times equal the old ones element
    // by element; lyrics with other times reset it.
    keepPlace = keepPlace && tenths == lyricRowTenths_;
    lyricLines_ = std::move(lines);
    translationLines_ = std::move(translations);
    withTranslation_ = withTranslation;
    lyricRowTenths_ = std::move(tenths);
    if (!keepPlace) {
        currentLyricIndex_ = 0;
        lyricSelection_ = -1;
        highlightedLyricRow_ = -1;
        previousLyricRow_ = -1;
    }
    notify(LyricsChanged);
}

void NowPlaying::matchLyricRow(int previous, int row, LyricLineShown shown) {
    previousLyricRow_ = previous;
    highlightedLyricRow_ = row;
    lyricSelection_ = row;
    shownLyricLine_ = std::move(shown);
    notify(LyricLineMatched);
}

void NowPlaying::setLyricPace(int durationMs, int marqueeIntervalMs, bool marqueeChanged) {
    lyricLineDuration_ = durationMs;
    // With marqueeChanged false only the duration changes: the interval keeps its last value, yet
    // listeners are still told.
    if (marqueeChanged) lyricMarqueeIntervalMs_ = marqueeIntervalMs;
    notify(LyricPaceChanged);
}

void NowPlaying::selectLyricRow(int row) {
    lyricSelection_ = row;
    notify(LyricSelectionChanged);
}

NowPlaying& nowPlaying() {
    static NowPlaying model;
    return model;
}

void showNowPlaying(std::string_view title, std::string_view artist) {
    // The length is read from audioPlayer at this call. startSong clears the previous song's
    // lyrics before PlayInfo is rewritten.
    nowPlaying().startSong(std::string(title), std::string(artist), nowPlayingCaption(title, artist),
                           audioPlayer.getLength());
    writeRegistryText(kProgramKey, "PlayInfo", playInfoText(title, artist));
}
