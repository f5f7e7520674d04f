#pragma once
// Now playing: the one model of what is playing, on the window thread. It is
// changed only through its commands (play dispatch, transport, the lyric
// clock, the song-information loader); every view of it (the main window's
// play page and bottom bar, and any later window) is a listener that `app/`
// implements. A change reaches each listener as one call with the bits of
// what changed, so a listener that shows only the title ignores a position tick
// by testing one bit.
//
// Window thread only, except `volumePercent` (play_dispatch.h), which workers
// read.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"
#include "playback/lyric_parser.h"

// What a change touched; listeners test the bits they show.
enum NowPlayingChange : unsigned {
    SongStarted = 1u << 0,      // title, artist, caption, length; position back to 0; no lyrics until they arrive
    SongKeyChanged = 1u << 1,   // currentSongKey (also for a song that was refused)
    PositionChanged = 1u << 2,
    PlayerStateChanged = 1u << 3,
    VolumeChanged = 1u << 4,
    RepeatOneChanged = 1u << 5,
    LoadingChanged = 1u << 6,
    CoverChanged = 1u << 7,
    LyricsChanged = 1u << 8,        // lines replaced; the highlight is gone
    LyricLineMatched = 1u << 9,     // the clock matched a row and highlighted it
    LyricSelectionChanged = 1u << 10,  // a seek moved the selection, not the highlight
    LyricPaceChanged = 1u << 11,    // lyricLineDuration and the marquee interval
};
using NowPlayingChanges = unsigned;

// A newly highlighted line as the desktop lyrics and mini windows show it.
struct LyricLineShown {
    std::string line;         // the highlighted row's text
    std::string translation;  // its translation, "" when none
    std::string next;         // the next row's text
    // The line is empty and among the last two lines (or is the sentinel):
    // the desktop lyrics show the song's title and artist instead.
    bool showSongInstead = false;
};

class NowPlaying;

class NowPlayingListener {
public:
    virtual ~NowPlayingListener() = default;
    // Called on the window thread after the model changed; `changes` holds the
    // NowPlayingChange bits. A listener must not remove another listener here.
    virtual void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) = 0;
};

// The sentinel row after the last lyric line: its time is that of the text
// "[9999:999.99]", which no song reaches in practice.
inline constexpr const char* kLyricSentinelTime = "[9999:999.99]";

class NowPlaying {
public:
    void addListener(NowPlayingListener* listener);
    void removeListener(NowPlayingListener* listener);

    // Everything back to a fresh start (tests; the listeners stay).
    void reset();

    // --- the song ---
    // "[ID]" + id for an online song, the file name without extension for a local file.
    const std::string& currentSongKey() const { return currentSongKey_; }
    const std::string& title() const { return title_; }
    const std::string& artist() const { return artist_; }
    // The main window's caption for the song.
    const std::string& caption() const { return caption_; }
    // The song's length in ms; -2 without a stream.
    int lengthMs() const { return lengthMs_; }
    int positionMs() const { return positionMs_; }
    // The player's state as AudioPlayer::getState gives it (1 = playing).
    int playerState() const { return playerState_; }
    bool playing() const { return playerState_ == 1; }
    int volume() const;
    bool repeatOne() const { return repeatOne_; }
    // The loading text beside the title; "" when nothing loads.
    const std::string& loading() const { return loading_; }
    // The cover picture of the song (the default cover until its own arrives).
    const Bytes& cover() const { return cover_; }

