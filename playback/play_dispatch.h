#pragma once
// Play dispatch: a SongRecord is played by its type. An online song is
// resolved to its stream address and opened on the online playback worker
// while the stream is saved; a local file is opened at once; a playlist record
// opens the playlist view. After a song starts it is shown (now playing) and
// the song-information worker is started with the song's key.
//
// Window thread, unless a function says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/workers.h"
#include "playback/song_rules.h"

inline constexpr std::string_view kVipOnlyMessage = "该歌曲为VIP专属歌曲，登录VIP账户或购买后畅听";
inline constexpr std::string_view kPlayFailedMessage = "音频播放失败，请检查音频格式或音频设备连接！";
// Shows kPlayFailedMessage as an error in the playback window. Window thread.
void showPlayFailedMessage();

// Arms the saved position (`lastPlayPosition`) for the next song started,
// which is then cued there paused rather than played; read and cleared by
// whichever start consumes it, possibly on the worker.
extern std::atomic<bool> resumeOnNextPlay;
// The user's volume 0..100, applied to every new stream before it plays.
extern std::atomic<int> volumePercent;

// One worker of each kind: starting one stops the one before.
extern WorkerSlot playThread;
extern WorkerSlot onlineInfoThread;
extern WorkerSlot localInfoThread;
extern WorkerSlot repeatInfoThread;

// Ignored while an earlier call still waits for its stream address.
void playSongRecord(std::string_view record);
// Whether a play request waits for its stream address (window events run
// meanwhile); handlers that would start another song return at once.
bool playRequestWaiting();
// The stream address, "VIP" when the service marks it null, "" on failure or
// for an id that is not decimal. One request, given up (a failure) after
// kSongUrlDeadlineMs; on the window thread, window events run while it waits.
inline constexpr long kSongUrlDeadlineMs = 15000;
std::string fetchSongUrl(std::string_view id);
void startOnlinePlayback(const std::string& url, const std::string& id, const std::string& name,
                         const std::string& artist);
// The online playback worker's entry, and its body.
void onlinePlaybackThread(const WorkerContext& worker, const std::string& url, const std::string& id,
                          const std::string& name, const std::string& artist);
void playOnlineStream(const WorkerContext& worker, const std::string& url, const std::string& id,
                      const std::string& name, const std::string& artist);
void playLocalFile(const std::string& path);

// The title and artist a record's song shows once it plays (now playing and
// the `PlayInfo` value); nothing for a record that is not a song.
std::optional<TitleArtist> shownTitleArtist(std::string_view record);

// How many songs play dispatch has started (accepted) in this run; the
// play-list restore starts its saved row only while this is 0.
int songsStarted();

// The song-information loader (lyrics, translation, cover) that
// songInfoThread runs for a key, on the worker of the slot it was started in.
// Without a loader registered the worker does nothing.
using SongInfoLoader = std::function<void(const std::string& key, const WorkerContext& worker)>;
void setSongInfoLoader(SongInfoLoader loader);
// Stops the slot's worker and starts songInfoThread(key) in it.
void songInfoThread(WorkerSlot& slot, const std::string& key);

// Opens the playlist view for a "playlist" record's id, or "dailyList" for a
// "dailyPlaylist" record; registered by the catalogue.
void setPlaylistViewStarter(std::function<void(const std::string& id)> starter);

