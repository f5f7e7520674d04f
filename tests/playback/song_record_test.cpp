/*
 * The song-record text builder is checked to produce exact JSON and to read back every field. Text
 * that is not a record reads as empty fields, and a play-list entry carries a record nested inside
 * it as a JSON string.
 */
#include <gtest/gtest.h>

#include "playback/song_record.h"

namespace {

// Each case is checked in both directions: the built text must match exactly, and reading it back
// must give the five inputs. The text's member order is type, id, direct, name, artist, which
// differs from the order of the arguments.
TEST(SongRecord, TextTable) {
    const struct {
        const char* type;
        const char* direct;
        const char* id;
        const char* name;
        const char* artist;
        const char* text;
    } cases[] = {
        {"netease", "", "1234", "Song", "Singer",
         R"({"type":"netease","id":"1234","direct":"","name":"Song","artist":"Singer"})"},
        // Only the type and a path: every member present, in order; slashes escaped.
        {"basic", "/home/u/A - B.mp3", "", "", "",
         R"({"type":"basic","id":"","direct":"\/home\/u\/A - B.mp3","name":"","artist":""})"},
        {"basic", "C:\\Music\\a.mp3", "", "", "", R"({"type":"basic","id":"","direct":"C:\\Music\\a.mp3","name":"","artist":""})"},
        {"netease", "", "7", "say \"hi\"", "a\tb",
         R"({"type":"netease","id":"7","direct":"","name":"say \"hi\"","artist":"a\tb"})"},
        {"", "", "", "", "", R"({"type":"","id":"","direct":"","name":"","artist":""})"},
    };
    for (const auto& c : cases) {
        std::string text = makeSongRecord(c.type, c.direct, c.id, c.name, c.artist);
        EXPECT_EQ(text, c.text);
        SongRecordFields f = readSongRecord(text);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.direct, c.direct);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.artist, c.artist);
    }
}

// Multi-byte UTF-8 in the path, title and artist has to come back byte for byte.
TEST(SongRecord, ChineseTextSurvivesTheRoundTrip) {
    std::string text = makeSongRecord("basic", "/音乐/歌手 - 歌名.flac", "", "歌名", "歌手");
    SongRecordFields f = readSongRecord(text);
    EXPECT_EQ(f.direct, "/音乐/歌手 - 歌名.flac");
    EXPECT_EQ(f.name, "歌名");
    EXPECT_EQ(f.artist, "歌手");
}

// Empty text, non-JSON text, a JSON array and a cut-off object must all yield empty fields rather
// than an error.
TEST(SongRecord, TextThatIsNoRecordReadsEmpty) {
    for (const char* bad : {"", "not json", "[1,2]", "{\"type\":"}) {
        SongRecordFields f = readSongRecord(bad);
        EXPECT_EQ(f.type, "") << bad;
        EXPECT_EQ(f.direct, "") << bad;
    }
}

TEST(PlayListEntry, HoldsTheRecordAsAString) {
    std::string record = makeSongRecord("basic", "/m/a.mp3");
    std::string line = makePlayListEntry("a.mp3", "", record);
    // The record is stored as a string value, so its quotes are escaped once more and its already
    // escaped slash becomes backslash, backslash, slash.
    EXPECT_EQ(line,
              R"({"name":"a.mp3","artist":"","playInfo":"{\"type\":\"basic\",\"id\":\"\",\"direct\":\"\\\/m\\\/a.mp3\",\"name\":\"\",\"artist\":\"\"}"})");
    PlayListEntryFields f = readPlayListEntry(line);
    EXPECT_EQ(f.name, "a.mp3");
    EXPECT_EQ(f.artist, "");
    EXPECT_EQ(f.playInfo, record);
    // Text that is not JSON gives an empty `playInfo`, not a failure.
    EXPECT_EQ(readPlayListEntry("garbage").playInfo, "");
}

}  // namespace
