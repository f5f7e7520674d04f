#include "app/companions/extension_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "foundation/extension_message_kinds.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "playback/lyric_clock.h"
#include "playback/now_playing.h"

extern char** environ;

// ---- the channel ------------------------------------------------------------

std::shared_ptr<ExtensionChannel> ExtensionChannel::open(const std::string& folder, std::string_view name) {
    LocalServerResult listening = LocalServer::listenIn(folder, name, SOCK_SEQPACKET);
    if (!listening.server) return nullptr;
    std::string path = listening.server->path();
    return std::shared_ptr<ExtensionChannel>(new ExtensionChannel(std::move(listening.server), std::move(path)));
}

void ExtensionChannel::acceptLocked() {
    if (peer_.valid() || !server_) return;
    peer_ = server_->accept(std::chrono::milliseconds(0));
    if (!peer_.valid()) return;
    // One peer only: nobody else may connect and read the lines.
    server_.reset();
    peerIsNew_ = true;
}

bool ExtensionChannel::takeNewPeer() {
    std::lock_guard guard(mutex_);
    acceptLocked();
    return std::exchange(peerIsNew_, false);
}

bool ExtensionChannel::write(char kind, std::string_view bytes) {
    std::lock_guard guard(mutex_);
    acceptLocked();
    if (!peer_.valid()) return false;
    // An empty line would change nothing on Perchlet.
    if (bytes.empty()) return true;
    iovec parts[2] = {{&kind, 1}, {const_cast<char*>(bytes.data()), bytes.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        // A packet goes whole or not at all.
        ssize_t n = ::sendmsg(peer_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n) == bytes.size() + 1;
        if (errno == EINTR) continue;
        // A full buffer or one oversized message leaves the peer as it is.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EMSGSIZE && errno != ENOBUFS)
            peer_ = UniqueFd();  // gone for good
        return false;
    }
}

void ExtensionChannel::shutdown() {
    std::lock_guard guard(mutex_);
    server_.reset();
    peer_ = UniqueFd();
}

// ---- the writer -------------------------------------------------------------

namespace {

struct Outgoing {
    std::shared_ptr<ExtensionChannel> channel;
    char kind = 0;
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
    bool closeAfter = false;
};

// Sends queued messages in order on its own thread.
class ExtensionWriter {
public:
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
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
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
            busy_ = true;
            lock.unlock();
            message.channel->write(message.kind, message.bytes);  // a failed write is ignored
            if (message.closeAfter) message.channel->shutdown();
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
    static ExtensionWriter w;
    return w;
}

std::mutex channelMutex;
std::shared_ptr<ExtensionChannel> extensionPipe;  // the current channel; null before the first start
ExtensionHost host;
QTimer* restartTimer = nullptr;
// Window thread: looks for Perchlet's connection after a start.
QTimer* peerTimer = nullptr;
QElapsedTimer peerWaited;

std::shared_ptr<ExtensionChannel> currentChannel() {
    std::lock_guard guard(channelMutex);
    return extensionPipe;
}

void post(char kind, std::string bytes, std::chrono::milliseconds pauseAfter = {}, bool closeAfter = false) {
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    if (!channel) return;
    writer().post({std::move(channel), kind, std::move(bytes), pauseAfter, closeAfter});
}

// The generator is seeded once from the system's random source, so that each
// run of Kelvo draws names of its own. Window thread only.
int drawSocketNumber() {
    static const bool seeded = [] {
        std::srand(std::random_device{}());
        return true;
    }();
    (void)seeded;
    return std::rand() % 1001;
}

std::string programPath() {
    if (!host.programPath.empty()) return host.programPath;
    return QCoreApplication::applicationDirPath().toStdString() + "/perchlet";
}

bool isProgramFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void writeSwitch(std::string_view name, bool checked) { writeSetting(name, checked ? kTrueText : kFalseText); }

class NowPlayingToExtension : public NowPlayingListener {
public:
    void nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) override {
        if (!(changes & SongStarted)) return;
        sendTrackInfoToExtension(model.title(), model.artist());
        // The new song has no line yet; the old one must not stay until the
        // first line of the new one (or, without lyrics, for the whole song).
        sendLyricLineToExtension(kBlankLyricLine);
    }
};

// A Perchlet that connects after the song started has missed its messages:
// it is told the song and the line now playing.
void tellNewPeerWhatPlays() {
    const NowPlaying& model = nowPlaying();
    if (model.title().empty() && model.artist().empty()) return;  // nothing played yet
    sendTrackInfoToExtension(model.title(), model.artist());
    if (!model.lastSentLyricLine().empty()) writeLyricLineToExtension(model.lastSentLyricLine());
}

}  // namespace

