// Local files, read by FFmpeg through a custom I/O context over a descriptor
// that was checked to be a regular file: FFmpeg opens nothing by name, so a
// FIFO, a device or a name that looks like a protocol ("Live: 2020.flac")
// never reaches it.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engine/backend.h"
#include "platform/regular_file.h"

namespace engine::backend {
namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(FileDescriptor fd) : fd_(std::move(fd)) {}

    int read(std::uint8_t* buffer, int size) override {
        if (closed_.load()) return -1;
        for (;;) {
            ssize_t n = ::pread(fd_.get(), buffer, static_cast<std::size_t>(size), position_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            position_ += n;
            return static_cast<int>(n);
        }
    }

    std::int64_t seek(std::int64_t offset, int whence) override {
        std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : whence == SEEK_END ? size() : -1;
        if (base < 0 || base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }

    std::int64_t size() const override {
        struct stat st {};
        return ::fstat(fd_.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }

    void close() override { closed_.store(true); }
    bool waiting() const override { return false; }

private:
    FileDescriptor fd_;
    std::int64_t position_ = 0;  // owned by the reading thread
    std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::shared_ptr<ByteSource>> openFileSource(const std::string& path) {
    FileDescriptor fd = openRegularFile(path);
    if (!fd.valid()) return Error{ErrorCode::kFileOpen, "open " + path + ": " + std::to_string(errno)};
    return std::shared_ptr<ByteSource>(std::make_shared<FileSource>(std::move(fd)));
}

}  // namespace engine::backend
