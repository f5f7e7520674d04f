#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "tests/engine/decoding.h"
#include "tests/engine/fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using engine::backend::kOutputChannels;
using engine::backend::kOutputRate;
using fixtures::Damage;
using fixtures::decodeWhole;

namespace {

std::int64_t framesOf(const std::vector<float>& samples) { return static_cast<std::int64_t>(samples.size() / kOutputChannels); }

fs::path written(const std::string& name, const std::string& bytes) {
    const fs::path file = fixtures::folder() / name;
    testenv::writeFile(file, bytes);
    return file;
}

// ---- Seeks in damaged files ---------------------------------------------

// In a damaged file a seek gives the samples that the decoder's own decoding
// from the start gives there, whatever seeks came before it: the position
// shown, the sound heard and the lyrics agree. One decoder seeks in turn to
// 15 pairs of points 2205 frames apart around the damage (at 40% of the bytes,
// points from 36% to 50% of the frames), then to 10 points after it, drawn at
// random, and decodes 4410 frames after each: most seeks land behind where the
// one before read, some across the damage.
struct DamagedSeekCase {
    const char* name;
    const char* format;  // a fixtures::music extension
    int rate;
    Damage damage;
    // The file states its length, and decoding from the start gives it.
    bool keepsStatedLength = false;
    friend void PrintTo(const DamagedSeekCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedSeekTest : public ::testing::TestWithParam<DamagedSeekCase> {};

TEST_P(DamagedSeekTest, GivesWhatDecodingFromTheStartGives) {
    const DamagedSeekCase& c = GetParam();
    const fs::path file = fixtures::damaged(fixtures::music(c.format, 20, c.rate), c.damage, 0.4);
    auto whole = fixtures::openDecoder(file);
    ASSERT_TRUE(whole);
    const std::vector<float> ref = decodeWhole(*whole);
    const std::int64_t frames = framesOf(ref);
    if (c.keepsStatedLength) {
        EXPECT_EQ(frames, whole->lengthFrames()) << "frames decoded from the start";
    }

    constexpr std::int64_t kWindow = 4410;
    std::vector<std::int64_t> targets;
    std::mt19937 random(1);
    std::uniform_int_distribution<std::int64_t> near(frames * 36 / 100, frames / 2);
    std::uniform_int_distribution<std::int64_t> after(frames * 36 / 100, frames - kWindow);
    for (int i = 0; i < 15; ++i) {
        const std::int64_t t = near(random);
        targets.insert(targets.end(), {t, t + kWindow / 2});
    }
    for (int i = 0; i < 10; ++i) targets.push_back(after(random));

    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    int wrong = 0;
    std::string first;
    for (std::int64_t target : targets) {
        std::vector<float> out;
        const bool sought = decoder->seekToFrame(target);
        while (sought && framesOf(out) < kWindow && decoder->decodeNext(out)) {
        }
        out.resize(std::min<std::size_t>(out.size(), kWindow * kOutputChannels));
        std::size_t off = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i] - ref[static_cast<std::size_t>(target) * kOutputChannels + i]) > 1e-6f) ++off;
        if (sought && framesOf(out) == kWindow && off == 0) continue;
        if (wrong++ == 0)
            first = "to " + std::to_string(target) + ": " + std::to_string(framesOf(out)) + " frames, " +
                    std::to_string(off) + " samples off";
    }
    EXPECT_EQ(wrong, 0) << "of " << targets.size() << " seeks; the first " << first;
}

