#pragma once
// Rows of a list in a parsed reply, shared by the catalogue views and the
// search. A list member that is not an array gives no rows; an element that
// is not an object with a decimal id is left out; rows are numbered from 1.
// No list has more than kMaxListRows rows: the service's playlists hold at
// most 10,000 songs and its searches send far fewer, so a longer reply is
// cut there rather than filling the window with it.

#include <string_view>
#include <vector>

#include "online/catalogue.h"

class JsonDocument;

// The members of one song element that fill its cells.
inline constexpr std::size_t kMaxListRows = 10000;

struct SongFields {
    std::string_view name, artist, album;
};

std::vector<SongRow> songRowsOf(const JsonDocument& doc, std::string_view list, const SongFields& fields);
// Playlists: "id", "name", "creator.nickname", "description".
std::vector<PlaylistRow> playlistRowsOf(const JsonDocument& doc, std::string_view list);
