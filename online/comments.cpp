/*
 * Fetches a song's hot comments and share link from the service. Both start from findSongForTitle,
 * which runs the song-info title search. The comment reply is read with the login cookie and a
 * size cap, and each comment's avatar address is kept only when it is a web address, for
 * fetchAvatar to download later.
 */
#include "online/comments.h"

#include "foundation/json.h"
#include "online/catalogue_rows.h"
#include "online/cookie_store.h"
#include "online/request.h"
#include "online/service_addresses.h"
#include "online/service_reply.h"
#include "online/song_info.h"

namespace {

// A hot-comment reply holds a few dozen comments; a larger one is not one
// (each comment would cost an avatar download).
constexpr std::size_t kMaxCommentReplyBytes = 1u << 20;

}  // namespace

std::string findSongForTitle(const std::string& title, const std::string& apiBase, const std::atomic<bool>* stop,
                             std::string& name) {
    SongInfoSources search;
    search.apiBase = apiBase;
    search.stop = stop;
    return searchSongId(title, name, search);
}

HotComments fetchHotComments(const std::string& songId, const std::string& apiBase, const std::atomic<bool>* stop) {
    HotComments result;
    result.songId = songId;
    JsonDocument doc;
    std::optional<std::string> reply;
    // A non-decimal id, including the empty one of a failed search, sends no request; the empty
    // document then gives code "" and the row 获取错误：[].
    if (isDecimalId(songId))
        reply = getServiceReply(apiBase + "/comment/music?id=" + songId,
                                {.cookies = loadLoginCookie(), .maxBytes = kMaxCommentReplyBytes, .stop = stop});
    if (!reply || !doc.parse(*reply)) doc.create();
    const std::string code = doc.getText("code");
    // The code is compared as text, so only the exact text 200 counts as success.
    if (code != "200") {
        result.errorTitle = "获取错误：[" + code + "]" + doc.getText("message");
        return result;
    }
    result.ok = true;
    std::vector<JsonNode> elements;
    if (doc.typeOf("hotComments") == kJsonArray) doc.children("hotComments", elements);
    for (const JsonNode& element : elements) {
        // Same cap as the catalogue lists.
        if (result.comments.size() == kMaxListRows) break;
        if (element.typeOf() != kJsonObject) continue;
        std::string avatar = element.getText("user.avatarUrl");
        result.comments.push_back({element.getText("user.nickname"), isWebAddress(avatar) ? avatar : std::string(),
                                   element.getText("timeStr"), element.getText("content")});
    }
    return result;
}

Bytes fetchAvatar(const std::string& avatarUrl, const std::atomic<bool>* stop) {
    if (!isWebAddress(avatarUrl)) return {};
    std::string headers;
    WinInetOptions options;
    options.outHeaders = &headers;
    options.stop = stop;
    // The query asks the server for the 36 by 36 size; a reply that isCoverReply rejects gives no
    // bytes.
    Bytes bytes = requestViaWinInet(avatarUrl + "?param=36x36", options);
    return isCoverReply(headers, bytes) ? bytes : Bytes();
}

ShareLink findShareLink(const std::string& title, const std::string& apiBase, const std::atomic<bool>* stop) {
    ShareLink share;
    share.songId = findSongForTitle(title, apiBase, stop, share.songName);
    // Built even when the search found no song; the id is then empty.
    share.link = shareLinkFor(share.songId);
    return share;
}

std::string shareLinkFor(std::string_view songId) {
    return shareSiteBaseAddress() + "/app/?id=" + std::string(songId) + "&share=true";
}

std::string shareCopiedMessage(std::string_view songName) {
    return "歌曲" + std::string(songName) + "的分享链接已复制到剪辑版";
}
