/*
 * Turns the search controls into a cloud search and shapes its output for the result list. The
 * caption picks songs (1) or playlists (1000), and the box text decides whether to search at all.
 * The same type then chooses the heading, the column set and which row vector cloudSearch fills
 * from the reply. searchType is defined here, but no function in this file sets it.
 */
#include "online/search.h"

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "online/catalogue_rows.h"
#include "online/service_reply.h"

int searchType = 0;

int searchTypeOfCaption(std::string_view caption) { return caption == "音乐" ? kSearchSongs : kSearchPlaylists; }

bool isSearchText(std::string_view text) { return !text.empty() && text != kSearchPlaceholder; }

std::string searchHeading(std::string_view keyword, int type) {
    return "\"" + std::string(keyword) + "\"" + (type == kSearchSongs ? "的搜索结果" : "的歌单搜索结果");
}

const ResultColumns& resultColumnsFor(int type) {
    static const ResultColumns songs{{{"#", 40}, {"标题", 200}, {"歌手", 200}, {"专辑", 200}}};
    static const ResultColumns playlists{{{"#", 40}, {"歌单名称", 200}, {"创建者", 200}, {"描述", 200}}};
    return type == kSearchSongs ? songs : playlists;
}

SearchResults cloudSearch(const std::string& keyword, int type, const std::string& apiBase,
                          const std::atomic<bool>* stop) {
    SearchResults results;
    results.type = type;
    std::optional<std::string> reply = getServiceReply(
        apiBase + "/search?keywords=" + urlEncode(keyword) + "&type=" + std::to_string(type), {.stop = stop});
    JsonDocument doc;
    // A failed request or an unparsable reply returns the requested type with both row vectors
    // empty.
    if (!reply || !doc.parse(*reply)) return results;
    if (type == kSearchSongs)
        results.songs = songRowsOf(doc, "result.songs", {"name", "artists[0].name", "album.name"});
    else
        results.playlists = playlistRowsOf(doc, "result.playlists");
    return results;
}
