#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "foundation/settings.h"
#include "foundation/slices.h"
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

// The song a run showed last, as it leaves the `PlayInfo` value behind.
void showedLast(const std::string& record) {
    const std::optional<TitleArtist> shown = shownTitleArtist(record);
    writeRegistryText(kProgramKey, "PlayInfo", shown ? playInfoText(shown->title, shown->artist) : "");
}

// Whether the saved list has its first and last rows' names and n lines; a
// long list is written on a worker, so tests wait for it.
bool savedListIs(const std::string& first, const std::string& last, int n) {
    const std::vector<std::string> lines = splitCrLfLines(readSetting("basicPlayList", ""));
    return static_cast<int>(lines.size()) == n && readPlayListEntry(lines.front()).name == first &&
           readPlayListEntry(lines.back()).name == last;
}

int savedPoint() { return std::atoi(readSetting("basicPlayListPoint", "").c_str()); }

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

// Rows of a catalogue list: names prefix0, prefix1, ...
std::vector<PlayListSourceRow> catalogueRows(const std::string& prefix, int count) {
    std::vector<PlayListSourceRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        rows.push_back({name, std::string("A"), makeSongRecord("netease", "", std::to_string(i + 1), name, "A")});
    }
    return rows;
}

// A bound four slices long in place of the 10000 rows: filling it runs the
// same code, and its saved list (some 130 KB) is written on a worker as a
// full list is.
inline constexpr int kBound = 4 * kRowsPerSlice;
struct SmallBound {
    SmallBound() { setPlayListRowBound(kBound); }
    ~SmallBound() { setPlayListRowBound(kMaxPlayListRows); }
    SmallBound(const SmallBound&) = delete;
    SmallBound& operator=(const SmallBound&) = delete;
};

class PlayListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::app();
        writeSetting("basicPlayList", "");
        writeSetting("basicPlayListPoint", "0");
        writeRegistryText(kProgramKey, "PlayInfo", "");
        resumeOnNextPlay = false;
        setPlaybackWindow(&window);
        setPlayListView(&list);
        // Ends a copy a failed test left under way.
        clearPlayList();
        writeSetting("basicPlayListPoint", "0");
    }
    void TearDown() override {
        stopAndJoinAllWorkers();
        setPlaybackWindow(nullptr);
        setPlayListView(nullptr);
    }
    void restoreAndWait() {
        WorkerHandle h = startThread(loadSavedPlayList);
        ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
        ASSERT_TRUE(fakes::runQueued());
    }
    fakes::Window window;
    fakes::PlayList list;
};

