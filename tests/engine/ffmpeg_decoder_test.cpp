#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "tests/engine/fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using engine::backend::kOutputChannels;
using engine::backend::kOutputRate;

namespace {

// A seek continues at the exact target frame however far the decoder had read
// before it: at once after the open, and after reading to the end (as the
// decode thread does when it runs ahead of a seek, or before a song plays
// again). Compared with FFmpeg's own decoding of the whole file.
struct DecoderSeekCase {
    const char* format;
    double seconds;  // of the file
    double target;   // of the seek
    float tolerance;
    // Frames the decoder gives in all, where it differs from FFmpeg's
    // decoding (which keeps AAC's padding after the stated length).
    std::int64_t lengthFrames = -1;
    friend void PrintTo(const DecoderSeekCase& c, std::ostream* os) {
        *os << c.format << " of " << c.seconds << " s to " << c.target << " s";
    }
};

std::vector<float> floats(const std::string& bytes) {
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

class DecoderSeekTest : public ::testing::TestWithParam<DecoderSeekCase> {};

TEST_P(DecoderSeekTest, ContinuesAtTheTargetFrameHoweverFarItHadRead) {
    const DecoderSeekCase& c = GetParam();
    testenv::TempDir dir;
    fs::path file = fixtures::tone(c.format, c.seconds, 1001);
    fs::path reference = dir / "ref.f32";
    ASSERT_TRUE(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "f32le", "-c:a",
                               "pcm_f32le", "-ar", "44100", "-ac", "2", reference.string()}));
    const std::vector<float> ref = floats(fixtures::readAll(reference));
    const auto target = static_cast<std::int64_t>(c.target * kOutputRate);
    const std::size_t from = static_cast<std::size_t>(target) * kOutputChannels;
    ASSERT_GT(ref.size(), from);
    const std::size_t expectedSamples =
        c.lengthFrames < 0 ? ref.size() - from : static_cast<std::size_t>(c.lengthFrames - target) * kOutputChannels;

    for (bool readToTheEnd : {false, true}) {
        SCOPED_TRACE(readToTheEnd ? "after reading to the end" : "at once after the open");
        auto opened = engine::backend::openFileDecoder(file.string(), "mp3,wav,flac,asf,mov,ogg,ape,aac");
        ASSERT_TRUE(opened) << opened.error().what;
        engine::backend::Decoder& decoder = *opened.value();
        std::vector<float> chunk;
        while (readToTheEnd && decoder.decodeNext(chunk)) chunk.clear();
        ASSERT_TRUE(decoder.seekToFrame(target));
        std::vector<float> out;
        while (decoder.decodeNext(out)) {
        }

        std::size_t mismatches = 0, firstMismatch = 0;
        for (std::size_t i = 0; i < out.size() && from + i < ref.size(); ++i)
            if (std::fabs(out[i] - ref[from + i]) > c.tolerance && mismatches++ == 0)
                firstMismatch = i / kOutputChannels;
        EXPECT_EQ(mismatches, 0u) << "first at frame " << firstMismatch << " after the target";
        EXPECT_EQ(out.size(), expectedSamples);
    }
}

// Ogg: the 1 s file is one page, the last; in the 5 s file 4.6 s lies on the
// last page and 0 on the first.
INSTANTIATE_TEST_SUITE_P(Formats, DecoderSeekTest,
                         ::testing::Values(DecoderSeekCase{"wav", 1, 0.25, 1e-6f}, DecoderSeekCase{"flac", 1, 0.25, 1e-6f},
                                           DecoderSeekCase{"mp3", 1, 0.25, 1e-5f}, DecoderSeekCase{"ape", 1, 0.25, 1e-6f},
                                           DecoderSeekCase{"m4a", 1, 0.25, 1e-4f, 44100},
                                           DecoderSeekCase{"ogg", 1, 0.25, 1e-5f}, DecoderSeekCase{"ogg", 1, 0, 1e-5f},
                                           DecoderSeekCase{"ogg", 5, 4.6, 1e-5f}, DecoderSeekCase{"ogg", 5, 0, 1e-5f}),
                         [](const auto& info) {
                             const DecoderSeekCase& c = info.param;
                             return std::string(c.format) + "_" + std::to_string(static_cast<int>(c.seconds)) + "s_to_" +
                                    std::to_string(static_cast<int>(c.target * 1000)) + "ms";
                         });

}  // namespace