// Files of 20 s, damaged at 40% of their bytes. AAC without noise bands: the
// decoder draws their noise from a generator that a seek cannot put back.
INSTANTIATE_TEST_SUITE_P(
    Formats, DamagedSeekTest,
    ::testing::Values(DamagedSeekCase{"vorbis_zeroed_block", "ogg", 44100, Damage::kZeroedBlock},
                      DamagedSeekCase{"opus_flipped_header_byte", "opus", 48000, Damage::kFlippedHeaderByte},
                      DamagedSeekCase{"wma_zeroed_block", "wma", 44100, Damage::kZeroedBlock},
                      DamagedSeekCase{"aac_m4a_zeroed_4KiB", "nopns.m4a", 44100, Damage::kZeroed4KiB},
                      DamagedSeekCase{"aac_adts_zeroed_4KiB", "nopns.aac", 44100, Damage::kZeroed4KiB},
                      DamagedSeekCase{"ape_cut_4KiB", "ape", 44100, Damage::kCut4KiB, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Ogg times ----------------------------------------------------------

// The Ogg pages of a file: where each starts and how long it is.
struct OggPage {
    std::size_t at;
    std::size_t size;
};
std::vector<OggPage> oggPages(const std::string& bytes) {
    std::vector<OggPage> pages;
    for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

std::int64_t granuleOf(const std::string& bytes, const OggPage& page) {
    std::int64_t granule = 0;
    std::memcpy(&granule, bytes.data() + page.at + 6, sizeof granule);  // little-endian, as the host
    return granule;
}

// Gives a page another granule position, with the checksum that goes with it
// (CRC-32, polynomial 0x04C11DB7, over the page with its checksum field zero).
void setGranule(std::string& bytes, const OggPage& page, std::int64_t granule) {
    std::memcpy(bytes.data() + page.at + 6, &granule, sizeof granule);
    std::memset(bytes.data() + page.at + 22, 0, 4);
    std::uint32_t crc = 0;
    for (std::size_t i = page.at; i < page.at + page.size; ++i) {
        crc ^= std::uint32_t{static_cast<unsigned char>(bytes[i])} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) bytes[page.at + 22 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
}

// A page whose time jumps ahead while the next page is right again is damage
// to the time, not lost audio: nothing is inserted and the song keeps its
// length, as FFmpeg decodes it. (The packets on the page after it are timed
// from the damaged page's end.) In a song of minutes such a page may jump
// minutes; here it jumps 3 s in 6, within the length the file states, where
// a jump is not taken for damage by its size alone.
struct StampCase {
    const char* name;
    const char* format;
    int rate;          // of the file
    int granuleRate;   // what its granule positions count: Opus counts 48 kHz samples
    friend void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }
};

class DecoderTimeStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(DecoderTimeStamps, APageWhoseTimeJumpsAndComesBackInsertsNothing) {
    const StampCase& c = GetParam();
    std::string bytes = fixtures::readAll(fixtures::music(c.format, 6, c.rate));
    const std::vector<OggPage> pages = oggPages(bytes);
    auto page = std::find_if(pages.begin(), pages.end(),
                             [&](const OggPage& p) { return granuleOf(bytes, p) > 2 * std::int64_t{c.granuleRate}; });
    ASSERT_NE(page, pages.end());
    ASSERT_NE(page + 1, pages.end()) << "a page after it";
    setGranule(bytes, *page, granuleOf(bytes, *page) + 3 * std::int64_t{c.granuleRate});
    const fs::path file = written(std::string("time_jump_") + c.name + ".ogg", bytes);

    const std::vector<float> ref = fixtures::ffmpegDecode(file);
    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    const std::vector<float> out = decodeWhole(*decoder);
    EXPECT_EQ(framesOf(out), framesOf(ref)) << "frames";
    std::size_t off = 0;
    for (std::size_t i = 0; i < std::min(out.size(), ref.size()); ++i)
        if (std::fabs(out[i] - ref[i]) > 1e-5f) ++off;
    EXPECT_EQ(off, 0u) << "samples off";
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderTimeStamps,
                         ::testing::Values(StampCase{"vorbis", "ogg", 44100, 44100},
                                           StampCase{"opus", "opus", 48000, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page missing by its number, after which the times stay minutes ahead
// (the stated length covers them): that time was lost, and is silence. It
// comes a second at a time, never all at once, so a gap of hours costs the
// memory of a second.
TEST(DecoderTimeGap, SilenceForAMissingPageComesASecondAtATime) {
    constexpr std::int64_t kGapSeconds = 120;
    std::string bytes = fixtures::readAll(fixtures::tone("ogg", 6, 1001));
    std::vector<OggPage> pages = oggPages(bytes);
    ASSERT_GE(pages.size(), 8u);
    const std::size_t middle = pages.size() / 2;
    bytes.erase(pages[middle].at, pages[middle].size);
    pages = oggPages(bytes);
    for (std::size_t i = middle; i < pages.size(); ++i)
        if (const std::int64_t granule = granuleOf(bytes, pages[i]); granule >= 0)
            setGranule(bytes, pages[i], granule + kGapSeconds * 44100);
    const fs::path file = written("time_gap.ogg", bytes);

    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    std::size_t largest = 0;
    const std::vector<float> out = decodeWhole(*decoder, &largest);
    EXPECT_GE(framesOf(out), kGapSeconds * kOutputRate) << "the silence is there";
    EXPECT_LE(largest, static_cast<std::size_t>(kOutputRate + kOutputRate / 10)) << "frames in one call";
}

// ---- Frames that do not fit, and damage that ends a song ----------------

// The ADTS frames of a file: where each starts and how long it is.
std::vector<OggPage> adtsFrames(const std::string& bytes) {
    std::vector<OggPage> frames;
    for (std::size_t at = 0; at + 7 <= bytes.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t size = static_cast<std::size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || size < 7) break;
        frames.push_back({at, size});
        at += size;
    }
    return frames;
}

// An ADTS frame whose header says its channels are set out in its data, and
// whose data begin with a program configuration of 11 channel pairs and a
// single channel: it decodes as 23 channels of no known order, which cannot
// be mixed to stereo (a damaged frame can decode so).
std::string withTwentyThreeChannels(const std::string& frame) {
    std::vector<int> bits;
    auto put = [&](int value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    };
    put(5, 3);                                      // a program configuration element
    put(0, 4), put(1, 2), put(4, 4);                // its tag, AAC LC, 44100 Hz
    put(12, 4), put(0, 4), put(0, 4), put(0, 2);    // 12 front elements, no side, back or LFE
    put(0, 3), put(0, 4), put(0, 1), put(0, 1), put(0, 1);
    for (int i = 0; i < 12; ++i) put(i < 11 ? 1 : 0, 1), put(i < 11 ? i : 0, 4);
    while (bits.size() % 8) bits.push_back(0);
    put(0, 8);  // no comment
    std::string element;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (std::size_t j = 0; j < 8; ++j) byte = byte << 1 | bits[i + j];
        element.push_back(static_cast<char>(byte));
    }
    std::string out = frame.substr(0, 7) + element + frame.substr(7);
    const std::size_t size = out.size();
    out[2] = static_cast<char>(out[2] & 0xFE);  // channel configuration 0
    out[3] = static_cast<char>((out[3] & 0x3C) | ((size >> 11) & 3));
    out[4] = static_cast<char>((size >> 3) & 0xFF);
    out[5] = static_cast<char>((out[5] & 0x1F) | ((size & 7) << 5));
    return out;
}

// A frame that decodes with channels that have no mix to the song's is passed
// over like a frame that did not decode: its time is silence and the song goes
// on to its end.
TEST(DecoderOddFrames, AFrameOfTwentyThreeChannelsIsPassedOver) {
    const fs::path clean = fixtures::music("nopns.aac", 4);
    std::string bytes = fixtures::readAll(clean);
    const std::vector<OggPage> frames = adtsFrames(bytes);
    ASSERT_GT(frames.size(), 150u);
    constexpr std::size_t kOdd = 100;
    const OggPage odd = frames[kOdd];
    bytes.replace(odd.at, odd.size, withTwentyThreeChannels(bytes.substr(odd.at, odd.size)));
    const fs::path file = written("twenty_three_channels.aac", bytes);

    const std::vector<float> ref = fixtures::ffmpegDecode(clean);
    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    const std::vector<float> out = decodeWhole(*decoder);
    ASSERT_EQ(framesOf(out), framesOf(ref)) << "frames";
    const auto from = static_cast<std::ptrdiff_t>(kOdd * 1024 * kOutputChannels);
    EXPECT_TRUE(std::all_of(out.begin() + from, out.begin() + from + 1024 * kOutputChannels,
                            [](float s) { return s == 0.0f; }))
        << "the frame's time is silence";
    std::size_t off = 0;
    for (std::size_t i = out.size() - kOutputRate * kOutputChannels; i < out.size(); ++i)
        if (std::fabs(out[i] - ref[i]) > 1e-5f) ++off;
    EXPECT_EQ(off, 0u) << "samples off in the last second";
}

// A file of frames that do not decode, under headers that are right, plays
// to its end: each frame's time is lost, as silence, not the rest of the song.
struct UndecodableCase {
    const char* name;
    const char* format;
    bool endsAtStatedLength;  // AAC in MP4 (see WholeFileTest)
    friend void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }
};

class UndecodableFramesTest : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(UndecodableFramesTest, TheSongGoesOnToItsEnd) {
    const UndecodableCase& c = GetParam();
    const fs::path clean = fixtures::music(c.format, 4);
    std::string bytes = fixtures::readAll(clean);
    std::mt19937 random(3);
    // Every frame's data from the first second on, its header kept.
    for (const fixtures::ProbedPacket& p : fixtures::probePackets(clean)) {
        if (p.pos < static_cast<std::int64_t>(bytes.size() / 4)) continue;
        const std::size_t header = std::string(c.format) == "aac" ? 7 : 0;
        for (std::size_t i = static_cast<std::size_t>(p.pos) + header; i < static_cast<std::size_t>(p.pos + p.size); ++i)
            bytes[i] = static_cast<char>(random());
    }
    const fs::path file = written(std::string("undecodable.") + c.format, bytes);

    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    const std::vector<float> out = decodeWhole(*decoder);
    const std::int64_t expected =
        c.endsAtStatedLength ? decoder->lengthFrames() : framesOf(fixtures::ffmpegDecode(clean));
    EXPECT_EQ(framesOf(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, UndecodableFramesTest,
                         ::testing::Values(UndecodableCase{"aac_adts", "aac", false},
                                           UndecodableCase{"aac_m4a", "m4a", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What this process writes to stderr while it lives (fd 2 goes to a file).
class StderrCapture {
public:
    StderrCapture() : file_(fixtures::folder() / "stderr.txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return fixtures::readAll(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// Damage that still ends a song early (here the file stops halfway, a
// download cut short) says so on stderr, once: where, of how long, and why.
TEST(DecoderEarlyEnd, OneLineSaysWhereAndWhy) {
    const std::string bytes = fixtures::readAll(fixtures::music("flac", 4));
    const fs::path file = written("half.flac", bytes.substr(0, bytes.size() / 2));
    auto decoder = fixtures::openDecoder(file);
    ASSERT_TRUE(decoder);
    StderrCapture capture;
    const std::vector<float> out = decodeWhole(*decoder);
    std::istringstream lines(capture.text());
    std::vector<std::string> ours;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kelvo:", 0) == 0) ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << "lines from the decoder";
    double at = 0;
    ASSERT_EQ(std::sscanf(ours[0].c_str(), "kelvo: decoding ended at %lf s", &at), 1) << ours[0];
    EXPECT_NEAR(at, static_cast<double>(framesOf(out)) / kOutputRate, 0.1) << ours[0];
    EXPECT_NE(ours[0].find(" of 4.0 s: the file ends there"), std::string::npos) << ours[0];
}

}  // namespace
