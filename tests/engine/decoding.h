#pragma once

// The engine's own decoder over a whole file, for the tests that compare what
// it gives with FFmpeg's decoding or with a seek.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/backend.h"

namespace fixtures {

inline constexpr const char* kDecoderFormats = "mp3,wav,flac,asf,mov,ogg,ape,aac";

// nullptr, with a test failure, when the file does not open.
inline std::unique_ptr<engine::backend::Decoder> openDecoder(const std::filesystem::path& file) {
    auto opened = engine::backend::openFileDecoder(file.string(), kDecoderFormats);
    if (!opened) {
        ADD_FAILURE() << opened.error().what;
        return nullptr;
    }
    return opened.take();
}

// The decoder's output from where it is to the end; `largest`: the most
// frames one call gave.
inline std::vector<float> decodeWhole(engine::backend::Decoder& decoder, std::size_t* largest = nullptr) {
    std::vector<float> out;
    for (;;) {
        const std::size_t before = out.size();
        const bool more = decoder.decodeNext(out);
        if (largest) *largest = std::max(*largest, (out.size() - before) / engine::backend::kOutputChannels);
        if (!more) return out;
    }
}

}  // namespace fixtures
