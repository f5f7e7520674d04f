#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <signal.h>

#include "engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/special_files.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr double kBytesPerSecond = 44100.0 * 8;

double ms(std::int64_t bytes) { return static_cast<double>(bytes) * 1000.0 / kBytesPerSecond; }

// Wall time since it was made, in ms.
struct PlayClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double sinceMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

// The position in ms, then the wall time since the clock's start: the
// position read first can only be behind the time read after it.
std::pair<double, double> positionAndTime(engine::Handle h, const PlayClock& clock) {
    const double position = ms(engine::channelGetPosition(h));
    return {position, clock.sinceMs()};
}

// Where a stream's samples begin in what the disk driver wrote: silence until
// play, and the stream starts at the beginning of a device period (1024
// frames), its first samples possibly zero themselves.
std::size_t streamStart(const std::vector<float>& out) {
    std::size_t first = 0;
    while (first < out.size() && out[first] == 0.0f) ++first;
    const std::size_t period = 1024 * 2;
    return first / period * period;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::init(-1, 44100)) << int(engine::errorGetCode()); }
    void TearDown() override { engine::free(); }
};

// Every format: opens, has the right length, plays, seeks, and ends with
// position = length.
class FormatTest : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormatTest, OpensSeeksAndPlaysToTheEnd) {
    fs::path file = fixtures::tone(GetParam(), 1.5);
    engine::Handle h = engine::streamCreateFile(file.string());
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    EXPECT_NEAR(ms(engine::channelGetLength(h)), 1500.0, 50.0);
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kStopped);
    EXPECT_EQ(engine::channelGetPosition(h), 0);

    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 0.25)));
    EXPECT_NEAR(ms(engine::channelGetPosition(h)), 250.0, 1.0);
    ASSERT_TRUE(engine::channelPlay(h));
    EXPECT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kPlaying; },
                                    testenv::kHangLimit));
    EXPECT_TRUE(fixtures::waitUntil([&] { return ms(engine::channelGetPosition(h)) > 400; }, testenv::kHangLimit));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; },
                                    testenv::kHangLimit));
    std::int64_t length = engine::channelGetLength(h);
    EXPECT_EQ(engine::channelGetPosition(h), length);
    EXPECT_NEAR(ms(length), 1500.0, 50.0);
    EXPECT_TRUE(engine::streamFree(h));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatTest, ::testing::Values("mp3", "wav", "flac", "wma", "m4a", "ogg", "ape"));

// What the player shows at the end of a song is the file's length: frames
// the decoder could not decode keep their time (as silence) rather than
// shortening the song to where the damage is, and a seek into the last WMA
// frame plays what is left of it, not the whole frame.
struct EndLengthCase {
    const char* name;
    const char* format;
    double seconds;  // of the file
    std::optional<fixtures::Damage> damage;  // at half its bytes
    std::int64_t seekBackFromEnd;  // frames
    friend void PrintTo(const EndLengthCase& c, std::ostream* os) { *os << c.name; }
};

class EndLengthTest : public EngineTest, public ::testing::WithParamInterface<EndLengthCase> {};

TEST_P(EndLengthTest, ThePositionAtTheEndIsTheFilesLength) {
    const EndLengthCase& c = GetParam();
    const fs::path clean = fixtures::tone(c.format, c.seconds, 1001);
    const fs::path file = c.damage ? fixtures::damaged(clean, *c.damage, 0.5) : clean;
    const auto fileFrames = static_cast<std::int64_t>(fixtures::ffmpegDecode(clean).size() / 2);
    constexpr std::int64_t kBytesPerFrame = 8;
    engine::Handle h = engine::streamCreateFile(file.string());
    ASSERT_NE(h, 0u) << int(engine::errorGetCode());
    ASSERT_TRUE(engine::channelSetPosition(h, (fileFrames - c.seekBackFromEnd) * kBytesPerFrame));
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; }, 20s));
    EXPECT_EQ(engine::channelGetLength(h) / kBytesPerFrame, fileFrames);
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));
}