void checkExtensionPeer() {
    auto stopLooking = [] {
        if (peerTimer) peerTimer->stop();
    };
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    if (!channel) return stopLooking();
    if (channel->takeNewPeer()) {
        stopLooking();
        tellNewPeerWhatPlays();
    } else if (peerWaited.isValid() && peerWaited.elapsed() > kPeerCheckLimit.count()) {
        stopLooking();
    }
}

namespace {

void watchForPeer() {
    if (!peerTimer) {
        peerTimer = new QTimer(QCoreApplication::instance());
        QObject::connect(peerTimer, &QTimer::timeout, [] { checkExtensionPeer(); });
    }
    peerWaited.start();
    peerTimer->start(kPeerCheckInterval);
}

// Perchlet runs as our child in a session of its own (a terminal's Ctrl+C
// does not reach it); a thread of its own waits for its end, so that it never
// stays behind as a zombie. The thread touches nothing else and may still be
// waiting when Kelvo ends.
void launchAndReap(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, pointers.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void setExtensionHost(ExtensionHost h) { host = std::move(h); }

void startExtension() {
    const std::string program = programPath();
    if (!isProgramFile(program)) return;
    const std::string name = std::string(kExtensionPipePrefix) + std::to_string(drawSocketNumber());
    std::string folder = host.folder;
    if (folder.empty()) folder = runtimeDir().path;
    // Lock files of sockets whose Kelvo was killed before letting go of them.
    if (!folder.empty()) removeStaleInstanceLocksIn(folder, kExtensionPipePrefix);
    std::shared_ptr<ExtensionChannel> channel = folder.empty() ? nullptr : ExtensionChannel::open(folder, name);
    {
        std::lock_guard guard(channelMutex);
        extensionPipe = std::move(channel);
    }
    const unsigned long long window =
        host.windowId ? host.windowId() : (mainWindow ? static_cast<unsigned long long>(mainWindow->winId()) : 0);
    const std::vector<std::string> args = {name, std::to_string(window)};
    if (host.launch)
        host.launch(program, args);
    else
        launchAndReap(program, args);
    watchForPeer();
}

std::string extensionSocketPath() {
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    return channel ? channel->path() : std::string();
}

void sendTrackInfoToExtension(std::string_view title, std::string_view artist) {
    // Each write is one message to Perchlet; the pause after each keeps the
    // pace Perchlet was made for (one message a poll when it keeps up).
    post(ExtensionMessageKind::Command, "[XUpdateX](X1X)" + std::string(title), kTrackInfoGap);
    post(ExtensionMessageKind::Command, "[XUpdateX](X2X)" + std::string(artist), kTrackInfoGap);
}

void writeLyricLineToExtension(const Bytes& line) {
    post(ExtensionMessageKind::LyricLine, std::string(line.begin(), line.end()));
}

void sendCloseToExtension() {
    post(ExtensionMessageKind::Command, std::string(kExtensionCloseMessage), {}, true);
    waitExtensionWrites(std::chrono::milliseconds(500));
}

bool waitExtensionWrites(std::chrono::milliseconds limit) { return writer().waitIdle(limit); }

void onExtensionSwitchToggled(bool checked) {
    writeSwitch("Moudle\\switch", checked);
    sendCloseToExtension();
    // A later toggle cancels a start still pending from an earlier one.
    if (!restartTimer) {
        restartTimer = new QTimer(QCoreApplication::instance());
        restartTimer->setSingleShot(true);
        restartTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(restartTimer, &QTimer::timeout, [] { startExtension(); });
    }
    restartTimer->stop();
    if (checked) restartTimer->start(kExtensionRestartDelay);
}

void onExtensionLyricsToggled(bool checked) { writeSwitch("Moudle\\showLyrics", checked); }
void onExtensionMusicInfoToggled(bool checked) { writeSwitch("Moudle\\showMusicInfo", checked); }
void onExtensionSpectrumToggled(bool checked) { writeSwitch("Moudle\\showSpectrum", checked); }
void onExtensionBrandToggled(bool checked) { writeSwitch("Moudle\\showKelCopyright", checked); }

void sendTestInfoToExtension() { sendTrackInfoToExtension("测试信息", "测试信息"); }

// The test line carries its two-byte terminator; Perchlet stops reading at it.
void sendTestLyricToExtension() { sendLyricLineToExtension(wideText("测试歌词")); }

void installExtensionBridge() {
    static NowPlayingToExtension listener;
    static bool installed = false;
    if (installed) return;
    installed = true;
    nowPlaying().addListener(&listener);
    lyricClockHooks().writeToExtension = writeLyricLineToExtension;
}

void startExtensionAtStartup() {
    if (readSetting("Moudle\\switch", "假") == kTrueText) startExtension();
}
