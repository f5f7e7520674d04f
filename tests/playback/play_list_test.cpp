#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"
#include "playback/play_list.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"
#include "playback/transport.h"
#include "tests/playback/playback_fakes.h"
#include "tests/support/test_env.h"

namespace {

// A record of a local file that does not exist: dispatch accepts it, the
// player cannot open it, and currentSongKey names it.
std::string missingSong(const std::string& stem) { return makeSongRecord("basic", "/nonexistent/" + stem + ".mp3"); }

std::vector<std::string> savedNames() {
    std::vector<std::string> names;
    for (const std::string& line : splitCrLfLines(readSetting("basicPlayList", "")))
        names.push_back(readPlayListEntry(line).name);
    return names;
}

// Saves the list; with a folder, the records name empty files made there
// (present, though no player can open them), else missing files.
void saveList(const std::vector<std::string>& stems, const testenv::TempDir* folder = nullptr) {
    std::string saved;
    for (const auto& s : stems) {
        if (!saved.empty()) saved += "\r\n";
        std::string record = missingSong(s);
        if (folder) {
            testenv::writeFile(*folder / (s + ".mp3"), "");
            record = makeSongRecord("basic", (*folder / (s + ".mp3")).string());
        }
        saved += makePlayListEntry(s, "", record);
    }
    writeSetting("basicPlayList", saved);
}

class PlayListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::app();
        writeSetting("basicPlayList", "");
        writeSetting("basicPlayListPoint", "0");
        resumeOnNextPlay = false;
        setPlaybackWindow(&window);
        setPlayListView(&list);
    }
    void TearDown() override {
        stopAndJoinAllWorkers();
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    }
    void restoreAndWait() {
        WorkerHandle h = startThread(loadSavedPlayList);
        ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
        fakes::pumpUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    fakes::Window window;
    fakes::PlayList list;
};

// Runs before any song starts (the restore starts a row only then): a saved
// row that cannot be a song is shown and selected, but not started, so no
// failure message greets the start.
TEST_F(PlayListTest, ASavedRowThatCannotOpenDoesNotStartAtRestore) {
    for (const std::string path : {"/proc/self/mem", "/nonexistent/gone.mp3", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(path);
        window.messages.clear();
        writeSetting("basicPlayList", makePlayListEntry("A", "", missingSong("A")) + "\r\n" +
                                          makePlayListEntry("mem", "", makeSongRecord("basic", path)));
        writeSetting("basicPlayListPoint", "1");
        restoreAndWait();
        EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "mem"}));
        EXPECT_EQ(list.sel, 1);
        EXPECT_EQ(window.messages, std::vector<std::string>{});
        EXPECT_EQ(songsStarted(), 0);
    }
}

// Runs first: the restore starts the saved row only while no song was
// started in this process.
TEST_F(PlayListTest, RestoreShowsTheRowsAndPausesTheSavedRowAtItsPosition) {
    testenv::TempDir folder;
    saveList({"A", "B", "C"}, &folder);
    const std::string saved = readSetting("basicPlayList", "");
    writeSetting("basicPlayListPoint", "2");
    writeSetting("play/autoPlay", "假");
    restoreAndWait();
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(list.rows[0].number, "1");
    EXPECT_EQ(list.rows[2].number, "3");
    EXPECT_EQ(list.sel, 2);
    EXPECT_EQ(nowPlaying().currentSongKey(), "C");
    EXPECT_FALSE(resumeOnNextPlay) << "the song started consumed the saved position";
    EXPECT_EQ(readSetting("basicPlayList", ""), saved) << "the restore only reads the saved list";
    EXPECT_EQ(window.loadingText, "载入播放列表");
    EXPECT_FALSE(window.loading);
    EXPECT_FALSE(list.locked);
}

TEST_F(PlayListTest, RestoreDoesNotReplaceASongStartedBeforeItEnds) {
    saveList({"A", "B"});
    writeSetting("basicPlayListPoint", "1");
    playSongRecord(missingSong("FromCommandLine"));
    restoreAndWait();
    EXPECT_EQ(nowPlaying().currentSongKey(), "FromCommandLine");
    EXPECT_EQ(list.sel, -1);
}

