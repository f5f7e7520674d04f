#pragma once
// The song record every list row carries, and the saved play-list line.
//
// A SongRecord is a compact JSON object with the string members type, id,
// direct, name and artist, always all present and in that order. A
// PlayListEntry is a compact JSON object with name, artist and playInfo (the
// record text as a JSON string).

#include <string>
#include <string_view>

inline constexpr std::string_view kTypeNetease = "netease";
inline constexpr std::string_view kTypeBasic = "basic";
inline constexpr std::string_view kTypePlaylist = "playlist";
inline constexpr std::string_view kTypeDailyPlaylist = "dailyPlaylist";

std::string makeSongRecord(std::string_view type = {}, std::string_view direct = {}, std::string_view id = {},
                           std::string_view name = {}, std::string_view artist = {});

struct SongRecordFields {
    std::string type, id, direct, name, artist;
};
// The members of a record; a text that does not parse gives empty members.
SongRecordFields readSongRecord(std::string_view record);

std::string makePlayListEntry(std::string_view name, std::string_view artist, std::string_view record);

struct PlayListEntryFields {
    std::string name, artist, playInfo;
};
// A line that does not parse gives empty members.
PlayListEntryFields readPlayListEntry(std::string_view line);
