#include "playback/play_dispatch.h"

#include <cstdlib>
#include <mutex>

#include "foundation/message_kinds.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "online/cookie_store.h"
#include "online/request.h"
#include "online/service_addresses.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/playback_window.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"

std::atomic<bool> resumeOnNextPlay{false};
std::atomic<int> volumePercent{100};
WorkerSlot playThread;
WorkerSlot onlineInfoThread;
WorkerSlot localInfoThread;
WorkerSlot repeatInfoThread;

namespace {

int songsStartedCount = 0;

// The stream-address request of a play runs with window events flowing; a
// second play request meanwhile (a second double-click, the clock's end of
// track) must not start a request of its own.
bool songUrlRequestWaiting = false;

std::string fetchSongUrlGuarded(const std::string& id) {
    songUrlRequestWaiting = true;
    std::string url = fetchSongUrl(id);
    songUrlRequestWaiting = false;
    return url;
}

// The loaders and sources other modules register; set at start-up on the
// window thread, read by workers afterwards.
std::mutex hooksMutex;
SongInfoLoader songInfoLoader;
std::function<void(const std::string&)> playlistViewStarter;

// Opening and starting a stream happen under this lock, and a worker checks
// its stop flag inside it: so a worker that was stopped while its address was
// still opening can never replace, or start, the newer song.
std::mutex openMutex;

void showMessage(int iconKind, std::string_view text) {
    if (PlaybackWindow* window = playbackWindow()) window->showPlaybackMessage(iconKind, text);
}

void setClock(int ms) {
    if (PlaybackWindow* window = playbackWindow()) window->setEngineClockInterval(ms);
}

// Starts the song just opened; when the saved position is armed, it is
// cued there paused instead, never heard before the user plays it. True when
// a stream is open and started or cued.
bool startOrResume() {
    if (!resumeOnNextPlay.exchange(false)) return audioPlayer.play() != 0;
    return audioPlayer.cue(std::atoi(readSetting("lastPlayPosition", "0").c_str())) != 0;
}

bool isHttpAddress(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

void showPlayFailedMessage() { showMessage(MessageIcon::Error, kPlayFailedMessage); }

int songsStarted() { return songsStartedCount; }

std::optional<TitleArtist> shownTitleArtist(std::string_view record) {
    const SongRecordFields song = readSongRecord(record);
    if (song.type == kTypeNetease) return TitleArtist{song.name, song.artist};
    // A local file shows the name of its file, not the record's own texts.
    if (song.type == kTypeBasic) return splitTitleArtist(fileNameOfPath(song.direct, false));
    return std::nullopt;
}

bool playRequestWaiting() { return songUrlRequestWaiting; }

void setSongInfoLoader(SongInfoLoader loader) {
    std::lock_guard lock(hooksMutex);
    songInfoLoader = std::move(loader);
}

void setPlaylistViewStarter(std::function<void(const std::string& id)> starter) {
    std::lock_guard lock(hooksMutex);
    playlistViewStarter = std::move(starter);
}

void songInfoThread(WorkerSlot& slot, const std::string& key) {
    slot.start([key](const WorkerContext& worker) {
        SongInfoLoader loader;
        {
            std::lock_guard lock(hooksMutex);
            loader = songInfoLoader;
        }
        if (loader) loader(key, worker);
    });
}

std::string fetchSongUrl(std::string_view id) {
    // The id goes into the address; anything but digits is refused.
    if (!isDecimalId(id)) return {};
    // The account's cookie decides whether a VIP song has an address.
    const std::string cookie = loadLoginCookie();
    const std::string ids(id);
    std::string url = musicWebApiBaseAddress() + "/api/song/enhance/player/url?id=" + ids + "&ids=[" + ids +
                      "]&br=3200000";
    WinInetOptions options;
    options.cookies = cookie;
    // Every song start and pipe command waits for this address; a reply that
    // trickles in must not hold them longer than this.
    options.deadlineMs = kSongUrlDeadlineMs;
    Bytes reply = requestViaWinInet(url, options);
    return songUrlFromReply(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
}

void playLocalFile(const std::string& path) {
    // A local song replaces whatever an online worker was still opening; that
    // worker's loading indicator goes with it. One that has ended may still
    // have effects queued: stopped, they are dropped.
    if (playThread.running()) nowPlaying().setLoading("");
    playThread.stop();
    bool played = false;
    {
        std::lock_guard lock(openMutex);
        audioPlayer.stop();
        audioPlayer.openFile(path);
        // The new stream starts at the user's volume, not at full volume.
        audioPlayer.setVolume(volumePercent.load());
        played = startOrResume();
    }
    if (!played) showPlayFailedMessage();
}

void playOnlineStream(const WorkerContext& worker, const std::string& url, const std::string& id,
                      const std::string& name, const std::string& artist) {
    worker.post([] { nowPlaying().setLoading("媒体加载中..."); });
    // Only an http(s) address from the service is opened; the copy is saved
    // only under a decimal id in the private stream folder.
    const std::string address = isHttpAddress(url) ? url : std::string();
    const std::string save = address.empty() ? std::string() : streamSavePath(id);
    bool played = false;
    {
        std::lock_guard lock(openMutex);
        if (worker.stopRequested()) return;
        audioPlayer.openUrl(address, save);
        if (worker.stopRequested()) return;
        audioPlayer.setVolume(volumePercent.load());
        played = startOrResume();
    }
    if (!played) worker.post(showPlayFailedMessage);
    const std::string key = "[ID]" + id;
    worker.post([name, artist, key] {
        showNowPlaying(name, artist);
        songInfoThread(onlineInfoThread, key);
        nowPlaying().setLoading("");
        setClock(50);
    });
}

void startOnlinePlayback(const std::string& url, const std::string& id, const std::string& name,
                         const std::string& artist) {
    audioPlayer.stop();
    playThread.start([url, id, name, artist](const WorkerContext& worker) {
        onlinePlaybackThread(worker, url, id, name, artist);
    });
}

void onlinePlaybackThread(const WorkerContext& worker, const std::string& url, const std::string& id,
                          const std::string& name, const std::string& artist) {
    playOnlineStream(worker, url, id, name, artist);
}

void playSongRecord(std::string_view record) {
    if (songUrlRequestWaiting) return;
    const SongRecordFields song = readSongRecord(record);
    setClock(50);
    if (song.type == kTypeNetease) {
        // Window events run while the address is fetched. A window closed
        // meanwhile has unregistered its views, so nothing below reaches it.
        std::string url = fetchSongUrlGuarded(song.id);
        nowPlaying().setSongKey("[ID]" + song.id);
        if (url == "VIP") {
            showMessage(MessageIcon::None, kVipOnlyMessage);
            return;
        }
        setClock(0);
        ++songsStartedCount;
        startOnlinePlayback(url, song.id, song.name, song.artist);
        return;
    }
    if (song.type == kTypeBasic) {
        ++songsStartedCount;
        std::string key = fileNameOfPath(song.direct, false);
        nowPlaying().setSongKey(key);
        playLocalFile(song.direct);
        const TitleArtist ta = *shownTitleArtist(record);
        showNowPlaying(ta.title, ta.artist);
        songInfoThread(localInfoThread, key);
    } else if (song.type == kTypePlaylist || song.type == kTypeDailyPlaylist) {
        std::function<void(const std::string&)> starter;
        {
            std::lock_guard lock(hooksMutex);
            starter = playlistViewStarter;
        }
        if (starter) starter(song.type == kTypePlaylist ? song.id : std::string("dailyList"));
    }
    audioPlayer.setVolume(volumePercent.load());
}