TEST_F(PlayListTest, EmptySavedListRestoresNothing) {
    list.rows.push_back({"1", "stale", "", ""});
    restoreAndWait();
    EXPECT_TRUE(list.rows.empty());
    EXPECT_FALSE(window.loading);
}

TEST_F(PlayListTest, RowsAddedDuringTheRestoreKeepLinesAndRowsInStep) {
    saveList({"A", "B", "C", "D", "E", "F", "G", "H"});
    WorkerHandle h = startThread(loadSavedPlayList);
    ASSERT_TRUE(fakes::pumpUntil([&] { return list.rowCount() >= 2; }));
    ASSERT_TRUE(playListRestoreRunning());
    addToPlayList("X", "", missingSong("X"), true, -1);  // appended: after every restored row
    addToPlayList("Y", "", missingSong("Y"), true, 1);   // between restored rows
    ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "Y", "B", "C", "D", "E", "F", "G", "H", "X"}));
    EXPECT_EQ(savedNames(), list.names());
}

TEST_F(PlayListTest, ClearingDuringTheRestoreEndsIt) {
    saveList({"A", "B", "C", "D", "E", "F"});
    WorkerHandle h = startThread(loadSavedPlayList);
    ASSERT_TRUE(fakes::pumpUntil([&] { return list.rowCount() >= 1; }));
    clearPlayList();
    ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(readSetting("basicPlayList", "x"), "");
}

TEST_F(PlayListTest, AddAtAPositionTable) {
    const struct {
        int at;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"N", "A", "B", "C"}}, {1, {"A", "N", "B", "C"}}, {2, {"A", "B", "N", "C"}},
        {3, {"A", "B", "C", "N"}}, {-1, {"A", "B", "C", "N"}}, {9, {"A", "B", "C", "N"}},
    };
    for (const auto& c : cases) {
        clearPlayList();
        for (const char* s : {"A", "B", "C"}) addToPlayList(s, "", missingSong(s), true, -1);
        addToPlayList("N", "artist", missingSong("N"), true, c.at);
        EXPECT_EQ(list.names(), c.order) << c.at;
        EXPECT_EQ(savedNames(), c.order) << c.at;
        // The rows read 1, 2, 3, 4 from the top wherever the new one went.
        EXPECT_EQ(list.numbers(), (std::vector<std::string>{"1", "2", "3", "4"})) << c.at;
    }
}

TEST_F(PlayListTest, RemovingARowRemovesItsLine) {
    for (const char* s : {"A", "B", "C"}) addToPlayList(s, "", missingSong(s), true, -1);
    removeFromPlayList(1);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list.numbers(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(savedNames(), list.names());
    removeFromPlayList(5);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(savedNames(), list.names());
    onPlayListItemDelete(0);
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"C"}));
}

TEST_F(PlayListTest, CopyingRowsSplitsNamesUnlessAnArtistIsGiven) {
    addToPlayList("old", "", missingSong("old"), true, -1);
    addRowsToPlayList({{"Singer - Song.mp3", std::nullopt, missingSong("s1")}, {"Plain", std::string("Who"), missingSong("s2")}},
                      false);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"old", "Song.mp3", "Plain"}));
    EXPECT_EQ(list.rows[1].artist, "Singer");
    EXPECT_EQ(list.rows[2].artist, "Who");
    EXPECT_EQ(list.rows[2].number, "3");
    EXPECT_EQ(savedNames(), list.names());
    addRowsToPlayList({{"Only", std::nullopt, missingSong("o")}}, true);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"Only"}));
    EXPECT_EQ(savedNames(), list.names());
}