// Runs before any song starts (the restore starts a row only then). A point
// that an older version saved may name a row other than the song that played
// (its list replaced by 播放全部, its row deleted): that row's song is not
// started in its place, nothing is selected, and the point is left naming
// nothing, so no later start tries it either.
TEST_F(PlayListTest, ASavedPointThatIsNotTheSongLastShownStartsNothing) {
    const struct {
        const char* what;
        const char* point;
        std::string shownLast;  // the record of the song last shown, "" for none
    } cases[] = {
        {"a row of another song", "1", missingSong("Local")},
        {"the last row (-1) holding another song", "-1", missingSong("A")},
        {"a point past the end", "7", missingSong("C")},
        {"no song shown yet", "0", ""},
        {"no point", "-2", missingSong("A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        saveList({"A", "B", "C"});
        writeSetting("basicPlayListPoint", c.point);
        showedLast(c.shownLast);
        restoreAndWait();
        EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(songsStarted(), 0);
        EXPECT_EQ(list.sel, -1);
        EXPECT_EQ(window.messages, std::vector<std::string>{});
        EXPECT_FALSE(resumeOnNextPlay);
        EXPECT_EQ(readSetting("basicPlayListPoint", ""), std::to_string(kNoPlayListPoint));
    }
}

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
        showedLast(makeSongRecord("basic", path));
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
    showedLast(makeSongRecord("basic", (folder / "C.mp3").string()));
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
    addRowsToPlayList({{"Z", std::nullopt, missingSong("Z")}}, false);  // copied in: after them too
    ASSERT_TRUE(fakes::pumpUntil([&] { return workerFinished(h) && !playListRestoreRunning(); }));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"A", "Y", "B", "C", "D", "E", "F", "G", "H", "X", "Z"}));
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
    // A list without rows (a page whose request failed) replaces nothing.
    addRowsToPlayList({}, true);
    addRowsToPlayList({}, false);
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
             playSongRecord(missingSong("B"));
             appendPlayingSong("B", "", missingSong("B"));
         },
         "B"},
        {"a row above the playing one deleted", [] { removeFromPlayList(0); }, "A"},
        {"a row put in above the playing one", [] { addToPlayList("N", "", missingSong("N"), true, 0); }, "A"},
        {"a row put in at the playing one's place", [] { addToPlayList("N", "", missingSong("N"), true, 1); }, "A"},
        {"a row put in below the playing one", [] { addToPlayList("N", "", missingSong("N"), true, 2); }, "A"},
        {"a row below the playing one deleted", [] { removeFromPlayList(2); }, "A"},
        {"a deletion past the last row", [] { removeFromPlayList(7); }, "A"},
        {"rows copied in at the end", [] { addRowsToPlayList({{"N", std::nullopt, missingSong("N")}}, false); }, "A"},
        {"a list without rows put in the list's place", [] { addRowsToPlayList({}, true); }, "A"},
        {"a playlist handed over by another program",
         [] { playWithoutRow(makeSongRecord("playlist", "", "5")); }, "A"},
        // The song plays on without a row: the point names nothing.
        {"the playing row deleted", [] { removeFromPlayList(1); }, nullptr},
        {"the list cleared", [] { clearPlayList(); }, nullptr},
        {"the list replaced, its first row starting no song",
         [] {
             addRowsToPlayList({{"P", std::string(""), makeSongRecord("playlist", "", "5")}}, true);
             playRow(0);
         },
         nullptr},
        {"a song handed over by another program", [] { playWithoutRow(missingSong("Piped")); }, nullptr},
    };
    for (const auto& c : cases) {
        clearPlayList();
        for (const char* s : {"X", "A", "Y"}) addToPlayList(s, "", missingSong(s), true, -1);
        playRow(1);
        ASSERT_EQ(nowPlaying().currentSongKey(), "A");
        c.change();
        const int selection = list.sel;
        const int point = savedPoint();
        EXPECT_LE(selection, 1) << c.what << ": next and previous still go on from the selection";
        if (!c.restored) {
            EXPECT_EQ(point, kNoPlayListPoint) << c.what;
            EXPECT_EQ(playingRow, -1) << c.what;
            continue;
        }
        std::vector<std::string> names = savedNames();
        ASSERT_GE(point, 0) << c.what << ": the point names no row";
        ASSERT_LT(point, static_cast<int>(names.size())) << c.what;
        EXPECT_EQ(names[point], c.restored) << c.what;
        EXPECT_EQ(playingRow, point) << c.what;
    }
}

TEST_F(PlayListTest, AFileQueuedWhileTheRestoreRunsIsThePointAfterIt) {
    saveList({"A", "B", "C", "D", "E", "F"});
    WorkerHandle h = startThread(loadSavedPlayList);
    ASSERT_TRUE(fakes::pumpUntil([&] { return list.rowCount() >= 1; }));
    ASSERT_TRUE(playListRestoreRunning());
    // As the command line's file does: it plays, then its row is appended.
    playSongRecord(missingSong("Z"));
    appendPlayingSong("Z", "", missingSong("Z"));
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
    // Once another row is last, "-1" would name it: the point takes C's line.
    addToPlayList("D", "", missingSong("D"), true, -1);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "2");
}

