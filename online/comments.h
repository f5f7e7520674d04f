#pragma once
// Hot comments and the share link of the song now playing. Both find the
// song by a service search for the title label's text (searchSongId), so
// they work for local files too. The loads block for their requests and
// touch no control; the workers that run them are in catalogue_workers.h.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"

inline constexpr std::string_view kCommentDetailTitle = "评论详情";
// Row heights: the error row, and the text height of a comment plus this.
inline constexpr int kCommentErrorRowHeight = 35;
inline constexpr int kCommentRowExtraHeight = 47;

struct HotComment {
    std::string nickname;
    std::string avatarUrl;  // an http(s) address, "" when the reply's was not one
    std::string timeText;
    std::string content;
};

struct HotComments {
    std::string songId;    // "" when the search found nothing
    std::string songName;  // the comment page's heading (filled by the worker)
    bool ok = false;       // the reply's "code" was "200"
    std::string errorTitle;  // otherwise the one row: "获取错误：[" + code + "]" + message
    std::vector<HotComment> comments;
};

// The song's hot comments by its id. No reply (also a reply larger than a
// comment reply can be) gives the error row with an empty code and message.
HotComments fetchHotComments(const std::string& songId, const std::string& apiBase,
                             const std::atomic<bool>* stop = nullptr);
// The id and name of the first song a service search finds for the title
// ("" when none).
std::string findSongForTitle(const std::string& title, const std::string& apiBase, const std::atomic<bool>* stop,
                             std::string& name);

// The 36 by 36 avatar picture of a comment; empty when it cannot be had.
Bytes fetchAvatar(const std::string& avatarUrl, const std::atomic<bool>* stop = nullptr);

struct ShareLink {
    std::string songId;
    std::string songName;
    std::string link;  // the share page of the song
};
// The first song of a search for the title and the link to its share page.
ShareLink findShareLink(const std::string& title, const std::string& apiBase, const std::atomic<bool>* stop = nullptr);
// <share site>/app/?id=<id>&share=true
std::string shareLinkFor(std::string_view songId);
// "歌曲" + name + "的分享链接已复制到剪辑版"
std::string shareCopiedMessage(std::string_view songName);
// Shown instead when the service has no song for the title: a link without
// an id would lead nowhere, so nothing is copied.
inline constexpr std::string_view kShareNotFoundMessage = "未在曲库中找到这首歌曲，无法生成分享链接";