// The saved point must name the row of the song that was playing, whatever
// happened to the rows since it started, so that the next start restores it.
TEST_F(PlayListTest, ThePointFollowsThePlayingSongsRow) {
    const struct {
        const char* what;
        std::function<void()> change;
        const char* restored;
    } cases[] = {
        {"a file appended and played after a row was played",
         [] {
             addToPlayList("B", "", missingSong("B"), true, -1);
             markLastRowPlaying();
         },
         "B"},
        {"a row above the playing one deleted", [] { removeFromPlayList(0); }, "A"},
        {"a row put in above the playing one", [] { addToPlayList("N", "", missingSong("N"), true, 0); }, "A"},
        {"a row put in at the playing one's place", [] { addToPlayList("N", "", missingSong("N"), true, 1); }, "A"},
        {"a row put in below the playing one", [] { addToPlayList("N", "", missingSong("N"), true, 2); }, "A"},
        {"a row below the playing one deleted", [] { removeFromPlayList(2); }, "A"},
        {"a deletion past the last row", [] { removeFromPlayList(7); }, "A"},
    };
    for (const auto& c : cases) {
        clearPlayList();
        for (const char* s : {"X", "A", "Y"}) addToPlayList(s, "", missingSong(s), true, -1);
        playRow(1);
        ASSERT_EQ(nowPlaying().currentSongKey(), "A");
        c.change();
        const int selection = list.sel;
        const int point = std::atoi(readSetting("basicPlayListPoint", "").c_str());
        std::vector<std::string> names = savedNames();
        ASSERT_LT(point, static_cast<int>(names.size())) << c.what;
        EXPECT_EQ(names[point], c.restored) << c.what;
        EXPECT_EQ(playingRow, point) << c.what;
        EXPECT_LE(selection, 1) << c.what << ": next and previous still go on from the selection";
    }
}

TEST_F(PlayListTest, AFileQueuedWhileTheRestoreRunsIsThePointAfterIt) {
    saveList({"A", "B", "C", "D", "E", "F"});
    WorkerHandle h = startThread(loadSavedPlayList);
    ASSERT_TRUE(fakes::pumpUntil([&] { return list.rowCount() >= 1; }));
    ASSERT_TRUE(playListRestoreRunning());
    // As the command line's file does: it plays, then its row is appended.
    playSongRecord(missingSong("Z"));
    addToPlayList("Z", "", missingSong("Z"), true, -1);
    markLastRowPlaying();
    ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "Z"}));
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "6");
    EXPECT_EQ(list.numbers(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(nowPlaying().currentSongKey(), "Z") << "the restore started nothing over it";
}

TEST_F(PlayListTest, PlayRowKeepsItsArgumentAsThePoint) {
    for (const char* s : {"A", "B", "C"}) addToPlayList(s, "", missingSong(s), true, -1);
    playRow(-1);
    EXPECT_EQ(nowPlaying().currentSongKey(), "C");
    EXPECT_EQ(list.sel, 2);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "-1");
}

TEST_F(PlayListTest, APointPastTheEndLeavesNothingArmed) {
    for (const char* s : {"A", "B"}) addToPlayList(s, "", missingSong(s), true, -1);
    nowPlaying().setSongKey("before");
    playRow(7, true);
    EXPECT_EQ(nowPlaying().currentSongKey(), "before");
    EXPECT_FALSE(resumeOnNextPlay);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "7");
}

TEST_F(PlayListTest, NextAndPreviousPlayByTheSelection) {
    const struct {
        int rows;
        int selection;
        bool next;
        const char* played;  // "" when nothing plays
        int selectionAfter;
    } cases[] = {
        {5, 4, true, "S0", 0},  {5, -1, true, "S1", 1}, {5, -1, false, "S4", 4},
        {5, 7, true, "S0", 7},  {5, 0, false, "S4", 4}, {1, 0, true, "", 0},
        {1, 0, false, "", 0},
    };
    for (const auto& c : cases) {
        clearPlayList();
        for (int i = 0; i < c.rows; ++i) {
            std::string s = "S" + std::to_string(i);
            addToPlayList(s, "", missingSong(s), true, -1);
        }
        list.sel = c.selection;
        nowPlaying().setSongKey("");
        if (c.next)
            playNext();
        else
            playPrevious();
        EXPECT_EQ(nowPlaying().currentSongKey(), c.played) << c.rows << " " << c.selection << " " << c.next;
        EXPECT_EQ(list.sel, c.selectionAfter) << c.rows << " " << c.selection << " " << c.next;
    }
}

}  // namespace
