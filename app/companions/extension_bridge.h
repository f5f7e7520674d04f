#pragma once
// Kelvo's side of the desktop extension Perchlet: starting it with a fresh
// socket, the messages it shows (title, artist, the lyric line being sung)
// and its close request, and the switches of the settings page.
//
// The channel is a local socket in the runtime folder (0700, checked) named
// "KelMusicPerchlet_" + a number drawn afresh for every start; it takes one
// peer, of this user only, and stops listening once that peer is there. The
// socket is a SOCK_SEQPACKET one, so each write reaches Perchlet as one
// message even when several wait for the same poll; a message is one byte
// of its kind (foundation/extension_message_kinds.h), then its bytes as they
// are.
// Writes go out in order on one writer thread, so no caller ever waits for
// Perchlet (the title and artist messages keep their 150 ms gap there);
// every send is non-blocking and never raises SIGPIPE. While Perchlet's
// socket is full, only the newest title, artist and lyric line (and a close)
// wait, a newer one replacing the one still waiting; no thread spins
// meanwhile, and they go out in the order they were sent as soon as the
// socket takes more. A Perchlet that stopped reading costs nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"
#include "platform/local_socket.h"

inline constexpr std::string_view kExtensionPipePrefix = "KelMusicPerchlet_";
inline constexpr std::string_view kExtensionCloseMessage = "[XCloseX]";
// The pause after the title and after the artist message, longer than one
// of Perchlet's polls.
inline constexpr std::chrono::milliseconds kTrackInfoGap{150};
// The pause between the close and the new start when the switch is turned on.
inline constexpr std::chrono::milliseconds kExtensionRestartDelay{500};

// How long a close waits for a socket that is full; then the connection
// ends without it.
inline constexpr std::chrono::milliseconds kCloseHoldLimit{1000};

// One extension socket: listening until its one peer has connected, then
// connected to that peer only. Safe from any thread.
class ExtensionChannel {
public:
    enum WriteResult {
        Sent,
        Full,    // the peer's socket takes nothing now; the same write may go later
        Failed,  // no peer, it went away, or the message is larger than the socket takes
    };

    // Listens on the socket of the name in the folder; null on failure.
    static std::shared_ptr<ExtensionChannel> open(const std::string& folder, std::string_view name);

    // Sends the kind and the bytes to the peer as one message without
    // waiting. No bytes send nothing (Sent). A peer that connected since the
    // last write is taken first.
    WriteResult write(char kind, std::string_view bytes);
    // Waits until the peer's socket has room again, the peer is gone, wakeFd
    // is readable or the time ran out (-1: no limit); at once without a peer.
    void waitWritable(int wakeFd, int timeoutMs);
    // Takes a peer that is waiting to connect. True once for each peer that
    // connected, whichever call took it (this one or a write): the caller
    // then tells it what is playing.
    bool takeNewPeer();
    // Drops the peer and stops listening; later writes fail.
    void shutdown();
    const std::string& path() const { return path_; }

private:
    ExtensionChannel(std::unique_ptr<LocalServer> server, std::string path)
        : server_(std::move(server)), path_(std::move(path)) {}

    void acceptLocked();

    std::mutex mutex_;
    std::unique_ptr<LocalServer> server_;
    UniqueFd peer_;
    bool peerIsNew_ = false;  // connected, not yet reported by takeNewPeer
    std::string path_;
};

// What starting Perchlet needs from the outside; tests put fakes in.
struct ExtensionHost {
    std::string programPath;  // "" = `perchlet` beside the running program
    std::string folder;       // "" = the runtime folder
    // Starts the program with the arguments (no shell); the default starts it
    // as a child in a session of its own and reaps it when it ends.
    std::function<void(const std::string& program, const std::vector<std::string>& args)> launch;
    // The X11 id of Kelvo's main window; the default asks the main window.
    std::function<unsigned long long()> windowId;
};
void setExtensionHost(ExtensionHost host);

// Starts Perchlet with a new socket; nothing when the program file is missing.
// Window thread.
void startExtension();
// What a timer runs every 100 ms for a while after a start: when Perchlet
// has connected, it is sent the title, artist and line now playing.
void checkExtensionPeer();
// The socket of the current channel ("" when none).
std::string extensionSocketPath();

// The title and artist messages; the artist goes 150 ms after the title.
void sendTrackInfoToExtension(std::string_view title, std::string_view artist);
// The line sent when a song starts, so that the previous song's line does not
// stay: one blank (UTF-16LE), which Perchlet shows as an empty line.
inline const Bytes kBlankLyricLine = {0x20, 0x00};
// How often, and for how long after a start, Kelvo looks whether Perchlet
// has connected (Perchlet waits up to 5 s for the socket).
inline constexpr std::chrono::milliseconds kPeerCheckInterval{100};
inline constexpr std::chrono::milliseconds kPeerCheckLimit{8000};
// Writes one lyric line's bytes as they are (the lyric clock's hook; the
// de-duplication is the clock's `sendLyricLineToExtension`).
void writeLyricLineToExtension(const Bytes& line);
// The close message, after everything queued before it; the connection is
// dropped after it so it is always the last bytes Perchlet reads (or after
// kCloseHoldLimit without it, when Perchlet's socket stays full). Waits
// (bounded) until it went out, since the program may end right after.
void sendCloseToExtension();
// Waits until every queued message went out; false when the time ran out.
bool waitExtensionWrites(std::chrono::milliseconds limit);

// The switches of the settings page, with the new state of their check box.
void onExtensionSwitchToggled(bool checked);
void onExtensionLyricsToggled(bool checked);
void onExtensionMusicInfoToggled(bool checked);
void onExtensionSpectrumToggled(bool checked);
void onExtensionBrandToggled(bool checked);
void sendTestInfoToExtension();
void sendTestLyricToExtension();

// Follows now playing (title and artist at every song start) and takes the
// lyric clock's writes. Window thread, once.
void installExtensionBridge();
// Start-up: Perchlet starts with Kelvo when the setting says so.
void startExtensionAtStartup();
