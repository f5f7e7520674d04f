#include "app/companions/extension_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/eventfd.h>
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

ExtensionChannel::WriteResult ExtensionChannel::write(char kind, std::string_view bytes) {
    std::lock_guard guard(mutex_);
    acceptLocked();
    if (!peer_.valid()) return Failed;
    // An empty line would change nothing on Perchlet.
    if (bytes.empty()) return Sent;
    iovec parts[2] = {{&kind, 1}, {const_cast<char*>(bytes.data()), bytes.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        // A packet goes whole or not at all.
        ssize_t n = ::sendmsg(peer_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n) == bytes.size() + 1 ? Sent : Failed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Full;
        // One oversized message, or no memory for it now, leaves the peer as
        // it is; anything else means it is gone for good.
        if (errno != EMSGSIZE && errno != ENOBUFS) peer_ = UniqueFd();
        return Failed;
    }
}

void ExtensionChannel::waitWritable(int wakeFd, int timeoutMs) {
    UniqueFd watched;
    {
        std::lock_guard guard(mutex_);
        if (!peer_.valid()) return;
        // A copy of the descriptor, so that the wait needs no lock.
        watched = UniqueFd(::fcntl(peer_.get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!watched.valid()) return;
    pollfd fds[2] = {{watched.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    // A signal ends the wait early; the caller looks again.
    ::poll(fds, 2, timeoutMs);
}

void ExtensionChannel::shutdown() {
    std::lock_guard guard(mutex_);
    server_.reset();
    peer_ = UniqueFd();
}

// ---- the writer -------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// What a message is; of each kind only the newest waits.
enum class Slot { Title, Artist, LyricLine, Close };

struct Outgoing {
    std::shared_ptr<ExtensionChannel> channel;
    Slot slot = Slot::LyricLine;
    char kind = 0;
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
    std::uint64_t order = 0;  // when it was posted
    Clock::time_point giveUpAt{};  // a close: when a full socket no longer holds it back
};

// The most messages that wait in order before only the newest of each kind
// is kept, as when the socket is full.
constexpr std::size_t kMaxWaiting = 64;

// Sends what waits on its own thread, oldest first. While a channel's socket
// is full (or too much waits) only the newest message of each kind waits for
// it, so a peer that does not read makes nothing pile up.
class ExtensionWriter {
public:
    ExtensionWriter() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~ExtensionWriter() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wakeUp();
        if (thread_.joinable()) thread_.join();
    }

    void post(Outgoing message) {
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
            message.order = ++posted_;
            // What still waits for an earlier channel goes, except its close.
            std::erase_if(pending_,
                          [&](const Outgoing& o) { return o.channel != message.channel && o.slot != Slot::Close; });
            const std::shared_ptr<ExtensionChannel> channel = message.channel;
            pending_.push_back(std::move(message));
            if (channel == fullChannel_ || pending_.size() > kMaxWaiting) keepNewestOfEachKind(channel);
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wakeUp();
    }

    bool waitIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return pending_.empty() && !busy_; });
    }

private:
    void wakeUp() {
        wake_.notify_all();
        const std::uint64_t one = 1;
        if (eventFd_.valid()) (void)!::write(eventFd_.get(), &one, sizeof one);
    }

    // Wake-ups from before a look at what waits are spent by that look.
    void spendWakeUps() {
        std::uint64_t count = 0;
        if (eventFd_.valid()) (void)!::read(eventFd_.get(), &count, sizeof count);
    }

    // Of the messages waiting for the channel, only the newest of each kind stays.
    void keepNewestOfEachKind(const std::shared_ptr<ExtensionChannel>& channel) {
        std::erase_if(pending_, [&](const Outgoing& o) {
            return o.channel == channel && std::any_of(pending_.begin(), pending_.end(), [&](const Outgoing& newer) {
                       return newer.channel == channel && newer.slot == o.slot && newer.order > o.order;
                   });
        });
    }

    // A close the socket did not take in time: its channel ends without it,
    // and what else waits for that channel goes with it.
    void endClosesGivenUp() {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<ExtensionChannel>> ended;
        for (const Outgoing& o : pending_)
            if (o.slot == Slot::Close && o.giveUpAt <= now) ended.push_back(o.channel);
        for (const std::shared_ptr<ExtensionChannel>& channel : ended) {
            std::erase_if(pending_, [&](const Outgoing& o) { return o.channel == channel; });
            if (channel == fullChannel_) fullChannel_.reset();
            channel->shutdown();
        }
    }

    // Milliseconds until the first waiting close is given up; -1 when none waits.
    int msUntilAGiveUp() const {
        const auto now = Clock::now();
        int limit = -1;
        for (const Outgoing& o : pending_) {
            if (o.slot != Slot::Close) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(o.giveUpAt - now).count();
            const int ms = static_cast<int>(std::max<std::int64_t>(left, 1));
            if (limit < 0 || ms < limit) limit = ms;
        }
        return limit;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            endClosesGivenUp();
            if (pending_.empty()) {
                idle_.notify_all();
                if (stopping_) return;
                continue;
            }
            spendWakeUps();
            const Outgoing message = *std::min_element(
                pending_.begin(), pending_.end(), [](const Outgoing& a, const Outgoing& b) { return a.order < b.order; });
            busy_ = true;
            lock.unlock();
            const ExtensionChannel::WriteResult result = message.channel->write(message.kind, message.bytes);
            lock.lock();
            if (result == ExtensionChannel::Full) {
                fullChannel_ = message.channel;
                keepNewestOfEachKind(message.channel);
            } else if (message.channel == fullChannel_) {
                fullChannel_.reset();
            }
            if (result == ExtensionChannel::Full && !stopping_) {
                // It waits, and whatever is posted meanwhile waits with it.
                const int waitLimit = msUntilAGiveUp();
                lock.unlock();
                message.channel->waitWritable(eventFd_.get(), waitLimit);
                lock.lock();
            } else {
                // Unless a newer one of its kind took its place meanwhile.
                std::erase_if(pending_, [&](const Outgoing& o) { return o.order == message.order; });
                if (message.slot == Slot::Close) message.channel->shutdown();
                if (result == ExtensionChannel::Sent && message.pauseAfter.count() > 0)
                    wake_.wait_for(lock, message.pauseAfter, [this] { return stopping_; });
            }
            busy_ = false;
            if (pending_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    UniqueFd eventFd_;  // ends the wait for a full socket when something new was posted
    std::vector<Outgoing> pending_;
    std::shared_ptr<ExtensionChannel> fullChannel_;  // whose socket was full at the last write to it
    std::uint64_t posted_ = 0;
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

void post(Slot slot, char kind, std::string bytes, std::chrono::milliseconds pauseAfter = {}) {
    std::shared_ptr<ExtensionChannel> channel = currentChannel();
    if (!channel) return;
    Outgoing message{std::move(channel), slot, kind, std::move(bytes), pauseAfter};
    if (slot == Slot::Close) message.giveUpAt = Clock::now() + kCloseHoldLimit;
    writer().post(std::move(message));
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

void writeSwitch(std::string_view name, bool checked) {
    writeSetting(name, checked ? kTrueText : kFalseText, WriteOrigin::User);
}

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
    post(Slot::Title, ExtensionMessageKind::Command, "[XUpdateX](X1X)" + std::string(title), kTrackInfoGap);
    post(Slot::Artist, ExtensionMessageKind::Command, "[XUpdateX](X2X)" + std::string(artist), kTrackInfoGap);
}

void writeLyricLineToExtension(const Bytes& line) {
    post(Slot::LyricLine, ExtensionMessageKind::LyricLine, std::string(line.begin(), line.end()));
}

void sendCloseToExtension() {
    post(Slot::Close, ExtensionMessageKind::Command, std::string(kExtensionCloseMessage));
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
