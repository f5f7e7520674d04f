#pragma once
// Every 100 ms Perchlet reads what Kelvo wrote since the last poll and takes
// it as one message: a command ("[X" command "X]", optionally "(X" argument
// "X)", then the payload) or, without "[X", a lyric line in UTF-16LE. The
// display switches of Kelvo's settings are applied on every poll.

#include <cstddef>
#include <string>
#include <string_view>

// The close request, the last bytes Kelvo ever writes on a connection.
inline constexpr std::string_view kExtensionCloseMarker = "[XCloseX]";

// The most one poll takes; the rest waits for the next poll.
inline constexpr std::size_t kPipePollMaxBytes = 64 * 1024;
// The most UTF-16 units a label takes from a message: more than the widest
// label can show, and a longer text would only cost its layout on every
// repaint of the fades.
inline constexpr std::size_t kLabelMaxUnits = 512;

struct PipeMessage {
    enum Kind { Nothing, LyricLine, Command };
    Kind kind = Nothing;
    std::string lyric;  // LyricLine: the bytes as UTF-16LE up to a NUL unit, as UTF-8
    std::string command;
    std::string argument;
    std::string payload;
    // The close request: the command "Close", or a block that ends with the
    // close message (Kelvo sends nothing after it, so it is never lost behind
    // an earlier message of the same poll).
    bool close = false;
};

PipeMessage decodePipeMessage(std::string_view block);

// The connection to Kelvo (-1 when none); owned by this module once set.
void setHostPipe(int fd);
int hostPipe();
void closeHostPipe();

// Everything waiting on the descriptor, without blocking, up to the cap.
std::string readPipeBlock(int fd, std::size_t maxBytes = kPipePollMaxBytes);

// The timer 管道更新. While a lyric fade-out runs, polls wait and the bytes stay buffered.
void onPipePollTimer();
// Applies one poll's message and the switches to the window (the poll's work after the read).
void handlePipeMessage(const PipeMessage& message);
void onLyricFadeStep(int task, int event, int index, int value, int progress, int kind);
bool lyricFadeRunning();