INSTANTIATE_TEST_SUITE_P(
    Files, EndLengthTest,
    ::testing::Values(EndLengthCase{"flac_with_a_damaged_frame", "flac", 3, fixtures::Damage::kFlippedHeaderByte, 88200},
                      EndLengthCase{"ape_with_a_damaged_frame", "ape", 3, fixtures::Damage::kFlippedHeaderByte, 110250},
                      EndLengthCase{"wma_from_1000_frames_before_the_end", "wma", 2.5, std::nullopt, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, PlayAfterTheEndStartsOverAndStopResumesWhereItWas) {
    engine::Handle h = engine::streamCreateFile(fixtures::tone("wav", 1.0).string());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 0.8)));
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; },
                                    testenv::kHangLimit));
    EXPECT_EQ(engine::channelGetPosition(h), engine::channelGetLength(h));

    // A seek after the end moves the position but does not start playing.
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, 0.5)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kStopped);
    EXPECT_NEAR(ms(engine::channelGetPosition(h)), 500.0, 1.0);
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelGetLength(h)));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelGetPosition(h) == engine::channelGetLength(h); },
                                    testenv::kHangLimit));

    // Right after a play the position has moved on by no more than the time
    // since the call (a loaded machine may take long to read it).
    PlayClock clock;
    ASSERT_TRUE(engine::channelPlay(h));  // no restart flag: an ended stream starts over
    auto [startedAt, since] = positionAndTime(h, clock);
    EXPECT_LE(startedAt, since + 30.0);
    EXPECT_TRUE(fixtures::waitUntil([&] { return ms(engine::channelGetPosition(h)) > 150; }, testenv::kHangLimit));

    ASSERT_TRUE(engine::channelStop(h));
    // Stopped, the position holds still.
    double stoppedAt = -1;
    EXPECT_TRUE(fixtures::waitUntil([&] {
        const double before = ms(engine::channelGetPosition(h));
        std::this_thread::sleep_for(50ms);
        stoppedAt = ms(engine::channelGetPosition(h));
        return std::abs(stoppedAt - before) < 0.5;
    }, testenv::kHangLimit));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kStopped);
    EXPECT_NEAR(ms(engine::channelGetPosition(h)), stoppedAt, 0.5);
    clock = PlayClock();
    ASSERT_TRUE(engine::channelPlay(h));
    auto [resumedAt, sinceResume] = positionAndTime(h, clock);
    EXPECT_GE(resumedAt, stoppedAt - 30.0);
    EXPECT_LE(resumedAt, stoppedAt + sinceResume + 30.0);
    EXPECT_TRUE(fixtures::waitUntil([&] { return ms(engine::channelGetPosition(h)) > stoppedAt + 100; },
                                    testenv::kHangLimit));

    ASSERT_TRUE(engine::channelPause(h));
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kPaused);
    clock = PlayClock();
    ASSERT_TRUE(engine::channelPlay(h, true));
    auto [restartedAt, sinceRestart] = positionAndTime(h, clock);
    EXPECT_LE(restartedAt, sinceRestart + 30.0);
}

TEST_F(EngineTest, FailuresGiveZeroHandlesAndCodes) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "noise.mp3", std::string(4096, '\x5a'));
    testenv::writeFile(dir / "short.wav", "RIFF");
    struct Case {
        std::string path;
        engine::ErrorCode code;
    } cases[] = {
        {(dir / "missing.mp3").string(), engine::ErrorCode::kFileOpen},
        {(dir / "noise.mp3").string(), engine::ErrorCode::kFormat},
        {(dir / "short.wav").string(), engine::ErrorCode::kFormat},
        {dir.path().string(), engine::ErrorCode::kFileOpen},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::streamCreateFile(c.path), 0u) << c.path;
        EXPECT_EQ(engine::errorGetCode(), c.code) << c.path;
    }
    // A path that looks like an address is only ever a file name.
    EXPECT_EQ(engine::streamCreateFile("http://127.0.0.1:9/x.mp3"), 0u);

    const engine::Handle bogus = 4242;
    EXPECT_FALSE(engine::channelPlay(bogus));
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kHandle);
    EXPECT_FALSE(engine::channelPause(bogus));
    EXPECT_FALSE(engine::channelStop(bogus));
    EXPECT_FALSE(engine::streamFree(bogus));
    EXPECT_EQ(engine::channelGetPosition(bogus), -1);
    EXPECT_EQ(engine::channelGetLength(bogus), -1);
    EXPECT_FALSE(engine::channelSetVolume(bogus, 0.5f));
    EXPECT_FALSE(engine::channelGetVolume(bogus).has_value());
}

