#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testenv {

// What a play list or a command line may name instead of a song: a FIFO
// "x.mp3" and a link to /dev/zero "y.mp3", made in a folder. Going away, it
// releases an open that still waits for a writer on the FIFO.
class SpecialFiles {
public:
    explicit SpecialFiles(const std::filesystem::path& dir)
        : fifo_((dir / "x.mp3").string()), zero_((dir / "y.mp3").string()) {
        made_ = ::mkfifo(fifo_.c_str(), 0600) == 0;
        std::error_code ec;
        std::filesystem::create_symlink("/dev/zero", zero_, ec);
        made_ = made_ && !ec;
    }
    ~SpecialFiles() {
        int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    bool made() const { return made_; }
    std::vector<std::string> paths() const { return {fifo_, zero_}; }

private:
    std::string fifo_;
    std::string zero_;
    bool made_ = false;
};

}  // namespace testenv
