#pragma once
// Perchlet's life: started by Kelvo with the socket name and Kelvo's window
// id, it connects, keeps to one copy per user, lays its window behind the
// desktop icons and ends when Kelvo asks or Kelvo's window is gone. Every
// end is silent and has code 0.

#include <string>
#include <vector>

inline constexpr const char* kPerchletInstanceId = "Kel_Music|ED62C6C1-1E38-3345-9307-573732FD2F6D";
// How long Perchlet waits for Kelvo's socket.
inline constexpr int kHostConnectWaitMs = 5000;
inline constexpr int kHostCheckIntervalMs = 2000;
inline constexpr int kPipePollIntervalMs = 100;

// The program start: runs the window's created event, then the message loop.
int widgetProgramStart(int argc, char** argv);
void onWidgetWindowCreated();
void onHostCheckTimer();
// The exit routine.
void onWidgetProgramExit();
// Runs the exit routine and ends the process with the code.
[[noreturn]] void endWidgetProgram(int code);

// The second argument as given: the decimal id of Kelvo's main window.
extern std::string hostWindowText;
