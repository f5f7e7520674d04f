#pragma once
// Kelvo's first and last code: start, the exit routine and the one way to end
// the program.

#include <string>
#include <vector>

// Runs the program; returns 0 when the message loop has ended.
int programStart(int argc, char** argv);

// The exit routine: stops and joins the workers, then frees the globals.
// Runs at most once per process.
void onProgramExit();

// Ends the program with the code: runs the exit routine on the window thread
// and ends the process there at once, even inside a modal window. From another
// thread the request is handed to the window thread and the caller waits.
[[noreturn]] void endProgram(int code);

// The program's command line as given (argv[0] and the arguments).
const std::vector<std::string>& processArguments();
