#include "playback/audio_player.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "foundation/utilities.h"
#include "platform/runtime_dir.h"

AudioPlayer audioPlayer;

namespace {

std::mutex savePathMutex;
std::string savePath;  // protected by savePathMutex

// The copy of one address stream's download. Each stream has its own, so a
// late block can only ever reach the file of the stream it belongs to; the
// engine ends a download before its stream is released.
class SaveFile {
public:
    static std::shared_ptr<SaveFile> create(const std::string& path) {
        // Never through a link, never someone else's file: created or emptied here.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::shared_ptr<SaveFile>(new SaveFile(fd));
    }
    ~SaveFile() { closeFile(); }

    // Runs on the download thread, one block after the other.
    void appendDownloadBlock(const void* buffer, std::uint32_t length) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        if (!buffer || length == 0) {  // the end of the download
            closeFile();
            return;
        }
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        std::size_t left = length;
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A block is lost: the copy would have a hole. Saving stops
                // and the file is emptied rather than left corrupt.
                (void)ftruncate(fd_, 0);
                closeFile();
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    explicit SaveFile(int fd) : fd_(fd) {}
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::mutex mutex_;
    int fd_;
};

// The download callback of an address stream opened with a save path: each
// block of the remote file as it arrives, on the engine's download thread.
void onStreamDownload(SaveFile& file, const void* buffer, std::uint32_t length) { file.appendDownloadBlock(buffer, length); }

// Gives `gone` when the stream was released by another thread meanwhile.
int toMilliseconds(engine::Handle h, std::int64_t bytes, int gone) {
    double seconds = engine::channelBytes2Seconds(h, bytes);
    if (bytes < 0 || seconds < 0) return gone;
    double ms = seconds * 1000.0;
    if (!(ms < static_cast<double>(INT_MAX))) return INT_MAX;
    return static_cast<int>(ms);  // truncated toward zero
}

}  // namespace

bool AudioPlayer::init(std::uintptr_t) { return engine::init(-1, 44100); }

bool AudioPlayer::free() {
    bool ok = engine::free();
    std::lock_guard lock(mutex_);
    lastFreeResult_ = ok;
    return ok;
}

void AudioPlayer::adoptStream(engine::Handle handle, const std::string& path) {
    engine::Handle displaced = 0;
    {
        std::lock_guard lock(mutex_);
        displaced = stream_;
        stream_ = handle;
        openFilePath_ = handle ? path : std::string();
        cued_ = 0;
    }
    ++motionCount_;
    if (displaced) engine::streamFree(displaced);
}

std::uint32_t AudioPlayer::openFile(const std::string& path) {
    freeStream();
    engine::Handle h = engine::streamCreateFile(path);
    adoptStream(h, path);
    return h;
}

std::uint32_t AudioPlayer::openUrl(const std::string& address, const std::string& path) {
    freeStream();
    engine::DownloadProc onDownload;
    if (!path.empty()) {
        if (auto file = SaveFile::create(path)) {
            {
                std::lock_guard lock(savePathMutex);
                savePath = path;
            }
            onDownload = [file](const void* buffer, std::uint32_t length) { onStreamDownload(*file, buffer, length); };
        }
    }
    engine::Handle h = engine::streamCreateUrl(address, std::move(onDownload));
    adoptStream(h, "");
    return h;
}

int AudioPlayer::freeStream() {
    engine::Handle h = 0;
    {
        std::lock_guard lock(mutex_);
        h = std::exchange(stream_, 0);
        openFilePath_.clear();
        cued_ = 0;
    }
    if (!h) return 0;
    return engine::streamFree(h) ? 1 : 0;
}

std::uint32_t AudioPlayer::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

std::string AudioPlayer::openFilePath() const {
    std::lock_guard lock(mutex_);
    return openFilePath_;
}

int AudioPlayer::play(bool restart) {
    engine::Handle h = stream();
    if (!h || !engine::channelPlay(h, restart)) return 0;
    {
        std::lock_guard lock(mutex_);
        if (cued_ == h) cued_ = 0;
    }
    notifyMotion();
    return 1;
}

int AudioPlayer::pause() {
    engine::Handle h = stream();
    return h && engine::channelPause(h) ? 1 : 0;
}

int AudioPlayer::stop() {
    engine::Handle h = stream();
    if (!h) return 0;
    {
        std::lock_guard lock(mutex_);
        if (cued_ == h) cued_ = 0;
    }
    return engine::channelStop(h) ? 1 : 0;
}

