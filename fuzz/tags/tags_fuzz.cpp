// The tag reader over arbitrary file contents: it must never crash, read out
// of bounds or give text that is not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "playback/audio_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AudioTags tags = readTagsFromBytes(Bytes(data, data + size));
    for (const std::string* text : {&tags.title, &tags.artist, &tags.album, &tags.year, &tags.track, &tags.comment})
        if (sanitizeUtf8(*text) != *text) std::abort();
    if (tags.picture.size() > size) std::abort();
    return 0;
}
