#pragma once

#include <filesystem>
#include <string>

namespace testenv {

// A folder removed with everything in it when the object goes away; one made
// after isolateUserEnvironment lies inside its root.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points every per-user location (registry file, XDG folders, runtime folder)
// into a fresh private folder, so a test never touches the real user's files;
// and the session bus to none, unless the test runs on a private one.
void isolateUserEnvironment();

// The folder made by isolateUserEnvironment (empty before it ran).
const std::filesystem::path& isolatedRoot();

// Writes bytes to a file, creating its folder.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);

// Makes SDL's disk driver record ten seconds of a sine (stereo float at the
// rate) from DIR/in.raw; what it plays goes to DIR/out.raw.
void feedDiskCaptureASine(const std::filesystem::path& dir, int rate, double frequency, double amplitude);

}  // namespace testenv