TEST_F(PlayListTest, APointPastTheEndLeavesNothingArmed) {
    for (const char* s : {"A", "B"}) addToPlayList(s, "", missingSong(s), true, -1);
    playRow(1);
    playRow(7, true);
    EXPECT_EQ(nowPlaying().currentSongKey(), "B");
    EXPECT_FALSE(resumeOnNextPlay);
    EXPECT_EQ(readSetting("basicPlayListPoint", ""), "1") << "B plays on and stays the point";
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

// The play list holds at most its bound: 添加全部 four times over a list of
// that length fills it once, the rows beyond are not added and each press
// that left rows out says so; 播放全部 then takes the whole list.
TEST_F(PlayListTest, CopiesStopAtTheBoundAndSayWhatWasLeftOut) {
    const SmallBound bound;
    addToPlayList("Mine", "", missingSong("Mine"), true, -1);
    playRow(0);
    window.messages.clear();  // Mine's file cannot play
    const std::vector<PlayListSourceRow> chart = catalogueRows("S", kBound);
    for (int press = 0; press < 4; ++press) {
        addRowsToPlayList(chart, false);
        ASSERT_TRUE(fakes::pumpUntil([] { return playListRowsWaiting() == 0; }));
    }
    ASSERT_EQ(list.rowCount(), kBound);
    EXPECT_EQ(list.rows[1].name, "S0");
    EXPECT_EQ(list.rows.back().name, "S" + std::to_string(kBound - 2));
    EXPECT_EQ(list.rows.back().number, std::to_string(kBound));
    EXPECT_TRUE(fakes::pumpUntil([] { return savedListIs("Mine", "S" + std::to_string(kBound - 2), kBound); }));
    EXPECT_EQ(window.messages, std::vector<std::string>(4, std::string(kPlayListFullMessage)));
    EXPECT_EQ(savedPoint(), 0) << "Mine plays on at its row";

    window.messages.clear();
    addRowsToPlayList(chart, true);
    ASSERT_TRUE(fakes::pumpUntil([] { return playListRowsWaiting() == 0; }));
    EXPECT_EQ(list.rows.front().name, "S0");
    EXPECT_EQ(list.rows.back().name, "S" + std::to_string(kBound - 1));
    EXPECT_TRUE(fakes::pumpUntil([] { return savedListIs("S0", "S" + std::to_string(kBound - 1), kBound); }));
    EXPECT_EQ(window.messages, std::vector<std::string>{});
}

// A full play list takes no single row either: a song picked in another list
// or a file opened still plays, without a row, and the point names nothing.
TEST_F(PlayListTest, AFullListPlaysAPickedSongWithoutARow) {
    const SmallBound bound;
    addRowsToPlayList(catalogueRows("S", kBound), false);
    ASSERT_TRUE(fakes::pumpUntil([] { return savedListIs("S0", "S" + std::to_string(kBound - 1), kBound); }));
    const std::string saved = readSetting("basicPlayList", "");
    EXPECT_FALSE(addToPlayList("N", "", missingSong("N"), true, 3));
    const struct {
        const char* what;
        std::function<void()> pick;
        const char* key;
    } cases[] = {
        {"a song picked in another list", [] { playAfterSelection("Picked", "", missingSong("Picked")); }, "Picked"},
        {"a file opened", [] {
             playSongRecord(missingSong("Opened"));
             appendPlayingSong("Opened", "", missingSong("Opened"));
         }, "Opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list.sel = 4;
        writeSetting("basicPlayListPoint", "4");
        c.pick();
        EXPECT_EQ(nowPlaying().currentSongKey(), c.key);
        EXPECT_EQ(list.rowCount(), kBound);
        EXPECT_EQ(readSetting("basicPlayList", ""), saved);
        EXPECT_EQ(savedPoint(), kNoPlayListPoint);
    }
}

// A copy goes in a slice per turn of the event loop, row 0 with the first,
// which is saved at once; what else changes the list meanwhile (a row put
// in, a row deleted, a second copy, which follows the first) is in the list
// and in its saved copy alike once the copies end.
TEST_F(PlayListTest, ACopyGoesInSlicesAndSavesWhatTheListShows) {
    addRowsToPlayList(catalogueRows("A", 3 * kRowsPerSlice), false);
    EXPECT_EQ(list.rowCount(), kRowsPerSlice) << "the first slice at once, the rest later";
    EXPECT_EQ(list.rows[0].name, "A0");
    EXPECT_EQ(savedNames(), list.names());
    addRowsToPlayList(catalogueRows("B", 2), false);
    addToPlayList("X", "", missingSong("X"), true, 1);
    removeFromPlayList(0);
    EXPECT_GT(playListRowsWaiting(), 0);
    ASSERT_TRUE(fakes::pumpUntil([] { return playListRowsWaiting() == 0; }));
    std::vector<std::string> expected{"X"};
    for (int i = 1; i < 3 * kRowsPerSlice; ++i) expected.push_back("A" + std::to_string(i));
    expected.insert(expected.end(), {"B0", "B1"});
    EXPECT_EQ(list.names(), expected);
    // A list this long is written on a worker.
    EXPECT_TRUE(fakes::pumpUntil([&] { return savedNames() == expected; }));
    EXPECT_EQ(list.rows.back().number, std::to_string(expected.size()));
}

// Clearing ends the copies under way; 播放全部 meanwhile keeps its own rows only.
TEST_F(PlayListTest, ClearingEndsACopyUnderWay) {
    addRowsToPlayList(catalogueRows("A", 3 * kRowsPerSlice), false);
    clearPlayList();
    EXPECT_EQ(playListRowsWaiting(), 0);
    ASSERT_TRUE(fakes::runQueued());  // the slice that was due finds the copy ended
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(readSetting("basicPlayList", "x"), "");

    addRowsToPlayList(catalogueRows("A", 3 * kRowsPerSlice), false);
    addRowsToPlayList(catalogueRows("B", 3), true);
    ASSERT_TRUE(fakes::pumpUntil([] { return playListRowsWaiting() == 0; }));
    ASSERT_TRUE(fakes::runQueued());
    EXPECT_EQ(list.names(), (std::vector<std::string>{"B0", "B1", "B2"}));
    EXPECT_EQ(savedNames(), list.names());
}

}  // namespace