    // --- the lyrics ---
    const std::vector<LyricLine>& lyricLines() const { return lyricLines_; }
    const std::vector<LyricLine>& translationLines() const { return translationLines_; }
    // Whether the rows carry the translation (setting getTranslation when the
    // lines arrived).
    bool withTranslation() const { return withTranslation_; }
    // The rows' times in tenths: one per lyric line, then the sentinel; no rows
    // without lines.
    const std::vector<int>& lyricRowTenths() const { return lyricRowTenths_; }
    int lyricRowCount() const { return static_cast<int>(lyricRowTenths_.size()); }
    // The row's lyric text and translation as UTF-8 ("" for the sentinel).
    std::string lyricRowText(int row) const;
    std::string lyricRowTranslation(int row) const;
    // The 1-based row the clock matched last; 0 = none.
    int currentLyricIndex() const { return currentLyricIndex_; }
    // The list's selection (the highlighted row, or the row a seek chose); -1 none.
    int lyricSelection() const { return lyricSelection_; }
    // The row the latest match highlighted and the one highlighted before it.
    int highlightedLyricRow() const { return highlightedLyricRow_; }
    int previousLyricRow() const { return previousLyricRow_; }
    // The latest highlighted line, as handed on.
    const LyricLineShown& shownLyricLine() const { return shownLyricLine_; }
    // Length in ms of the line that was current before the latest match (from
    // its time to the next line's); kept across songs.
    int lyricLineDuration() const { return lyricLineDuration_; }
    // The marquee's interval from that line; 0 stops it, -1 before any.
    int lyricMarqueeIntervalMs() const { return lyricMarqueeIntervalMs_; }
    // The line last written to the desktop extension (UTF-16LE, no terminator).
    const Bytes& lastSentLyricLine() const { return lastSentLyricLine_; }

    // --- commands ---
    void setSongKey(std::string key);
    void startSong(std::string title, std::string artist, std::string caption, int lengthMs);
    void setPosition(int positionMs);
    void setPlayerState(int state);
    void volumeApplied();
    void setRepeatOne(bool on);
    void setLoading(std::string text);
    void setCover(Bytes picture);
    // Replaces the lines; keepPlace keeps the selection, the highlight and
    // currentLyricIndex when the new lines have the old lines' times (the same
    // song's lyrics again, with or without the translation).
    void setLyrics(std::vector<LyricLine> lines, std::vector<LyricLine> translations, bool withTranslation,
                   bool keepPlace);
    // The clock's match of row `row` (0-based): selection and highlight move
    // there from `previous`, and the line is handed on.
    void matchLyricRow(int previous, int row, LyricLineShown shown);
    void setCurrentLyricIndex(int index) { currentLyricIndex_ = index; }
    // The clock's selection before a match when there is none; no listener is told.
    void preselectLyricRow(int row) { lyricSelection_ = row; }
    void setLyricPace(int durationMs, int marqueeIntervalMs, bool marqueeChanged);
    // A seek's selection; the old selection loses its highlight colour (told
    // even when the row stays, as the wheel's small turn does).
    void selectLyricRow(int row);
    void setLastSentLyricLine(Bytes line) { lastSentLyricLine_ = std::move(line); }

private:
    void notify(NowPlayingChanges changes);

    std::vector<NowPlayingListener*> listeners_;

    std::string currentSongKey_;
    std::string title_;
    std::string artist_;
    std::string caption_;
    int lengthMs_ = -2;
    int positionMs_ = 0;
    int playerState_ = 0;
    bool repeatOne_ = false;
    std::string loading_;
    Bytes cover_;

    std::vector<LyricLine> lyricLines_;
    std::vector<LyricLine> translationLines_;
    bool withTranslation_ = true;
    std::vector<int> lyricRowTenths_;
    int currentLyricIndex_ = 0;
    int lyricSelection_ = -1;
    int highlightedLyricRow_ = -1;
    int previousLyricRow_ = -1;
    LyricLineShown shownLyricLine_;
    int lyricLineDuration_ = 0;
    int lyricMarqueeIntervalMs_ = -1;
    Bytes lastSentLyricLine_;
};

// The model of this process.
NowPlaying& nowPlaying();

// When a song starts: its title and artist, caption and length go to the
// model's listeners, and the `PlayInfo` value other programs read is rewritten.
// Window thread.
void showNowPlaying(std::string_view title, std::string_view artist);
