/*
 * Tests the music-folder panel text, how it splits into folder lines, the default and cache
 * folders, and the background scan that fills the local song list. Scan tests run the scan on a
 * worker and pump the event loop until the worker ends. They then read the rows, count label and
 * lock state that a fake list view recorded. The view is attached before any scan starts and
 * detached only after every worker is joined.
 */
#include <gtest/gtest.h>

#include "foundation/workers.h"
#include "playback/music_folders.h"
#include "playback/song_record.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/playback/playback_fakes.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(MusicDirectories, PanelCheckTable) {
    testenv::TempDir d;
    fs::create_directories(d / "one");
    fs::create_directories(d / "two");
    const std::string one = (d / "one").string();
    const std::string two = (d / "two").string();
    const std::string missing = (d / "missing").string();
    const struct {
        std::string text;
        bool ok;
        int icon;
        const char* message;
    } cases[] = {
        {one, true, 0, ""},
        {"", false, 4, "输入的目录无效"},
        {missing, false, 4, "输入的目录无效"},
        {one + "\r\n" + missing + "\r\n" + two, false, 16, "目录2无效"},
        {one + "\r\n" + two + "\r\n", true, 0, ""},  // a trailing CR LF is no line
        {one + "\r\n\r\n" + two, false, 16, "目录2无效"},  // an empty line between is one
        {"\r\n" + one, false, 16, "目录1无效"},
    };
    for (const auto& c : cases) {
        MusicDirectoryCheck check = checkMusicDirectoryText(c.text);
        EXPECT_EQ(check.ok, c.ok) << c.text;
        // Icon and message are compared only on failure; a passing check's values are left
        // unchecked.
        if (!c.ok) {
            EXPECT_EQ(check.iconKind, c.icon) << c.text;
            EXPECT_EQ(check.message, c.message) << c.text;
        }
    }
}

// The desktop's music folder is the default only when it is a folder; the
// caches go under the first music folder, or, without one, into a private
// folder of the user's cache.
TEST(MusicDirectories, DefaultFolderAndCacheFolder) {
    testenv::TempDir d;
    fs::create_directories(d / "Music");
    testenv::writeFile(d / "a file", "x");
    const struct {
        std::string desktopMusic, expected;
    } defaults[] = {
        {(d / "Music").string(), (d / "Music").string()},
        {(d / "missing").string(), ""},
        {(d / "a file").string(), ""},
        {"", ""},
    };
    for (const auto& c : defaults) EXPECT_EQ(defaultMusicDirectoryText(c.desktopMusic), c.expected) << c.desktopMusic;

    EXPECT_EQ(songCacheFolder((d / "Music").string()), (d / "Music").string());
    // The expected private folder is built from the same XDG_CACHE_HOME variable, so it follows
    // whatever the test environment sets.
    const fs::path own = fs::path(std::getenv("XDG_CACHE_HOME")) / "kelvo" / "song-info";
    EXPECT_EQ(songCacheFolder(""), own.string());
    // Masking with perms::all drops the special bits, so only owner read, write and execute with
    // nothing for others passes.
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all) << "private to the user";
}

// Lines split only at CR LF, so a bare LF stays inside a folder. One trailing CR LF adds no line,
// but a second yields an empty one, and empty input is one empty folder.
TEST(MusicDirectories, DirectLinesAndThePickerTable) {
    const struct {
        const char* direct;
        std::vector<std::string> folders;
    } lines[] = {
        {"", {""}},
        {"/a", {"/a"}},
        {"/a\r\n\r\n/b\r\n", {"/a", "", "/b"}},
        {"/a\r\n/b", {"/a", "/b"}},
        {"D:\\A\r\n\r\nE:\\B\r\n", {"D:\\A", "", "E:\\B"}},
        {"/a\n/b", {"/a\n/b"}},
        {"\r\n/a", {"", "/a"}},
        {"/a\r\n", {"/a"}},
        {"/a\r\n\r\n", {"/a", ""}},
    };
    for (const auto& c : lines) EXPECT_EQ(musicDirectoriesOf(c.direct), c.folders) << c.direct;

    // The picked folder goes on a new CR LF line unless the panel is empty.
    EXPECT_EQ(panelTextWithFolder("", "/m"), "/m");
    EXPECT_EQ(panelTextWithFolder("/a", "/m"), "/a\r\n/m");
    EXPECT_EQ(panelTextWithFolder("", ""), "");        // cancelled, empty panel: stays empty
    EXPECT_EQ(panelTextWithFolder("/a", ""), "/a\r\n");  // cancelled: a bare line break
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::app();
        setLocalListView(&local);
    }
    // Workers are joined before the view is detached, so no queued scan effect reaches a view that
    // is gone.
    void TearDown() override {
        stopAndJoinAllWorkers();
        setLocalListView(nullptr);
    }
    bool waitForScan(const WorkerHandle& h) {
        // Its last effects are queued by the time it has finished.
        bool finished = fakes::pumpUntil([&] { return workerFinished(h); });
        QCoreApplication::processEvents();
        // A finished scan must also have unlocked the list and re-enabled refresh.
        return finished && local.refreshEnabled && !local.locked;
    }
    fakes::LocalList local;
};

