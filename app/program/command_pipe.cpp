#include "app/program/command_pipe.h"

#include <QApplication>
#include <QTimer>

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/playback_handlers.h"
#include "app/program/program.h"
#include "app/program/startup.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "platform/local_socket.h"
#include "platform/regular_file.h"
#include "platform/runtime_dir.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"
#include "playback/transport.h"

namespace {

using namespace std::chrono_literals;

// Not opened, so a FIFO or a device never blocks here; /proc and its kind
// are refused too, so they never reach the saved play list.
bool isRegularFile(const std::string& path) { return isStoredRegularFile(path); }

CommandPipeActions& actions() {
    static auto* current = new CommandPipeActions(defaultCommandPipeActions());
    return *current;
}

// A message handed from the reader to the window thread; the reader waits
// until its command has run before it takes the next connection.
struct Delivery {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;

    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_all();
    }
    void wait(const WorkerContext& worker) {
        std::unique_lock lock(mutex);
        while (!done && !worker.stopRequested()) ran.wait_for(lock, 100ms);
    }
};

struct Pending {
    std::string bytes;
    std::shared_ptr<Delivery> delivery;
};

// Window thread.
std::deque<Pending>& inbox() {
    static auto* queue = new std::deque<Pending>();
    return *queue;
}
bool draining = false;
bool retryScheduled = false;
// The reader worker that serves the command pipe; empty until it starts and
// once it is stopped.
WorkerHandle commandPipe;
std::string readerFolder;

// Written by the reader, read by anyone.
std::mutex pathMutex;
std::string listeningPath;

void setListeningPath(const std::string& path) {
    std::lock_guard lock(pathMutex);
    listeningPath = path;
}

void drainInbox();

void retryWhenFree() {
    if (retryScheduled) return;
    retryScheduled = true;
    QTimer::singleShot(100, qApp, [] {
        retryScheduled = false;
        drainInbox();
    });
}

void drainInbox() {
    // A command waiting in a nested event loop (a modal message, a fade)
    // finishes first; the loop below then takes what came meanwhile.
    if (draining) return;
    draining = true;
    while (!inbox().empty()) {
        // Commands run as their own controls' handlers would, and those
        // cannot run under a modal window, nor while a song's stream address
        // is on its way (a play started meanwhile would be refused).
        if (QApplication::activeModalWidget() || playRequestWaiting()) {
            retryWhenFree();
            break;
        }
        Pending next = std::move(inbox().front());
        inbox().pop_front();
        handleCommandPipeMessage(next.bytes);
        next.delivery->finish();
    }
    draining = false;
}

void runReader(const WorkerContext& worker, const std::string& folder) {
    std::unique_ptr<LocalServer> server;
    bool reported = false;
    // The stop wakes the reader's wait for a client: it sleeps until one comes.
    auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake->valid())
        worker.onStop([wake] {
            const std::uint64_t one = 1;
            (void)!::write(wake->get(), &one, sizeof one);
        });
    while (!worker.stopRequested()) {
        if (!server) {
            LocalServerResult made = folder.empty() ? LocalServer::listen(instanceId)
                                                    : LocalServer::listenIn(folder, instanceId);
            if (!made.server) {
                if (!reported) std::fprintf(stderr, "kelvo: the command pipe cannot listen: %s\n", made.error.c_str());
                reported = true;
                worker.sleepFor(100ms);
                continue;
            }
            server = std::move(made.server);
            setListeningPath(server->path());
        }
        UniqueFd client = server->accept(wake->valid() ? std::chrono::milliseconds(std::chrono::hours(1)) : 100ms, wake->get());
        if (!client.valid()) continue;
        ReceivedMessage message = receiveMessage(client.get(), kCommandPipeMaxBytes, kCommandPipeReadLimit);
        client = UniqueFd();
        // A message over the cap would only be a cut path or record.
        if (message.tooLarge || message.bytes.empty()) continue;
        auto delivery = std::make_shared<Delivery>();
        worker.post([bytes = std::move(message.bytes), delivery]() mutable {
            inbox().push_back({std::move(bytes), delivery});
            drainInbox();
        });
        delivery->wait(worker);
    }
}

void startReader() {
    commandPipe = startThread([folder = readerFolder](const WorkerContext& worker) { runReader(worker, folder); });
}

// Whether a record from outside may be played: ids that go into addresses
// are decimal, and a local file is a regular file.
enum class RecordVerdict { Play, Refuse, Ignore };

RecordVerdict judgeRecord(std::string_view record) {
    const SongRecordFields song = readSongRecord(record);
    if (song.type == kTypeNetease) return isDecimalId(song.id) ? RecordVerdict::Play : RecordVerdict::Refuse;
    if (song.type == kTypeBasic) return isRegularFile(song.direct) ? RecordVerdict::Play : RecordVerdict::Refuse;
    if (song.type == kTypePlaylist) return isDecimalId(song.id) ? RecordVerdict::Play : RecordVerdict::Ignore;
    return RecordVerdict::Play;
}

}  // namespace

