#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testenv {

// Starts a program with an argument list (no shell, looked up on PATH), its
// input from /dev/null, its output to outFile and its errors to errFile (""
// for /dev/null), in this process's environment with env ("NAME=VALUE", each
// in place of a variable of that name) added. The process id, 0 when it
// could not start.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& outFile = "",
                   const std::string& errFile = "", const std::vector<std::string>& env = {});

// Waits for a started program; true when it exited with 0.
bool waitProgram(pid_t pid);

}  // namespace testenv
