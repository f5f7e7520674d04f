#pragma once
// Reading files whose names come from outside (the play list, the command
// line, a picked file). open() of a FIFO waits for a writer that never comes,
// and a device such as a link to /dev/zero never ends: only regular files are
// opened, and the check itself never blocks. The kernel's own file systems
// (/proc, /sys, ...) call their entries regular files, though /proc/self/mem
// and its kind are no files at all: only files on a file system that stores
// files count.

#include <string>
#include <utility>

// Owns a file descriptor; -1 when empty.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

// Opens an existing regular file for reading (close-on-exec, blocking reads).
// Anything else (missing, a folder, a FIFO, a socket, a device, a link to one
// of these) gives an empty descriptor with errno set; ENXIO for a file that is
// there but not a regular file, or on a kernel file system.
FileDescriptor openRegularFile(const std::string& path);

// The same test without opening: stat and statfs of the path. For choosing
// what to play; openRegularFile still checks what it opens.
bool isStoredRegularFile(const std::string& path);
