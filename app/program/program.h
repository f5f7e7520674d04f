#pragma once
// Kelvo's first and last code: start, the exit routine and the one way to end
// the program.

#include <string>
#include <vector>

#include "app/common/program_control.h"  // endProgram, processArguments

// Runs the program; returns 0 when the message loop has ended.
int programStart(int argc, char** argv);

// The exit routine: stops and joins the workers, then frees the globals.
// Runs at most once per process.
void onProgramExit();
