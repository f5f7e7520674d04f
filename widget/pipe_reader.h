#pragma once
// Every 100 ms Perchlet reads the messages Kelvo wrote since the last poll.
// The socket is a SOCK_SEQPACKET one, so each of Kelvo's writes arrives as
// one message however late the poll comes. Its first byte says its kind
// (foundation/extension_message_kinds.h): a command ("[X" command "X]",
// optionally "(X" argument "X)", then the payload) or a lyric line in
// UTF-16LE. The display switches of Kelvo's settings are applied on every
// poll.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most one poll takes, in bytes and in messages; the rest waits for the
// next poll.
inline constexpr std::size_t kPipePollMaxBytes = 64 * 1024;
inline constexpr std::size_t kPipePollMaxMessages = 64;
// The most UTF-16 units a label takes from a message: more than the widest
// label can show, and a longer text would only cost its layout on every
// repaint of the fades.
inline constexpr std::size_t kLabelMaxUnits = 512;

struct PipeMessage {
    enum Kind { Nothing, LyricLine, Command };
    Kind kind = Nothing;
    std::string lyric;  // LyricLine: the bytes as UTF-16LE up to a NUL unit, as UTF-8
    // Command: read from the head of the message only; the payload is the
    // rest as it is, whatever markers it holds.
    std::string command;
    std::string argument;
    std::string payload;
    // The close request: the command "Close" only.
    bool close = false;
};

// One message as it came: its kind byte, then its bytes. An empty line, a
// command message that is empty up to its first NUL, and a message of
// another kind are Nothing.
PipeMessage decodePipeMessage(std::string_view message);

// The connection to Kelvo (-1 when none); owned by this module once set.
void setHostPipe(int fd);
int hostPipe();
void closeHostPipe();

// The messages waiting on the descriptor, in order, without blocking: at most
// maxMessages of them and maxBytes in all. A message that does not fit waits
// for the next call; one alone larger than maxBytes is cut to it.
std::vector<std::string> readPipeMessages(int fd, std::size_t maxBytes = kPipePollMaxBytes,
                                          std::size_t maxMessages = kPipePollMaxMessages);

// The timer 管道更新. While a lyric fade-out runs, polls wait and the messages stay buffered.
void onPipePollTimer();
// Applies one message and the switches to the window.
void handlePipeMessage(const PipeMessage& message);
// Applies one poll's messages in order, then the switches (the poll's work
// after the read). Every command takes effect; of several lyric lines only
// the last is shown, since a fade for each would trail behind the song.
void handlePipeMessages(const std::vector<PipeMessage>& messages);
void onLyricFadeStep(int task, int event, int index, int value, int progress, int kind);
bool lyricFadeRunning();
