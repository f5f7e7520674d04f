#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testenv {

// Starts a program with an argument list (no shell, looked up on PATH), its
// input from /dev/null, its output to outFile ("" for /dev/null) and its
// errors to /dev/null. The process id, 0 when it could not start.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& outFile = "");

// Waits for a started program; true when it exited with 0.
bool waitProgram(pid_t pid);

}  // namespace testenv
