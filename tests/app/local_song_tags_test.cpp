// A song played from outside (`kelvo song.mp3`, the open-file button) whose
// tag holds a huge frame: a 100 MB picture or a 9 MB title. The window
// thread never works long at a stretch, the memory never grows by the
// frame's size and nothing of it stays while the song plays; the artist
// after the frame still reaches the play list.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/main_window/playback_handlers.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "playback/audio_player.h"
#include "playback/audio_tags.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"
#include "tests/app/main_window_fixture.h"
#include "tests/online/heartbeat.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/memory_peak.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

bool pumpUntil(const std::function<bool()>& done) { return kittest::pumpUntil(done, 60000); }

std::string be32(std::uint64_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string syncSafe(std::uint64_t v) {
    return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f), static_cast<char>((v >> 7) & 0x7f),
            static_cast<char>(v & 0x7f)};
}

// The audio of an MP3 file without the tag the encoder put before it.
std::string mp3Audio(const fs::path& mp3) {
    const std::string bytes = testenv::readFile(mp3);
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return bytes;
    const std::uint64_t size = (std::uint64_t(bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) |
                               ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
    return bytes.substr(10 + size);
}

// A version 2.3 tag of one frame of `size` bytes (the content header first,
// then a byte pattern streamed to the file), then TPE1 "Tag Artist", then
// the audio. Written piece by piece: the test's own memory stays small. An
// unsynchronised tag (its pattern has no FF to undo) is read byte by byte.
void writeSong(const fs::path& file, const std::string& id, std::uint64_t size, const std::string& audio,
               bool unsynchronised = false) {
    const std::string contentHead = id == "APIC" ? std::string("\0image/jpeg\0\3\0\xFF\xD8\xFF\xE0", 16)
                                                 : std::string("\0", 1);
    const std::string artist = std::string("\0", 1) + "Tag Artist";
    const std::string artistFrame = "TPE1" + be32(artist.size()) + std::string(2, '\0') + artist;
    const std::uint64_t tagSize = 10 + size + artistFrame.size();
    std::ofstream out(file, std::ios::binary);
    out << "ID3" << '\3' << '\0' << (unsynchronised ? '\x80' : '\0') << syncSafe(tagSize);
    out << id << be32(size) << std::string(2, '\0') << contentHead;
    const std::string block(1 << 20, 'K');
    for (std::uint64_t left = size - contentHead.size(); left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << artistFrame << audio;
}

class LocalSongTags : public MainWindowTest {
protected:
    static void SetUpTestSuite() {
        kittest::app();
        // The engine loads before the measuring starts, as at the program's start.
        ASSERT_TRUE(audioPlayer.init(0));
        dir_ = new testenv::TempDir;
        ASSERT_TRUE(audiofix::makeTone(dir_->path() / "tone.mp3", 2.0));
    }
    static void TearDownTestSuite() {
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete dir_;
    }
    void SetUp() override {
        MainWindowTest::SetUp();
        writeSetting("basicPlayList", "");
        writeSetting("play/fadeInOut", kFalseText);
        // No song information from the service.
        setSongInfoLoader([](const std::string&, const WorkerContext&) {});
    }
    void TearDown() override {
        audioPlayer.stop();
        setSongInfoLoader(nullptr);
        writeSetting("play/fadeInOut", kTrueText);
        MainWindowTest::TearDown();
    }
    static std::vector<std::string> savedRows() { return splitCrLfLines(readSetting("basicPlayList", "")); }

    static testenv::TempDir* dir_;
};

testenv::TempDir* LocalSongTags::dir_ = nullptr;

TEST_F(LocalSongTags, AHugeFrameNeitherHoldsTheWindowNorStaysInMemory) {
    struct Case {
        const char* name;
        const char* frame;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"a 100 MB picture", "APIC", std::uint64_t{100} << 20},
        {"a 9 MB title", "TIT2", std::uint64_t{9} << 20},
    };
    const std::string audio = mp3Audio(dir_->path() / "tone.mp3");
    ASSERT_GT(audio.size(), 1000u);
    // A first song, so that what any first song sets up is not counted.
    playAndQueueLocalFile((dir_->path() / "tone.mp3").string());
    ASSERT_TRUE(pumpUntil([&] { return savedRows().size() == 1 && audioPlayer.getState() == 1; }));
    audioPlayer.stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = dir_->path() / (std::string("Kelvo Tester - ") + c.frame + ".mp3");
        writeSong(song, c.frame, c.bytes, audio);
        const std::size_t rowsBefore = savedRows().size();
        QApplication::processEvents();

        const long rssBefore = testenv::statusKb("VmRSS");
        ASSERT_TRUE(testenv::resetPeakMemory());
        testpeer::Heartbeat heartbeat;
        playAndQueueLocalFile(song.string());
        ASSERT_TRUE(pumpUntil([&] { return savedRows().size() == rowsBefore + 1 && audioPlayer.getState() == 1; }));
        const qint64 busy = heartbeat.longestBusyMs();
        const long peakKb = testenv::statusKb("VmHWM") - rssBefore;
        const long keptKb = testenv::statusKb("VmRSS") - rssBefore;
        std::printf("%s: longest window stall %lld ms, of which busy %lld ms; peak +%ld kB, kept +%ld kB\n", c.name,
                    static_cast<long long>(heartbeat.longestGapMs()), static_cast<long long>(busy), peakKb, keptKb);

        EXPECT_LT(busy, 100) << "the window thread worked " << busy << " ms at a stretch";
        EXPECT_LT(peakKb, 48 * 1024) << "the frame was read into memory";
        EXPECT_LT(keptKb, 8 * 1024) << "the frame stays while the song plays";
        EXPECT_EQ(readPlayListEntry(savedRows().back()).artist, "Tag Artist") << "the frame after the huge one";
        EXPECT_EQ(readSongRecord(readPlayListEntry(savedRows().back()).playInfo).direct, song.string());
        audioPlayer.stop();
        fs::remove(song);
    }
}

// Files played one after another get their rows in that order, whichever
// file's tags took longer to read; the one playing is the last.
TEST_F(LocalSongTags, RowsFollowTheOrderTheFilesWerePlayed) {
    const std::string audio = mp3Audio(dir_->path() / "tone.mp3");
    const fs::path slow = dir_->path() / "A - Slow.mp3";
    const fs::path quick = dir_->path() / "B - Quick.mp3";
    writeSong(slow, "TXXX", std::uint64_t{64} << 20, audio, true);
    writeSong(quick, "TXXX", 16, audio);
    playAndQueueLocalFile(slow.string());
    playAndQueueLocalFile(quick.string());
    ASSERT_TRUE(pumpUntil([&] { return savedRows().size() == 2; }));
    EXPECT_EQ(readPlayListEntry(savedRows()[0]).name, "A - Slow.mp3");
    EXPECT_EQ(readPlayListEntry(savedRows()[1]).name, "B - Quick.mp3");
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "1") << "the song that plays is the last one played";
}

}  // namespace