int AudioPlayer::cue(int milliseconds) {
    engine::Handle h = stream();
    if (!h || !engine::channelStop(h)) return 0;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != h) return 0;  // another open came between
        cued_ = h;
    }
    // A position past the end (one kept from an earlier song) would leave
    // the song at its end; a stream whose length is not known yet takes it.
    const int length = getLength();
    const int at = milliseconds > 0 && milliseconds < length ? milliseconds : 0;
    if (at != getPosition()) setPosition(at);
    return 1;
}

bool AudioPlayer::cued() const {
    std::lock_guard lock(mutex_);
    return cued_ != 0 && cued_ == stream_;
}

bool AudioPlayer::keepCueWithinSong() {
    engine::Handle h = 0;
    {
        std::lock_guard lock(mutex_);
        if (cued_ == 0 || cued_ != stream_) return false;
        h = stream_;
    }
    // By its handle: a stream another thread opens meanwhile is left alone.
    const int length = toMilliseconds(h, engine::channelGetLength(h), -2);
    const int position = toMilliseconds(h, engine::channelGetPosition(h), -1);
    if (length < 0 || position < length || position <= 0) return false;
    if (!engine::channelSetPosition(h, 0)) return false;
    notifyMotion();
    return true;
}

int AudioPlayer::setMasterVolume(int percent) {
    if (percent < 0 || percent > 100) return 0;
    return engine::setVolume(static_cast<float>(percent) / 100.0f) ? 1 : 0;
}

int AudioPlayer::getMasterVolume() { return static_cast<int>(engine::getVolume() * 100.0f); }

int AudioPlayer::getPosition() {
    engine::Handle h = stream();
    if (!h) return -1;
    return toMilliseconds(h, engine::channelGetPosition(h), -1);
}

int AudioPlayer::getLength() {
    engine::Handle h = stream();
    if (!h) return -2;
    return toMilliseconds(h, engine::channelGetLength(h), -2);
}

int AudioPlayer::setPosition(int milliseconds) {
    engine::Handle h = stream();
    if (!h) return 0;
    std::int64_t bytes = engine::channelSeconds2Bytes(h, static_cast<double>(milliseconds) / 1000.0);
    if (!engine::channelSetPosition(h, bytes)) return 0;
    notifyMotion();
    return 1;
}

void AudioPlayer::setMotionListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    motionListener_ = std::move(listener);
}

std::uint64_t AudioPlayer::motionCount() const { return motionCount_.load(); }

void AudioPlayer::notifyMotion() {
    ++motionCount_;
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        listener = motionListener_;
    }
    if (listener) listener();
}

int AudioPlayer::getState() {
    engine::Handle h = stream();
    if (!h) return PlayerState::NoStream;
    const int state = static_cast<int>(engine::channelIsActive(h));
    // A cued stream has not started; to the views it rests paused.
    if (state == PlayerState::Stopped && cued()) return PlayerState::Paused;
    return state;
}

int AudioPlayer::setVolume(int percent) {
    if (percent < 0 || percent > 100) return 0;
    // The stream is not tested first: without one the engine refuses the call.
    return engine::channelSetVolume(stream(), static_cast<float>(percent) / 100.0f) ? 1 : 0;
}

int AudioPlayer::getVolume() {
    auto volume = engine::channelGetVolume(stream());
    return volume ? static_cast<int>(*volume * 100.0f + 1e-4f) : 0;
}

int AudioPlayer::getLastError() { return static_cast<int>(engine::errorGetCode()); }

std::string AudioPlayer::deviceName(int device) { return engine::deviceName(device).value_or(""); }

void AudioPlayer::loadPlugins(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) return;
    while (dirent* e = readdir(dir.get())) {
        if (fnmatch("bass*.so", e->d_name, 0) != 0) continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        (void)engine::pluginLoad(path);  // an add-on that does not load is skipped
    }
}

AudioTags AudioPlayer::readTags(const std::string& file) {
    return readTagsFromFile(file.empty() ? openFilePath() : file);
}

bool AudioPlayer::writeTags(const std::string& file, const std::optional<std::string>& title,
                            const std::optional<std::string>& artist, const std::optional<std::string>& album,
                            const std::optional<Bytes>& picture) {
    return writeTagsToFile(file, title, artist, album, picture);
}

std::string downloadSavePath() {
    std::lock_guard lock(savePathMutex);
    return savePath;
}

std::string streamSaveFolder() { return privateCacheFolder("streams"); }

std::string streamSavePath(const std::string& songId) {
    if (!isDecimalId(songId)) return {};
    std::string folder = streamSaveFolder();
    if (folder.empty()) return {};
    return folder + "/TempMusic_" + songId + ".tmp";
}