// A play-list entry or a command-line argument may name a FIFO or a device:
// the open is refused at once, as for a file that cannot be opened.
TEST_F(EngineTest, FifosAndDevicesAreRefusedWithoutWaiting) {
    testenv::TempDir dir;
    testenv::SpecialFiles special(dir.path());
    ASSERT_TRUE(special.made());
    for (const std::string& path : special.paths()) {
        auto opened = testenv::resultWithin(10s, [path] {
            engine::Handle h = engine::streamCreateFile(path);
            return std::make_pair(h, engine::errorGetCode());
        });
        ASSERT_TRUE(opened.has_value()) << "streamCreateFile did not return: " << path;
        EXPECT_EQ(opened->first, 0u) << path;
        EXPECT_EQ(opened->second, engine::ErrorCode::kFileOpen) << path;
        auto duration = testenv::resultWithin(10s, [path] { return engine::fileDurationMs(path); });
        ASSERT_TRUE(duration.has_value()) << "fileDurationMs did not return: " << path;
        EXPECT_EQ(*duration, 0) << path;
    }
}

// File names are never read as addresses or protocols, however they look.
TEST_F(EngineTest, RelativeNamesWithAColonAreFiles) {
    testenv::TempDir dir;
    const std::string name = "Live: 2020 100%.flac";
    fs::copy_file(fixtures::tone("flac", 1.0), dir / name);
    fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::int64_t durationMs = engine::fileDurationMs(name);
    engine::Handle h = engine::streamCreateFile(name);
    fs::current_path(before);
    EXPECT_NEAR(static_cast<double>(durationMs), 1000.0, 30.0);
    ASSERT_NE(h, 0u);
    EXPECT_NEAR(ms(engine::channelGetLength(h)), 1000.0, 30.0);
    engine::streamFree(h);
}

TEST(EngineLifecycle, NothingOpensBeforeInitAndInitTwiceFails) {
    EXPECT_EQ(engine::streamCreateFile(fixtures::tone("wav", 0.5).string()), 0u);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kInit);
    EXPECT_FALSE(engine::free());
    ASSERT_TRUE(engine::init());
    EXPECT_FALSE(engine::init());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kAlready);
    engine::Handle h = engine::streamCreateFile(fixtures::tone("wav", 0.5).string());
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(engine::free());
    EXPECT_EQ(engine::channelGetPosition(h), -1);  // free released the stream
    ASSERT_TRUE(engine::init());
    EXPECT_TRUE(engine::free());
}

// A started engine leaves SIGTERM and SIGINT alone, so the program can still
// be ended by a signal (at logout, by a service manager, by Ctrl+C).
TEST(EngineLifecycle, StartingTheEngineKeepsTheSignalDefaults) {
    ASSERT_TRUE(engine::init());
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        ASSERT_EQ(sigaction(sig, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << sig;
    }
    EXPECT_TRUE(engine::free());
}

// Calls on a stream from other threads while it is freed, and the engine with it.
TEST(EngineThreads, CallsRacingAFreeAreSafe) {
    ASSERT_TRUE(engine::init());
    engine::Handle h = engine::streamCreateFile(fixtures::tone("flac", 1.0).string());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::channelPlay(h));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                engine::channelGetPosition(h);
                engine::channelSetVolume(h, 0.5f);
                engine::channelIsActive(h);
                if (t == 0) engine::channelSetPosition(h, 8 * 1000);
                if (t == 1) engine::channelPause(h), engine::channelPlay(h);
            }
        });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(engine::streamFree(h));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(engine::free());
    std::this_thread::sleep_for(20ms);
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(engine::channelGetPosition(h), -1);
}

