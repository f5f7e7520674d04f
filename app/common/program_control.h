#pragma once
// What a window asks of the program, which alone can do it: ending the
// program, reopening the command pipe, the command line it was started with.
// Implemented in program/, so that no window includes the program's own headers.

#include <string>
#include <vector>

#include <chrono>

// Ends the program with the code: runs the exit routine on the window thread
// and ends the process there at once, even inside a modal window. From another
// thread the request is handed to the window thread and the caller waits.
[[noreturn]] void endProgram(int code);

// Saves what must survive the end and ends the program with code 0. The play
// position is saved only once the start-up sequence has finished: a signal
// during the agreement window or in a second copy must not overwrite it.
[[noreturn]] void quitKelvo();

// For an end: waits up to the limit for settings that another program's lock
// keeps waiting, then keeps those still waiting for the next start.
void keepUnsavedSettings(std::chrono::milliseconds limit);

// The "重启管道" button: the listening socket is closed and made anew.
void recreateCommandPipe();

// The program's command line as it was started (argv[0] and the arguments).
const std::vector<std::string>& processArguments();
