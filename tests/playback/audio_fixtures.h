#pragma once
// Audio files made by the tests: a 44100 Hz stereo sine in any of the seven
// formats the player plays (wav written here, the others through the ffmpeg
// program, ape through the jmac encoder).

#include <filesystem>
#include <string>
#include <vector>

namespace audiofix {

// Runs a program with an argument list (no shell); true when it exits 0.
bool run(const std::vector<std::string>& argv);

void writeWav(const std::filesystem::path& file, double seconds, int frequency = 440);
// The tone in the format of the file's extension; false when it cannot be made.
bool makeTone(const std::filesystem::path& file, double seconds, int frequency = 440);

}  // namespace audiofix