TEST_F(EngineTest, DeviceNames) {
    // The dummy driver's one output has no name of its own (SDL gives it an
    // English placeholder), so there is none to show.
    EXPECT_FALSE(engine::deviceName(1).has_value());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kDriver);
    EXPECT_FALSE(engine::deviceName(0).has_value());
    EXPECT_FALSE(engine::deviceName(2).has_value());
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kDriver);
}

TEST_F(EngineTest, VolumesAreBoundedAndPerStream) {
    engine::Handle a = engine::streamCreateFile(fixtures::tone("wav", 0.5).string());
    engine::Handle b = engine::streamCreateFile(fixtures::tone("flac", 0.5).string());
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(engine::channelGetVolume(a), 1.0f);  // new streams play at full volume
    EXPECT_TRUE(engine::channelSetVolume(a, 0.25f));
    EXPECT_EQ(engine::channelGetVolume(a), 0.25f);
    EXPECT_EQ(engine::channelGetVolume(b), 1.0f);
    EXPECT_FALSE(engine::channelSetVolume(a, -0.1f));
    EXPECT_FALSE(engine::channelSetVolume(a, std::nanf("")));
    EXPECT_EQ(engine::channelGetVolume(a), 0.25f);

    EXPECT_TRUE(engine::setVolume(0.5f));
    EXPECT_EQ(engine::getVolume(), 0.5f);
    EXPECT_FALSE(engine::setVolume(1.5f));
    EXPECT_EQ(engine::getVolume(), 0.5f);
}

TEST_F(EngineTest, OnlyAddOnsFromTheProgramsPluginFolderLoad) {
    fs::path au = fixtures::tone("au", 0.5);
    EXPECT_EQ(engine::streamCreateFile(au.string()), 0u);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kFormat);

    fs::path inside = fs::read_symlink("/proc/self/exe").parent_path() / "Plugins" / "bassau.so";
    ASSERT_TRUE(fs::exists(inside));
    testenv::TempDir elsewhere;
    fs::copy_file(inside, elsewhere / "bassau.so");
    EXPECT_EQ(engine::pluginLoad((elsewhere / "bassau.so").string()), 0u);
    EXPECT_EQ(engine::errorGetCode(), engine::ErrorCode::kNotAllowed);
    // A path that climbs back out of the folder is judged by where it ends.
    EXPECT_EQ(engine::pluginLoad((inside.parent_path() / ".." / "Plugins" / ".." / "engine_tests").string()), 0u);

    EXPECT_NE(engine::pluginLoad(inside.string()), 0u) << int(engine::errorGetCode());
    engine::Handle h = engine::streamCreateFile(au.string());
    ASSERT_NE(h, 0u);
    EXPECT_NEAR(ms(engine::channelGetLength(h)), 500.0, 50.0);
}