TEST_F(ScanTest, RowsByFolderThenExtensionWithTheirTexts) {
    testenv::TempDir d;
    audiofix::writeWav(d / "D1" / "x.wav", 1.5);
    testenv::writeFile(d / "D1" / "y.mp3", std::string(1'000'000, '\0'));  // not audio: 00:00
    testenv::writeFile(d / "D1" / "notes.txt", "x");
    audiofix::writeWav(d / "D1" / "sub" / "deep.wav", 1.0);  // sub-folders are not entered
    audiofix::writeWav(d / "D2" / "z.WAV", 61.2);
    // The missing folder between the two is skipped without ending the scan.
    std::vector<std::string> folders = {(d / "D1").string(), (d / "missing").string(), (d / "D2").string()};
    WorkerHandle h = startThread([folders](const WorkerContext& w) { scanMusicDirectories(w, folders); });
    ASSERT_TRUE(waitForScan(h));
    // Rows come folder by folder in the order given, and within a folder .mp3 before .wav. The
    // upper-case .WAV still counts, a file that is not audio still gets a row, and notes.txt gets
    // none.
    ASSERT_EQ(local.rows.size(), 3u);
    EXPECT_EQ(local.rows[0].fileName, "y.mp3");
    EXPECT_EQ(local.rows[0].duration, "00:00");
    // 1,000,000 bytes reads as 1MB.
    EXPECT_EQ(local.rows[0].size, "1MB");
    EXPECT_EQ(local.rows[1].fileName, "x.wav");
    // Durations drop the fraction: 1.5 s reads 00:01 and 61.2 s reads 01:01.
    EXPECT_EQ(local.rows[1].duration, "00:01");
    EXPECT_EQ(local.rows[2].fileName, "z.WAV");
    EXPECT_EQ(local.rows[2].duration, "01:01");
    EXPECT_EQ(local.rows[2].size, "10.8MB");
    // Numbers run 1 to 3 across both folders rather than restarting in each.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(local.rows[i].number, std::to_string(i + 1));
    EXPECT_EQ(local.countLabel, "共3首");
    SongRecordFields f = readSongRecord(local.rows[1].record);
    EXPECT_EQ(f.type, "basic");
    EXPECT_EQ(f.direct, (d / "D1" / "x.wav").string());
}

TEST_F(ScanTest, AnEmptyScanKeepsTheOldCountLabel) {
    testenv::TempDir d;
    local.appendRow({"1", "old.mp3", "", "", ""});
    std::vector<std::string> folders = {d.path().string()};
    WorkerHandle h = startThread([folders](const WorkerContext& w) { scanMusicDirectories(w, folders); });
    ASSERT_TRUE(waitForScan(h));
    // An empty scan clears the rows yet keeps the label from before.
    EXPECT_TRUE(local.rows.empty());
    EXPECT_EQ(local.countLabel, "共1首");
}

TEST_F(ScanTest, ANewScanReplacesOneStillRunning) {
    testenv::TempDir d;
    for (int i = 0; i < 200; ++i) testenv::writeFile(d / ("f" + std::to_string(1000 + i) + ".mp3"), "x");
    std::vector<std::string> folders = {d.path().string()};
    // Three starts in a row must end with one complete, ordered set of 200 rows, with no rows from
    // the replaced scans added or mixed in.
    startMusicDirectoryScan(folders);
    startMusicDirectoryScan(folders);
    startMusicDirectoryScan(folders);
    ASSERT_TRUE(fakes::pumpUntil([&] { return local.rows.size() == 200 && local.refreshEnabled && !local.locked; }));
    // Pumping 200 ms more lets any late effect of a replaced scan arrive before the rows are
    // checked again.
    fakes::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(local.rows.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(local.rows[i].fileName, "f" + std::to_string(1000 + i) + ".mp3");
        EXPECT_EQ(local.rows[i].number, std::to_string(i + 1));
    }
}

}  // namespace
