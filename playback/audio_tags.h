#pragma once
// ID3 tags: reading a version 2 tag at the start of a file, or else a
// version 1 trailer, and rewriting the version 2 tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/text.h"

// The tags of one file; texts are program text (UTF-8), all empty when absent.
struct AudioTags {
    std::string title;    // TIT2, or the version 1 title
    std::string artist;   // TPE1, or the version 1 artist
    std::string album;    // TALB, or the version 1 album
    Bytes picture;        // APIC picture data
    std::string year;     // TYER, or the version 1 year
    std::string track;    // TRCK
    std::string comment;  // COMM text
};

// Frames larger than these are passed over unread: a picture frame over
// kMaxTagPictureBytes leaves `picture` empty, a text frame over
// kMaxTagTextBytes leaves its field as it was, and text added up from
// several frames stops at kMaxTagTextBytes.
inline constexpr std::size_t kMaxTagPictureBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxTagTextBytes = std::size_t{64} << 10;

// Reads the 10-byte header and the frames of the tag after it, skipping
// over what it does not read, or the last 128 bytes. Memory stays within
// the bounds above whatever the tag's size. A missing, unreadable or too
// short file gives the empty record.
AudioTags readTagsFromFile(const std::string& path);
// The same rules over a whole file held in memory.
AudioTags readTagsFromBytes(const Bytes& file);

// Replaces the given frames of the file's version 2 tag (adding those that
// are missing) and writes the file anew under a temporary name, renamed into
// place. False when the file has no version 2 tag or cannot be written.
bool writeTagsToFile(const std::string& path, const std::optional<std::string>& title,
                     const std::optional<std::string>& artist, const std::optional<std::string>& album,
                     const std::optional<Bytes>& picture);

// 4 bytes, most significant first.
Bytes bigEndian32(std::uint32_t value);
// 4 bytes of 7 bits each, most significant group first (value below 2^28).
Bytes syncSafe32(std::uint32_t value);