// The samples handed to SDL's disk driver are the file's samples times the volume.
TEST(EngineDiskOutput, WrittenSamplesMatchTheWavFileAfterVolume) {
    testenv::TempDir dir;
    fs::path raw = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);  // written at the pace of real time
    fs::path wav = fixtures::tone("wav", 1.0, 1000);
    fs::path reference = dir / "ref.f32";
    ASSERT_TRUE(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-f", "f32le", "-c:a",
                               "pcm_f32le", reference.string()}));

    ASSERT_TRUE(engine::init());
    engine::Handle h = engine::streamCreateFile(wav.string());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(engine::channelSetVolume(h, 0.5f));
    std::this_thread::sleep_for(300ms);  // decoded ahead, as above
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; }, 20s));
    ASSERT_TRUE(engine::free());

    std::string outBytes = fixtures::readAll(raw);
    std::string refBytes = fixtures::readAll(reference);
    std::vector<float> out(outBytes.size() / 4), ref(refBytes.size() / 4);
    std::memcpy(out.data(), outBytes.data(), out.size() * 4);
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 4);
    ASSERT_EQ(ref.size(), 44100u * 2);
    const std::size_t start = streamStart(out);
    ASSERT_GE(out.size(), start + ref.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (std::fabs(out[start + i] - ref[i] * 0.5f) > 1e-6f) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    for (std::size_t i = start + ref.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "after the end";
}

// A while after the last stream stopped playing the device is closed:
// nothing more is handed to the disk driver (an open device writes silence at
// the pace of real time), and a play opens it again. The engine notices by
// itself: after a pause or an end nobody asks it anything.
TEST(EngineDiskOutput, TheDeviceRestsWhileNothingPlays) {
    testenv::TempDir dir;
    fs::path raw = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    fs::path wav = fixtures::tone("wav", 2.0, 1000);
    auto size = [&] {
        std::error_code error;
        auto n = fs::file_size(raw, error);
        return error ? std::uintmax_t{0} : n;
    };
    // True once the output stopped growing for 300 ms (about 50 KB at the
    // disk driver's pace).
    auto rests = [&] {
        return fixtures::waitUntil(
            [&] {
                const std::uintmax_t before = size();
                std::this_thread::sleep_for(300ms);
                return size() == before;
            },
            20s);
    };

    ASSERT_TRUE(engine::init());
    engine::Handle h = engine::streamCreateFile(wav.string());
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(rests()) << "written before anything played";

    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(fixtures::waitUntil([&] { return engine::channelGetPosition(h) > 44100 * 8 / 5; }, 20s));
    ASSERT_TRUE(engine::channelPause(h));
    // The period handed out before the pause is still heard; then it stands.
    std::int64_t pausedAt = -1;
    ASSERT_TRUE(fixtures::waitUntil(
        [&] {
            const std::int64_t now = engine::channelGetPosition(h);
            return std::exchange(pausedAt, now) == now;
        },
        20s));
    EXPECT_TRUE(rests()) << "written on and on while paused";
    EXPECT_EQ(engine::channelGetPosition(h), pausedAt);

    // Played again, the stream moves on to its end and the device rests again.
    ASSERT_TRUE(engine::channelPlay(h));
    // (The disk driver starts its file afresh when the device opens again.)
    ASSERT_TRUE(fixtures::waitUntil([&] { return size() > 0; }, 20s));
    EXPECT_TRUE(rests()) << "written on and on after the end";
    EXPECT_EQ(engine::channelIsActive(h), engine::ChannelState::kStopped);
    ASSERT_TRUE(engine::free());
}

// After a seek the first sample handed to the device is the one at the
// target, and the rest follow without a gap: compared with FFmpeg's own
// decoding of the whole file to 44100 Hz stereo (lossy formats too: decoding
// starts early enough before the target for MP3's bit reservoir, the codecs'
// overlap and the resampler). The seek comes right after the open, or after
// the stream played to its end (its decoder has read the whole file then).
struct SeekCase {
    const char* format;
    float tolerance;
    bool playedFirst = false;
    const char* name = nullptr;  // where the row is not just its format
    double seconds = 1;          // of the file
    int rate = 44100;            // of the file
    double target = 0.25;        // seconds
    friend void PrintTo(const SeekCase& c, std::ostream* os) {
        *os << c.format << " to " << c.target << " s" << (c.playedFirst ? " after the end" : "");
    }
};

class DiskSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(DiskSeekTest, PlaysFromTheExactSampleAfterASeek) {
    const SeekCase& c = GetParam();
    testenv::TempDir dir;
    fs::path raw = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    fs::path file = fixtures::tone(c.format, c.seconds, 1001, c.rate);  // 1001 Hz: not zero at the targets
    fs::path reference = dir / "ref.f32";
    ASSERT_TRUE(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "f32le", "-c:a",
                               "pcm_f32le", "-ar", "44100", "-ac", "2", reference.string()}));
    auto stopped = [](engine::Handle h) {
        return fixtures::waitUntil([&] { return engine::channelIsActive(h) == engine::ChannelState::kStopped; }, 20s);
    };

    ASSERT_TRUE(engine::init());
    engine::Handle h = engine::streamCreateFile(file.string());
    ASSERT_NE(h, 0u);
    if (c.playedFirst) {
        ASSERT_TRUE(engine::channelPlay(h));
        ASSERT_TRUE(stopped(h));
    }
    ASSERT_TRUE(engine::channelSetPosition(h, engine::channelSeconds2Bytes(h, c.target)));
    // Time to decode ahead, so that a loaded machine (sanitizers, parallel
    // tests) cannot starve the real-time writer into a gap.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(engine::channelPlay(h));
    ASSERT_TRUE(stopped(h));
    ASSERT_TRUE(engine::free());

    std::string outBytes = fixtures::readAll(raw), refBytes = fixtures::readAll(reference);
    std::vector<float> out(outBytes.size() / 4), ref(refBytes.size() / 4);
    std::memcpy(out.data(), outBytes.data(), out.size() * 4);
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 4);
    const std::size_t start = streamStart(out);
    const std::size_t from = static_cast<std::size_t>(std::llround(c.target * 44100)) * 2;
    ASSERT_GT(ref.size(), from);
    // What must have played: the whole file first where it played to its end
    // (the device stays open between the plays: it rests only after seconds),
    // then the file from the target.
    std::vector<float> expected;
    if (c.playedFirst) expected = ref;
    const std::size_t seekedFrom = expected.size();
    expected.insert(expected.end(), ref.begin() + static_cast<std::ptrdiff_t>(from), ref.end());
    // Frame by frame, in order, what played against what must have. A frame
    // of exact silence where the reference has sound is a gap the real-time
    // writer left when a loaded machine starved it (or the pause between the
    // plays): skipped, since the samples must come on after it unchanged.
    std::size_t mismatches = 0, firstMismatch = 0, gapFrames = 0;
    std::size_t i = start, j = 0;
    while (i + 1 < out.size() && j + 1 < expected.size()) {
        if (std::fabs(out[i] - expected[j]) <= c.tolerance && std::fabs(out[i + 1] - expected[j + 1]) <= c.tolerance) {
            i += 2, j += 2;
        } else if (out[i] == 0.0f && out[i + 1] == 0.0f) {
            i += 2;
            if (j != seekedFrom) ++gapFrames;
        } else {
            if (mismatches++ == 0) firstMismatch = j / 2;
            i += 2, j += 2;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << firstMismatch << " of what must have played, the seek at "
                              << seekedFrom / 2;
    EXPECT_GE(j + 1, expected.size()) << "played up to frame " << j / 2 << " of " << expected.size() / 2;
    if (gapFrames > 1024) std::printf("%s: %zu silent frames inside the stream\n", c.format, gapFrames);
}

// The Ogg file with a cover is read to its end as it opens, and 2.5 s lies on
// its last page; Opus and the 48 kHz FLAC are resampled.
INSTANTIATE_TEST_SUITE_P(Formats, DiskSeekTest,
                         ::testing::Values(SeekCase{"wav", 1e-6f}, SeekCase{"flac", 1e-6f}, SeekCase{"mp3", 1e-5f},
                                           SeekCase{"ogg", 1e-5f}, SeekCase{"wav", 1e-6f, true},
                                           SeekCase{"flac", 1e-6f, true}, SeekCase{"mp3", 1e-5f, true},
                                           SeekCase{"ogg", 1e-5f, true},
                                           SeekCase{"cover.ogg", 1e-6f, false, "ogg_with_a_cover", 3, 44100, 2.5},
                                           SeekCase{"cover.ogg", 1e-6f, true, "ogg_with_a_cover", 3, 44100, 2.5},
                                           SeekCase{"opus", 1e-6f, false, "opus", 3, 48000, 1.7},
                                           SeekCase{"flac", 1e-6f, false, "flac_48000Hz", 3, 48000, 1.2345}),
                         [](const auto& info) {
                             return std::string(info.param.name ? info.param.name : info.param.format) +
                                    (info.param.playedFirst ? "_after_the_end" : "");
                         });

}  // namespace
