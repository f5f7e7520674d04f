#pragma once
// Reading a whole file, shared by every layer that keeps small files of its
// own or reads one the desktop keeps (caches, tags, configuration, media).

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

struct WholeFile {
    std::string bytes;
    unsigned mode = 0;  // permission bits (07777)
};

// The file's bytes, or nullopt when it cannot be opened, is not a regular
// file (a FIFO or a device is refused without blocking on it) or holds more
// than maxBytes.
std::optional<WholeFile> readWholeFile(const std::string& path,
                                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Writes every byte, going on after interrupted or short writes; false on an
// error or a write that takes nothing.
bool writeAll(int fd, const void* data, std::size_t size);
