#pragma once
// AudioPlayer: the player's one door to sound, around one engine stream at a
// time, in milliseconds and percent. Every operation may be called from any
// thread; opens release the previous stream first, whatever their outcome.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "playback/audio_tags.h"

// What getState reports, with the engine's numbers.
struct PlayerState {
    enum : int { NoStream = -2, Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };
};

class AudioPlayer {
public:
    AudioPlayer() = default;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Starts the engine on the default output device; the window is not used.
    bool init(std::uintptr_t ownerWindow = 0);
    bool free();

    // Stream handle, 0 on failure (no stream remains then).
    std::uint32_t openFile(const std::string& path);
    // With a save path, the downloaded bytes are copied to that file while
    // they arrive (the file is created or emptied first; when it cannot be,
    // the stream plays without saving). Blocks until the format is known.
    std::uint32_t openUrl(const std::string& address, const std::string& savePath = "");
    int freeStream();

    // These give the engine's result (1 or 0), and 0 when no stream is open.
    int play(bool restart = false);
    int pause();
    int stop();
    int setPosition(int milliseconds);
    // Puts the open stream at `milliseconds`, or at its start when that does
    // not lie within the song, without starting it: it makes no sound and
    // reports Paused until a play starts it from there. 0 without a stream.
    int cue(int milliseconds);
    // Whether the open stream was cued and not started since.
    bool cued() const;
    // A cued stream whose length was not known at the cue takes any position;
    // one past its end leaves it at its end once the length is known. It is
    // then put at its start, still cued. True when it was moved.
    bool keepCueWithinSong();

    // 0 outside 0..100.
    int setMasterVolume(int percent);
    int getMasterVolume();
    int setVolume(int percent);
    int getVolume();

    // Milliseconds, truncated; -1 (position) and -2 (length) without a stream.
    // An address stream whose length is not known yet reports INT32_MAX.
    int getPosition();
    int getLength();
    // A PlayerState: stopped (also ended), playing, stalled, paused, or no stream.
    int getState();
    int getLastError();

    // The name of output device `device` (1 = the first real one); "" when
    // there is no such device.
    std::string deviceName(int device);

    // Loads every file of the folder named "bass*.so" (files only) as an engine add-on.
    void loadPlugins(const std::string& folder);

    // Tags of the file; with no file, of the file whose stream is open.
    AudioTags readTags(const std::string& file = "");
    bool writeTags(const std::string& file, const std::optional<std::string>& title = std::nullopt,
                   const std::optional<std::string>& artist = std::nullopt,
                   const std::optional<std::string>& album = std::nullopt,
                   const std::optional<Bytes>& picture = std::nullopt);

    std::uint32_t stream() const;
    std::string openFilePath() const;

    // Called, on the calling thread, after a play or a position change was
    // accepted: what runs only while the sound moves (the lyric clock) starts
    // again from here instead of polling through pauses.
    void setMotionListener(std::function<void()> listener);
    // Counts the streams opened and the plays and position changes accepted:
    // while it stays the same, a stream found at its end is at the same end.
    std::uint64_t motionCount() const;

private:
    // Stores a new stream; when another open stored one meanwhile, that one is released.
    void adoptStream(engine::Handle handle, const std::string& path);

    mutable std::mutex mutex_;
    engine::Handle stream_ = 0;  // protected by mutex_
    std::string openFilePath_;   // protected by mutex_
    engine::Handle cued_ = 0;    // protected by mutex_: the stream cued and not started since
    bool lastFreeResult_ = false;
    std::function<void()> motionListener_;  // protected by mutex_
    std::atomic<std::uint64_t> motionCount_{0};

    void notifyMotion();
};

// The one player of the program.
extern AudioPlayer audioPlayer;

// The save path of the address stream opened last with saving.
std::string downloadSavePath();

// The private folder for saved address streams: $XDG_CACHE_HOME/kelvo/streams
// (else ~/.cache/kelvo/streams), created 0700 and checked to be ours; "" when
// it cannot be made safe.
std::string streamSaveFolder();
// That folder + "/TempMusic_" + id + ".tmp"; "" unless the id is decimal digits.
std::string streamSavePath(const std::string& songId);
