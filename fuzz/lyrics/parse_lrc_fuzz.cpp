/*
 * Feeds any bytes to parseLrc under each of the three encodings, then passes every parsed line's
 * time and text through the time readers and the GBK length count.
 */
#include <cstddef>
#include <cstdint>

#include "foundation/wide_text.h"
#include "playback/lyric_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, data + size);
    std::vector<LyricLine> lines;
    for (auto enc : {LyricEncoding::Detect, LyricEncoding::Utf8, LyricEncoding::Utf16Le}) {
        parseLrc(bytes, lines, enc);
        for (const auto& line : lines) {
            (void)parseLrcTime(wideTextToUtf8(line.time));
            (void)lyricTimeMs(wideTextToUtf8(line.time));
            (void)gbkByteLength(wideTextToUtf8(line.text));
        }
    }
    return 0;
}
