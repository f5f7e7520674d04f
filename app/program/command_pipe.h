#pragma once
// The command pipe: the running Kelvo takes short text commands from local
// programs of the same user (play a file or a song record, bring the window
// forward, play or pause, next, previous), and a second Kelvo started with a
// file hands the file over this way and ends.
//
// The channel is a local socket in the runtime folder named by the instance
// id. One connection carries one message: the GB18030 bytes of one text (GBK
// text has the same bytes) with no framing. A reader worker takes connections
// in order and reads each to its end, capped in size and time, so neither a
// late write nor an endless client is a problem; the commands run on the
// window thread one at a time, never while a modal window is open, and the
// reader takes the next connection only after the last command has run, so
// the window thread never waits on a client.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/program_control.h"  // recreateCommandPipe
#include "app/program/command_pipe_message.h"

inline constexpr std::size_t kCommandPipeMaxBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kCommandPipeReadLimit{1000};
// How long a second copy waits for the running one to take its message.
inline constexpr std::chrono::milliseconds kCommandPipeConnectWait{2000};

// What the commands do. The program's own operations by default; tests put
// fakes in their place.
struct CommandPipeActions {
    std::function<void(std::string_view record)> playSongRecord;
    // Plays a local file and adds it as a row at the end of the play list.
    std::function<void(const std::string& path)> playAndQueueFile;
    // "[DIRE]" and "[FIRE]": the main window forward, or the mini window in its place.
    std::function<void()> activateMainWindow;
    std::function<void()> togglePlayPause;
    std::function<void()> playNext;
    std::function<void()> playPrevious;
    // A payload that is not played: what a failed play shows.
    std::function<void()> refusePayload;
};
CommandPipeActions defaultCommandPipeActions();
void setCommandPipeActions(CommandPipeActions actions);

// Runs one message's command on the window thread.
void handleCommandPipeMessage(std::string_view bytes);

// A file from outside (the pipe, the command line) plays and joins the play
// list only when it is a regular file; anything else is refused.
void playFileFromOutside(const std::string& path);

// The start-up step: the reader listens on the socket of the instance id in
// the runtime folder (or in the given folder), and keeps trying while it
// cannot. Window thread.
void openCommandPipe();
void openCommandPipeIn(const std::string& folder);
// recreateCommandPipe (the "重启管道" button) is in app/common/program_control.h.
void closeCommandPipe();
// The socket the reader listens on (empty before it listens).
std::string commandPipeSocketPath();

// Sends one message over the socket file, waiting up to the time-out for the
// server; false when it could not be delivered to the socket.
bool sendCommandPipeMessage(const std::string& socketPath, std::string_view text,
                            std::chrono::milliseconds wait = kCommandPipeConnectWait);

// A file argument as the running copy must see it: absolute, from this
// process's working folder; a file URI of this machine as its path; an empty
// argument stays empty.
std::string absoluteFileArgument(const std::string& argument);
// The path of a "file:" URI of this machine (no host, or localhost),
// percent-decoded; none for another host, a bad escape or an escaped NUL.
std::optional<std::string> localPathOfFileUri(std::string_view uri);

// The second copy's hand-over: "[DIRE]" and the first argument, when there
// is one, sent to the running copy's socket; without a file, "[FIRE]" asks
// it to come forward, and 0 is returned whether or not that went through.
// 0 when the file was sent; 1, with a line on stderr, when it could not be
// handed over (nothing listening, or a backlog that stayed full).
int forwardCommandLine(const std::string& socketPath, const std::vector<std::string>& args,
                       std::chrono::milliseconds wait);

// The second copy's callback to the single-instance guard: forwards the
// command line, then ends with forwardCommandLine's code.
[[noreturn]] void forwardCommandLineToRunningInstance();
