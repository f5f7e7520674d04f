/*
 * Builds the catalogue results from blocking GETs to the API server. Each request goes through
 * getJson, and a failed or non-JSON reply becomes an empty document whose reads give empty text,
 * so the loaders need no error path. The playlist page also fetches and decodes its cover here,
 * off the window thread, while the daily list skips the cover. Rows are made by the shared row
 * readers with the track paths in kTrackFields.
 */
#include "online/catalogue.h"

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "online/catalogue_rows.h"
#include "online/cookie_store.h"
#include "online/http_text.h"
#include "online/service_addresses.h"
#include "online/picture_decode.h"
#include "online/service_reply.h"
#include "online/song_info.h"

namespace {

// The parsed reply of a GET; an empty document when there is none or it is
// not JSON, so every read of it gives nothing.
JsonDocument getJson(const std::string& url, const std::string& cookie, const std::atomic<bool>* stop) {
    JsonDocument doc;
    std::optional<std::string> reply = getServiceReply(url, {.cookies = cookie, .stop = stop});
    if (!reply || !doc.parse(*reply)) doc.create();
    return doc;
}

// The playlist page's picture box, at twice its size for a dense screen.
const QSize kPlaylistCoverDrawn(184, 184);

// Paths inside each track element: its name, its first artist's name and its album's name.
constexpr SongFields kTrackFields{"name", "ar[0].name", "al.name"};

}  // namespace

std::string playlistDescription(std::string_view nickname, std::string_view createTime,
                                std::string_view description) {
    // The creation time is turned into date text and followed by 创建, then a line break before the
    // description.
    return std::string(nickname) + " " + epochToDateText(createTime) + "创建\r\n" + std::string(description);
}

PlaylistPage loadPlaylistPage(const std::string& idOrDaily, const CatalogueSources& s) {
    PlaylistPage page;
    const std::string cookie = loadLoginCookie();
    // The daily list is matched on its fixed text before any id check, since that text is not
    // decimal; it returns with no cover.
    if (idOrDaily == kDailyListText) {
        page.daily = true;
        JsonDocument doc = getJson(s.apiBase + "/recommend/songs", cookie, s.stop);
        page.title = kDailyTitle;
        page.description = kDailyDescription;
        page.rows = songRowsOf(doc, "data.dailySongs", kTrackFields);
        return page;
    }
    JsonDocument doc;
    if (isDecimalId(idOrDaily))
        doc = getJson(s.apiBase + "/playlist/detail?id=" + idOrDaily, cookie, s.stop);
    else
        doc.create();
    page.title = doc.getText("playlist.name");
    page.description = playlistDescription(doc.getText("playlist.creator.nickname"), doc.getText("playlist.createTime"),
                                           doc.getText("playlist.description"));
    // Only a web address is fetched; anything else counts as no cover address.
    std::string coverUrl = trimBlanks(doc.getText("playlist.coverImgUrl"));
    if (!isWebAddress(coverUrl)) coverUrl.clear();
    SongInfoSources pictures;
    pictures.musicFolder = s.musicFolder;
    pictures.apiBase = s.apiBase;
    pictures.songInfoBase = songInfoServiceBaseAddress();
    pictures.stop = s.stop;
    page.cover = fetchCover(idOrDaily, pictures, true, coverUrl);
    page.coverImage = decodePicture(page.cover, kPlaylistCoverDrawn);
    page.rows = songRowsOf(doc, "playlist.tracks", kTrackFields);
    return page;
}

std::vector<PlaylistRow> loadUserPlaylists(const std::string& userId, const CatalogueSources& s) {
    if (!isDecimalId(userId)) return {};
    // With the cookie the server also lists the owner's private playlists.
    JsonDocument doc = getJson(s.apiBase + "/user/playlist?uid=" + userId, loadLoginCookie(), s.stop);
    return playlistRowsOf(doc, "playlist");
}

std::string userPlaylistsHeading(std::string_view loginLabel) { return std::string(loginLabel) + "创建/收藏的歌单"; }

std::string likedSongsPlaylistId(const std::string& userId, const CatalogueSources& s) {
    if (!isDecimalId(userId)) return {};
    // Sent without the login cookie, unlike loadUserPlaylists.
    JsonDocument doc = getJson(s.apiBase + "/user/playlist?uid=" + userId, {}, s.stop);
    if (doc.typeOf("playlist") != kJsonArray) return {};
    // The first listed playlist is taken as the liked-songs list; an id that is not decimal gives
    // empty text.
    std::string id = doc.getText("playlist[0].id");
    return isDecimalId(id) ? id : std::string();
}
