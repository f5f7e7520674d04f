/*
 * Sends now-playing and lyric text to a separately launched helper program over a local socket.
 * startExtension checks that the program is executable, clears stale locks, opens a listening
 * ExtensionChannel under a random name, and launches the program with that name and a window id.
 * post snapshots the current channel and queues bytes on a single background ExtensionWriter,
 * which writes them in order and may pause or shut the channel after each one. A channel accepts
 * its single peer lazily on a write and stops listening then. installExtensionBridge connects the
 * now-playing listener and the lyric clock, and the switch handlers save settings and restart the
 * program after a delay.
 */
#include "app/extension_bridge.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/globals.h"
#include "app/main_window.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "platform/runtime_dir.h"
#include "platform/instance_lock.h"
#include "playback/lyric_clock.h"
#include "playback/now_playing.h"

// ---- the channel ------------------------------------------------------------

std::shared_ptr<ExtensionChannel> ExtensionChannel::open(const std::string& folder, std::string_view name) {
    LocalServerResult listening = LocalServer::listenIn(folder, name);
    // No listening server means no channel; callers then hold null, and post drops every message.
    if (!listening.server) return nullptr;
    std::string path = listening.server->path();
    return std::shared_ptr<ExtensionChannel>(new ExtensionChannel(std::move(listening.server), std::move(path)));
}

bool ExtensionChannel::write(std::string_view bytes) {
    std::lock_guard guard(mutex_);
    if (!peer_.valid() && server_) {
        // A zero timeout keeps the accept from waiting. Until a peer connects, every write returns
        // false and its bytes are dropped.
        peer_ = server_->accept(std::chrono::milliseconds(0));
        // One peer only: nobody else may connect and read the lines.
        if (peer_.valid()) server_.reset();
    }
    if (!peer_.valid()) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps a full
        // buffer from blocking. Partial sends loop on the remainder.
        ssize_t n = ::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full buffer returns false but keeps the peer. Any other error drops it, and since the
        // server was released on accept, every later write on this channel returns false.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peer_ = UniqueFd();  // gone for good
        return false;
    }
    return true;
}

// Stops listening and closes the peer; all later writes on this channel return false.
void ExtensionChannel::shutdown() {
    std::lock_guard guard(mutex_);
    server_.reset();
    peer_ = UniqueFd();
}

// ---- the writer -------------------------------------------------------------

