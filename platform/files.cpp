/*
 * readWholeFile opens a path without blocking and hands the descriptor to readOpenFile. That
 * function refuses non-regular files and files over the limit by their fstat size, then reads
 * until end of file. The buffer grows while reading, but never past maxBytes. writeAll keeps
 * calling write until every byte is taken.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

std::optional<WholeFile> readOpenFile(int fd, std::size_t maxBytes) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Checked before any memory is reserved, so a huge file costs nothing.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::nullopt;
    WholeFile file;
    file.mode = st.st_mode & 07777;
    file.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // Read to the end, not to the size seen: the file may grow meanwhile.
    for (;;) {
        if (done == file.bytes.size()) {
            // A buffer already at the limit is full. A one-byte probe tells a file of exactly
            // maxBytes (probe reads 0) from a longer one.
            if (file.bytes.size() >= maxBytes) {
                char probe;
                ssize_t n = ::read(fd, &probe, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 0) return std::nullopt;  // more than the limit, or a failed read
                break;
            }
            // A file seen empty grows to 4096, then 8192 and so on, each size capped at maxBytes.
            file.bytes.resize(std::min(maxBytes, std::max<std::size_t>(file.bytes.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Trims to the bytes actually read, which can be fewer than the size seen if the file shrank.
    file.bytes.resize(done);
    return file;
}

}  // namespace

std::optional<WholeFile> readWholeFile(const std::string& path, std::size_t maxBytes) {
    // Non-blocking open: a FIFO must not hold the caller until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<WholeFile> file = readOpenFile(fd, maxBytes);
    ::close(fd);
    return file;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
