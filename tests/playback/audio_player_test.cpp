/*
 * Exercises the global audioPlayer over a real audio engine. It covers the results with no stream
 * open, volume bounds, millisecond positions, playing to the end and restarting, failed opens,
 * add-on loading from a Plugins folder beside the executable, tag reading and concurrent calls.
 * Test audio comes from fixtures::tone. The fixture re-initialises the player before each test and
 * frees the stream and the player after it, so each test starts with no stream. A separate test
 * checks streamSavePath's folder, permissions and id rules.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "playback/audio_player.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/wait.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Freeing first clears whatever an earlier test left before init runs.
        audioPlayer.free();
        ASSERT_TRUE(audioPlayer.init());
    }
    void TearDown() override {
        audioPlayer.freeStream();
        audioPlayer.free();
    }
};

TEST_F(AudioPlayerTest, WithoutAStreamEveryCallGivesItsNoStreamResult) {
    // Before any open, and after a failed one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(audioPlayer.stream(), 0u);
        EXPECT_EQ(audioPlayer.getPosition(), -1);
        EXPECT_EQ(audioPlayer.getLength(), -2);
        EXPECT_EQ(audioPlayer.getState(), -2);
        EXPECT_EQ(audioPlayer.play(), 0);
        EXPECT_EQ(audioPlayer.pause(), 0);
        EXPECT_EQ(audioPlayer.stop(), 0);
        EXPECT_EQ(audioPlayer.setPosition(250), 0);
        EXPECT_EQ(audioPlayer.freeStream(), 0);
        EXPECT_EQ(audioPlayer.setVolume(50), 0);  // the engine refuses it
        EXPECT_EQ(audioPlayer.getVolume(), 0);
        EXPECT_EQ(audioPlayer.openFile("/nonexistent/file.mp3"), 0u);
    }
}

TEST_F(AudioPlayerTest, DeviceNamesComeThroughThePlayer) {
    // The dummy output's one device has no name of its own: the player gives
    // what the engine gives, "" where the engine has none; no device 0 or 2.
    EXPECT_EQ(audioPlayer.deviceName(1), engine::deviceName(1).value_or(""));
    EXPECT_EQ(audioPlayer.deviceName(0), "");
    EXPECT_EQ(audioPlayer.deviceName(2), "");
}

TEST_F(AudioPlayerTest, VolumeBounds) {
    ASSERT_NE(audioPlayer.openFile(fixtures::tone("wav", 1.0).string()), 0u);
    EXPECT_EQ(audioPlayer.getVolume(), 100);  // a new stream plays at full volume
    struct Case {
        int percent;
        int result;
        int volumeAfter;
    } cases[] = {{40, 1, 40}, {101, 0, 40}, {-1, 0, 40}, {0, 1, 0}, {100, 1, 100}, {29, 1, 29}, {1000, 0, 29}};
    for (const auto& c : cases) {
        EXPECT_EQ(audioPlayer.setVolume(c.percent), c.result) << c.percent;
        EXPECT_EQ(audioPlayer.getVolume(), c.volumeAfter) << c.percent;
    }
    struct MasterCase {
        int percent;
        int result;
        int after;
    } master[] = {{70, 1, 70}, {101, 0, 70}, {-5, 0, 70}, {0, 1, 0}, {100, 1, 100}};
    for (const auto& c : master) {
        EXPECT_EQ(audioPlayer.setMasterVolume(c.percent), c.result) << c.percent;
        EXPECT_EQ(audioPlayer.getMasterVolume(), c.after) << c.percent;
    }
}

TEST_F(AudioPlayerTest, PositionsAreTruncatedMilliseconds) {
    ASSERT_NE(audioPlayer.openFile(fixtures::tone("flac", 3.0).string()), 0u);
    EXPECT_EQ(audioPlayer.getLength(), 3000);
    EXPECT_EQ(audioPlayer.setPosition(250), 1);
    EXPECT_EQ(audioPlayer.getPosition(), 250);
    // Frame 54459 lies at 1234.897 ms.
    ASSERT_TRUE(engine::channelSetPosition(audioPlayer.stream(), 54459 * 8));
    // 54459 / 44100 s is 1234.897 ms, and getPosition truncates rather than rounds, giving 1234;
    // the seek leaves the state at 0.
    EXPECT_EQ(audioPlayer.getPosition(), 1234);
    EXPECT_EQ(audioPlayer.getState(), 0);
}

TEST_F(AudioPlayerTest, PlaysToTheEndAndPlayStartsItAgain) {
    fs::path file = fixtures::tone("mp3", 3.0);
    ASSERT_NE(audioPlayer.openFile(file.string()), 0u);
    EXPECT_EQ(audioPlayer.openFilePath(), file.string());
    // Seeking to 2.7 s of the 3 s tone keeps the wait for the end short.
    EXPECT_EQ(audioPlayer.setPosition(2700), 1);
    EXPECT_EQ(audioPlayer.play(), 1);
    // The clock's end-of-track test: position >= length, length != -2.
    ASSERT_TRUE(fixtures::waitUntil([] { return audioPlayer.getPosition() >= audioPlayer.getLength(); },
                                    testenv::kHangLimit));
    // At the end the test expects state 0, the same as stopped, and a position equal to the
    // length.
    EXPECT_EQ(audioPlayer.getState(), 0);
    EXPECT_EQ(audioPlayer.getPosition(), audioPlayer.getLength());
    EXPECT_EQ(audioPlayer.play(), 1);  // repeat-one
    // From the start: the song's 3 s are room for a busy machine to look.
    EXPECT_LT(audioPlayer.getPosition(), audioPlayer.getLength() - 1000);
    EXPECT_TRUE(fixtures::waitUntil([] { return audioPlayer.getState() == 1 && audioPlayer.getPosition() > 50; },
                                    testenv::kHangLimit));
    EXPECT_EQ(audioPlayer.pause(), 1);
    // The test expects state 1 while playing, 3 when paused, 0 after stop, and -2 with no stream.
    EXPECT_EQ(audioPlayer.getState(), 3);
    EXPECT_EQ(audioPlayer.stop(), 1);
    EXPECT_EQ(audioPlayer.getState(), 0);
    EXPECT_NE(audioPlayer.stream(), 0u);  // stop keeps the stream
}

TEST_F(AudioPlayerTest, AFailedOpenStopsTheSongAndLeavesNoStream) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "broken.mp3", std::string(3000, 'x'));
    ASSERT_NE(audioPlayer.openFile(fixtures::tone("ogg", 2.0).string()), 0u);
    std::uint32_t playing = audioPlayer.stream();
    ASSERT_EQ(audioPlayer.play(), 1);
    // Both a missing file and one of 3000 junk bytes must fail; each drops the playing stream and
    // clears the stored path.
    for (const fs::path& bad : {dir / "missing.mp3", dir / "broken.mp3"}) {
        EXPECT_EQ(audioPlayer.openFile(bad.string()), 0u);
        EXPECT_EQ(audioPlayer.stream(), 0u);
        EXPECT_EQ(audioPlayer.openFilePath(), "");
        EXPECT_EQ(audioPlayer.getState(), -2);
    }
    // The engine's -1 for the old handle shows the stream was freed, not just detached.
    EXPECT_EQ(engine::channelGetPosition(playing), -1);  // the old stream is gone
}

TEST_F(AudioPlayerTest, OnlyFilesNamedLikeAddOnsAreLoaded) {
    std::map<std::string, std::string> formats = {{"au", "au"}, {"aiff", "aiff"}, {"w64", "w64"}};
    // Before any add-on is loaded, these three formats do not open.
    for (const auto& [ext, name] : formats) EXPECT_EQ(audioPlayer.openFile(fixtures::tone(ext, 0.5).string()), 0u) << ext;
    fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "Plugins";
    // bassx.so is a directory rather than a library, and other.so is a file without an add-on's
    // name.
    ASSERT_TRUE(fs::is_directory(folder / "bassx.so"));
    ASSERT_TRUE(fs::exists(folder / "other.so"));
    audioPlayer.loadPlugins(folder.string());
    EXPECT_NE(audioPlayer.openFile(fixtures::tone("au", 0.5).string()), 0u);    // bassflac.so
    EXPECT_NE(audioPlayer.openFile(fixtures::tone("aiff", 0.5).string()), 0u);  // bass_ape.so
    EXPECT_EQ(audioPlayer.openFile(fixtures::tone("w64", 0.5).string()), 0u);   // other.so is not an add-on name
    audioPlayer.loadPlugins("/nonexistent/Plugins");                              // loads nothing, reports nothing
}

TEST_F(AudioPlayerTest, TagsOfTheOpenFileWhenNoneIsNamed) {
    testenv::TempDir dir;
    fs::path file = dir / "tagged.mp3";
    fs::copy_file(fixtures::tone("mp3", 1.0), file);
    ASSERT_TRUE(fixtures::run({"mid3v2", "-a", "Artist One", file.string()}));
    // With no name and no stream, readTags gives empty tags; with a stream open it reads the open
    // file, matching the read that names the file.
    EXPECT_EQ(audioPlayer.readTags().artist, "");  // no stream
    ASSERT_NE(audioPlayer.openFile(file.string()), 0u);
    EXPECT_EQ(audioPlayer.readTags().artist, "Artist One");
    EXPECT_EQ(audioPlayer.readTags(file.string()).artist, "Artist One");
}

TEST_F(AudioPlayerTest, CallsFromManyThreadsAtOnce) {
    std::atomic<bool> stop{false};
    std::string a = fixtures::tone("wav", 1.0).string(), b = fixtures::tone("flac", 1.0).string();
    std::thread opener([&] {
        for (int i = 0; i < 30 && !stop; ++i) {
            audioPlayer.openFile(i % 2 ? a : b);
            audioPlayer.play();
        }
    });
    std::thread poller([&] {
        while (!stop) {
            int pos = audioPlayer.getPosition(), len = audioPlayer.getLength();
            EXPECT_GE(pos, -1);
            EXPECT_GE(len, -2);
            audioPlayer.setVolume(50);
            audioPlayer.getState();
        }
    });
    std::thread seeker([&] {
        // Positions from 0 to 899 ms, all within the 1 s tones, seek while the opener swaps
        // streams.
        for (int i = 0; i < 200 && !stop; ++i) audioPlayer.setPosition(i % 900);
    });
    opener.join();
    seeker.join();
    // The poller runs until both other threads have finished, so it overlaps all their calls.
    stop = true;
    poller.join();
    // The opener's last pass, i = 29, opens a, so a stream remains.
    EXPECT_NE(audioPlayer.stream(), 0u);
}

TEST(StreamSavePath, PrivateFolderAndDigitIdsOnly) {
    std::string path = streamSavePath("1234567");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(path, std::string(cache) + "/kelvo/streams/TempMusic_1234567.tmp");
    struct stat st {};
    ASSERT_EQ(stat((std::string(cache) + "/kelvo/streams").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Empty ids, non-digits, path characters, signs, spaces and a 21-digit id all give an empty
    // path; the seven-digit id above is accepted.
    for (const char* bad : {"", "12a", "../1", "1/2", "-1", " 1", "123456789012345678901"})
        EXPECT_EQ(streamSavePath(bad), "") << bad;
    // A folder someone made readable to others, or shut to its owner, is made 0700 again.
    for (mode_t mode : {0755, 0500}) {
        // A later streamSavePath call must reset the folder to 0700, whether it was widened to
        // 0755 or narrowed to 0500.
        chmod((std::string(cache) + "/kelvo/streams").c_str(), mode);
        EXPECT_NE(streamSavePath("1"), "") << std::oct << mode;
        ASSERT_EQ(stat((std::string(cache) + "/kelvo/streams").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << mode;
    }
}

}  // namespace