namespace {

struct Outgoing {
    // Holding the channel by shared_ptr keeps it alive for queued messages after startExtension
    // replaces extensionPipe.
    std::shared_ptr<ExtensionChannel> channel;
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
    bool closeAfter = false;
};

// Sends queued messages in order on its own thread.
class ExtensionWriter {
public:
    // run returns only once the queue is empty, and post refuses new messages after stopping_ is
    // set, so messages already queued are still written before the join.
    ~ExtensionWriter() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(Outgoing message) {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(message));
        // The thread starts on the first post and stays alive until destruction.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // True when the queue is empty and no message is in flight within the limit, false on
        // timeout.
        return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Outgoing message = std::move(queue_.front());
            queue_.pop_front();
            // busy_ covers the message being written or paused on after it leaves the queue, so
            // waitIdle does not report idle early.
            busy_ = true;
            // Unlocked for the write and the pause, so post never waits on socket I/O or sleeps.
            lock.unlock();
            message.channel->write(message.bytes);  // a failed write is ignored
            if (message.closeAfter) message.channel->shutdown();
            // The sleep delays the next queued message, which is how the gaps between messages are
            // made.
            if (message.pauseAfter.count() > 0) std::this_thread::sleep_for(message.pauseAfter);
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Outgoing> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

ExtensionWriter& writer() {
    // Built on first use and destroyed at program exit, which joins the thread.
    static ExtensionWriter w;
    return w;
}

std::mutex channelMutex;
std::shared_ptr<ExtensionChannel> extensionPipe;  // the current channel; null before the first start
ExtensionHost host;
QTimer* restartTimer = nullptr;

std::shared_ptr<ExtensionChannel> currentChannel() {
    std::lock_guard guard(channelMutex);
    return extensionPipe;
}

// With no current channel the bytes are dropped silently.
void post(std::string bytes, std::chrono::milliseconds pauseAfter = {}, bool closeAfter = false) {
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    if (!channel) return;
    writer().post({std::move(channel), std::move(bytes), pauseAfter, closeAfter});
}

std::string programPath() {
    if (!host.programPath.empty()) return host.programPath;
    // Without a host override, the program is a fixed file name next to the application.
    return QCoreApplication::applicationDirPath().toStdString() + "/perchlet";
}

bool isProgramFile(const std::string& path) {
    struct stat st {};
    // Requires an existing regular file that this process may execute.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void writeSwitch(std::string_view name, bool checked) { writeSetting(name, checked ? kTrueText : kFalseText); }

class NowPlayingToExtension : public NowPlayingListener {
public:
    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override {
        // Only a new song sends anything; other changes are ignored.
        if (changes & SongStarted) sendTrackInfoToExtension(model.title(), model.artist());
    }
};

}  // namespace

void setExtensionHost(ExtensionHost h) { host = std::move(h); }

void startExtension() {
    const std::string program = programPath();
    if (!isProgramFile(program)) return;
    // The name is the prefix plus a number from 0 to 1000 from rand() % 1001.
    const std::string name = std::string(kExtensionPipePrefix) + std::to_string(std::rand() % 1001);
    std::string folder = host.folder;
    if (folder.empty()) folder = runtimeDir().path;
    // Lock files of sockets whose Kelvo was killed before letting go of them.
    if (!folder.empty()) removeStaleInstanceLocksIn(folder, kExtensionPipePrefix);
    // An empty folder leaves no channel, but the program is still launched below.
    std::shared_ptr<ExtensionChannel> channel = folder.empty() ? nullptr : ExtensionChannel::open(folder, name);
    {
        std::lock_guard guard(channelMutex);
        // Replaces any earlier channel; queued messages keep the old one alive until they are
        // written.
        extensionPipe = std::move(channel);
    }
    const unsigned long long window =
        host.windowId ? host.windowId() : (mainWindow ? static_cast<unsigned long long>(mainWindow->winId()) : 0);
    const std::vector<std::string> args = {name, std::to_string(window)};
    if (host.launch) {
        // A host launcher replaces the detached process start.
        host.launch(program, args);
        return;
    }
    QStringList qargs;
    for (const std::string& a : args) qargs << QString::fromStdString(a);
    QProcess::startDetached(QString::fromStdString(program), qargs);
}

std::string extensionSocketPath() {
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    // Empty when no channel is open.
    return channel ? channel->path() : std::string();
}

void sendTrackInfoToExtension(std::string_view title, std::string_view artist) {
    // Perchlet reads whatever arrived since its last poll as one message: a
    // pause after each keeps the artist from sharing a read with the first
    // lyric line, as the title's keeps it from sharing one with the artist.
    post("[XUpdateX](X1X)" + std::string(title), kTrackInfoGap);
    // The artist goes on the same channel snapshot logic, each message taking its own current
    // channel.
    post("[XUpdateX](X2X)" + std::string(artist), kTrackInfoGap);
}

// The bytes are sent exactly as given, with no pause after them.
void writeLyricLineToExtension(const Bytes& line) { post(std::string(line.begin(), line.end())); }

void sendCloseToExtension() {
    // The close message shuts the channel after it is written. The wait gives up after 500 ms and
    // its result is ignored.
    post(std::string(kExtensionCloseMessage), {}, true);
    waitExtensionWrites(std::chrono::milliseconds(500));
}

bool waitExtensionWrites(std::chrono::milliseconds limit) { return writer().waitIdle(limit); }

void onExtensionSwitchToggled(bool checked) {
    // The close is sent whether the switch was turned on or off, so turning it on restarts the
    // program.
    writeSwitch("Moudle\\switch", checked);
    sendCloseToExtension();
    // A later toggle cancels a start still pending from an earlier one.
    if (!restartTimer) {
        // Created once, parented to the application, and reused by every toggle.
        restartTimer = new QTimer(QCoreApplication::instance());
        restartTimer->setSingleShot(true);
        restartTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(restartTimer, &QTimer::timeout, [] { startExtension(); });
    }
    restartTimer->stop();
    // stop() cancels any start still pending, and only an on toggle schedules a new one.
    if (checked) restartTimer->start(kExtensionRestartDelay);
}

void onExtensionLyricsToggled(bool checked) { writeSwitch("Moudle\\showLyrics", checked); }
void onExtensionMusicInfoToggled(bool checked) { writeSwitch("Moudle\\showMusicInfo", checked); }
void onExtensionSpectrumToggled(bool checked) { writeSwitch("Moudle\\showSpectrum", checked); }
void onExtensionBrandToggled(bool checked) { writeSwitch("Moudle\\showKelCopyright", checked); }

void sendTestInfoToExtension() { sendTrackInfoToExtension("测试信息", "测试信息"); }

// With its two-byte terminator, as the test button has always sent it.
void sendTestLyricToExtension() { sendLyricLineToExtension(wideText("测试歌词")); }

void installExtensionBridge() {
    // The static flag makes repeated calls add the listener and hook only once.
    static NowPlayingToExtension listener;
    static bool installed = false;
    if (installed) return;
    installed = true;
    nowPlaying().addListener(&listener);
    // The lyric clock writes each line through post, with no pause.
    lyricClockHooks().writeToExtension = writeLyricLineToExtension;
}

void startExtensionAtStartup() {
    // Starts the program only when the saved switch reads as kTrueText.
    if (readSetting("Moudle\\switch", "假") == kTrueText) startExtension();
}