CommandPipeActions defaultCommandPipeActions() {
    CommandPipeActions a;
    // A song from another program has no row: the saved point names none.
    a.playSongRecord = playWithoutRow;
    a.playAndQueueFile = playAndQueueLocalFile;
    // A window hidden in the notification area stays there; a minimised one
    // comes back, and so does the mini window in the main window's place.
    a.activateMainWindow = bringOpenWindowsBack;
    a.togglePlayPause = togglePlayPause;
    a.playNext = playNext;
    a.playPrevious = playPrevious;
    a.refusePayload = showPlayFailedMessage;
    return a;
}

void setCommandPipeActions(CommandPipeActions replacement) { actions() = std::move(replacement); }

void playFileFromOutside(const std::string& path) {
    if (isRegularFile(path)) actions().playAndQueueFile(path);
    else actions().refusePayload();
}

void handleCommandPipeMessage(std::string_view bytes) {
    const PipeMessage message = parseCommandPipeMessage(bytes);
    // A copy: a command may run a nested event loop in which the actions change.
    const CommandPipeActions a = actions();
    switch (message.command) {
    case PipeCommand::None: break;
    case PipeCommand::Into:
        switch (judgeRecord(message.payload)) {
        case RecordVerdict::Play: a.playSongRecord(message.payload); break;
        case RecordVerdict::Refuse: a.refusePayload(); break;
        case RecordVerdict::Ignore: break;
        }
        break;
    case PipeCommand::Open:
        if (isRegularFile(message.payload)) a.playSongRecord(makeSongRecord(kTypeBasic, message.payload));
        else a.refusePayload();
        break;
    case PipeCommand::Dire:
        if (!message.payload.empty()) playFileFromOutside(message.payload);
        a.activateMainWindow();
        break;
    case PipeCommand::Fire: a.activateMainWindow(); break;
    case PipeCommand::Play:
    case PipeCommand::Stop: a.togglePlayPause(); break;
    case PipeCommand::Next: a.playNext(); break;
    case PipeCommand::Last: a.playPrevious(); break;
    }
}

void openCommandPipe() { openCommandPipeIn({}); }

void openCommandPipeIn(const std::string& folder) {
    closeCommandPipe();
    readerFolder = folder;
    startReader();
}

void recreateCommandPipe() {
    closeCommandPipe();
    startReader();
}

void closeCommandPipe() {
    if (!commandPipe) return;
    killThread(commandPipe);
    commandPipe.reset();
    setListeningPath({});
}

std::string commandPipeSocketPath() {
    std::lock_guard lock(pathMutex);
    return listeningPath;
}

bool sendCommandPipeMessage(const std::string& socketPath, std::string_view text, std::chrono::milliseconds wait) {
    UniqueFd fd = connectLocalSocket(socketPath, wait);
    if (!fd.valid()) return false;
    bool sent = sendAll(fd.get(), commandPipeBytes(text));
    ::shutdown(fd.get(), SHUT_WR);
    return sent;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> localPathOfFileUri(std::string_view uri) {
    if (!startsWithNoCase(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        // Only this machine's files: no host, or localhost.
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A name's own '?' and '#' come escaped; bare ones end the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(rest[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        // A NUL would cut the path short wherever it goes next.
        if (c == '\0') return std::nullopt;
        path += c;
        i += 2;
    }
    return path;
}

std::string absoluteFileArgument(const std::string& argument) {
    if (argument.empty()) return argument;
    // Launchers may pass a file URI; one of this machine becomes its path.
    // Anything else is a name in this folder (one of another host names no
    // file there and is refused).
    if (std::optional<std::string> path = localPathOfFileUri(argument)) return *path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    return error ? argument : absolute.string();
}

int forwardCommandLine(const std::string& socketPath, const std::vector<std::string>& args,
                       std::chrono::milliseconds wait) {
    if (args.empty()) {
        // Started again without a file, Kelvo brings the running copy forward.
        if (!socketPath.empty()) sendCommandPipeMessage(socketPath, "[FIRE]", wait);
        return 0;
    }
    const std::string file = absoluteFileArgument(args.front());
    if (!socketPath.empty() && sendCommandPipeMessage(socketPath, "[DIRE]" + file, wait)) return 0;
    // The user asked for this file: a silent end with success would lose it.
    std::fprintf(stderr, "kelvo: %s was not handed to the running copy: its command pipe %s took no message within %lld ms\n",
                 file.c_str(), socketPath.empty() ? "(no runtime folder)" : socketPath.c_str(),
                 static_cast<long long>(wait.count()));
    return 1;
}

void forwardCommandLineToRunningInstance() {
    RuntimeDirResult dir = runtimeDir();
    endProgram(forwardCommandLine(dir.ok() ? localSocketPath(dir.path, instanceId) : std::string(), commandLineArgs,
                                  kCommandPipeConnectWait));
}
