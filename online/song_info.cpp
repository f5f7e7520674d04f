#include "online/song_info.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <chrono>
#include <thread>

#include "foundation/json.h"
#include "foundation/script_json.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "online/http_text.h"
#include "online/picture_decode.h"
#include "online/request.h"
#include "platform/files.h"

Bytes playPageBackground;

namespace {

// The largest pictures the play page draws: the cover (277 px, twice that on
// a dense screen) and the blurred backdrop behind the whole page.
const QSize kCoverDisplayBound(512, 512);
const QSize kBackdropDisplayBound(1024, 1024);

// Cache files are local and small; anything larger is not a cache of ours.
constexpr std::size_t kMaxCacheBytes = std::size_t{64} << 20;

QString qtPath(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())); }

bool readCache(const std::string& path, Bytes& out) {
    std::optional<WholeFile> file = readWholeFile(path, kMaxCacheBytes);
    if (!file) return false;
    out = toBytes(file->bytes);
    return true;
}

// Written beside its final name and renamed into place.
void writeCache(const std::string& folder, const std::string& path, const Bytes& bytes) {
    if (!QDir().mkpath(qtPath(folder))) return;
    QSaveFile file(qtPath(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    file.commit();
}

const Bytes& wideNul() {
    static const Bytes nul{0, 0};
    return nul;
}

// The lyric member of a reply as UTF-16LE with one terminating NUL unit.
Bytes lyricMember(const std::string& reply, const char* member) {
    if (reply.empty()) return wideNul();
    JsonDocument doc;
    if (!doc.parseW(utf8ToUtf16(toBytes(reply)))) return wideNul();
    Bytes text = doc.getTextW(textToUtf16(member));
    // Up to the first NUL unit, then exactly one.
    std::size_t units = text.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        if (text[2 * i] == 0 && text[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    text.resize(units * 2);
    text.push_back(0);
    text.push_back(0);
    return text;
}

Bytes fetchLyricFile(const std::string& id, const SongInfoSources& s, const char* suffix, const char* member) {
    if (!isDecimalId(id)) return wideNul();
    const std::string folder = s.musicFolder + "/Lrc";
    const std::string path = folder + "/Netease_" + id + suffix;
    Bytes cached;
    if (!s.musicFolder.empty() && readCache(path, cached)) return cached;
    WinInetOptions options;
    options.stop = s.stop;
    Bytes body = requestViaWinInet(s.apiBase + "/lyric/new?id=" + id, options);
    Bytes text = lyricMember(toString(body), member);
    if (text.size() > 2 && !s.musicFolder.empty() && !(s.stop && s.stop->load())) writeCache(folder, path, text);
    return text;
}

int statusOfHeaderBlock(const std::string& block) {
    if (block.compare(0, 5, "HTTP/") != 0) return 0;
    std::size_t space = block.find(' ');
    if (space == std::string::npos) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < block.size() && block[i] >= '0' && block[i] <= '9'; ++i)
        status = status * 10 + (block[i] - '0');
    return status;
}

// Runs a change of the view on the window thread; false when the worker was
// stopped (the change is then not made and the loader ends).
bool applyToView(const WorkerContext* ctx, const std::function<void()>& change) {
    if (!change) return !(ctx && ctx->stopRequested());
    if (!ctx) {
        change();
        return true;
    }
    return ctx->runOnWindow(change);
}

bool pause(const WorkerContext* ctx, int ms) {
    if (ctx) return ctx->sleepFor(std::chrono::milliseconds(ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

std::string songIdOfKey(const std::string& key, const SongInfoSources& s) {
    // No song (the translation switch before anything played): nothing to look up.
    if (key.empty()) return {};
    if (key.rfind("[ID]", 0) == 0) {
        std::string id = replaceAllText(key, "[ID]", "", false);
        return isDecimalId(id) ? id : std::string();
    }
    {
        JsonDocument saved;
        if (saved.parse(readSetting("NeteaseID", ""))) {
            std::string id = saved.getText(key);
            if (isDecimalId(id)) return id;
        }
    }
    std::string name;
    std::string id = searchSongId(key, name, s);
    // One member only: the latest local file and its id ("" when nothing was
    // found, so that the next start searches again).
    JsonDocument mapping;
    mapping.create();
    mapping.setString(key, id);
    writeSetting("NeteaseID", mapping.toJson());
    return id;
}

}  // namespace

std::string searchSongId(const std::string& keyword, std::string& name, const SongInfoSources& s) {
    name.clear();
    WinHttpOptions options;
    options.stop = s.stop;
    std::string reply = requestViaWinHttp(s.apiBase + "/search?keywords=" + urlEncode(keyword), options);
    JsonDocument doc;
    if (reply.empty() || !doc.parse(reply)) return {};
    std::string id = trimBlanks(doc.getText("result.songs[0].id"));
    name = trimBlanks(doc.getText("result.songs[0].name"));
    return isDecimalId(id) ? id : std::string();
}

Bytes fetchLyrics(const std::string& id, const SongInfoSources& s) {
    return fetchLyricFile(id, s, ".lrc", "lrc.lyric");
}

Bytes fetchTranslatedLyrics(const std::string& id, const SongInfoSources& s) {
    return fetchLyricFile(id, s, "_CN.lrc", "tlyric.lyric");
}

std::string coverAddressOf(std::string_view cover) {
    return replaceAllText(trimBlanks(cover), ".jpg", "", false) + "?param=256y256";
}

bool isCoverReply(const std::string& headerBlock, const Bytes& body) {
    if (statusOfHeaderBlock(headerBlock) != 200 || body.empty()) return false;
    // Decoded small: this only asks whether the bytes are a picture in bounds.
    return !decodePicture(body, QSize(64, 64)).isNull();
}

Bytes fetchCover(const std::string& id, const SongInfoSources& s, bool isPlaylist, const std::string& coverUrl) {
    if (!isDecimalId(id)) return isPlaylist && coverUrl.empty() ? defaultPlaylistCoverPicture() : defaultCoverPicture();
    const std::string folder = s.musicFolder + "/Cover";
    const std::string path = folder + (isPlaylist ? "/NeteasePlayList_" : "/Netease_") + id + ".png";
    Bytes cached;
    if (!s.musicFolder.empty() && readCache(path, cached)) return cached;

    std::string address = coverUrl;
    if (address.empty()) {
        if (isPlaylist) return defaultPlaylistCoverPicture();
        WinHttpOptions options;
        options.stop = s.stop;
        ScriptJson info;
        std::string reply = requestViaWinHttp(s.songInfoBase + "/v2/songinfo?id=" + id, options);
        std::string cover = info.load(reply) ? trimBlanks(info.getText("data.cover")) : std::string();
        if (cover.empty()) return defaultCoverPicture();
        address = coverAddressOf(cover);
    }
    std::string headers;
    WinInetOptions options;
    options.outHeaders = &headers;
    options.stop = s.stop;
    Bytes bytes = requestViaWinInet(address, options);
    // An error page or a cut-off transfer is neither shown nor kept.
    if (!isCoverReply(headers, bytes)) return defaultCoverPicture();
    if (!s.musicFolder.empty() && !(s.stop && s.stop->load())) writeCache(folder, path, bytes);
    return bytes;
}

void loadSongInfo(const std::string& key, const SongInfoSources& s, const SongInfoView& view,
                  const WorkerContext* ctx) {
    const Bytes& fallback = defaultCoverPicture();
    auto setCover = [&](const Bytes& picture) {
        return applyToView(ctx, view.setCover ? std::function<void()>([&] { view.setCover(picture); }) : std::function<void()>());
    };
    auto setStatus = [&](const std::string& text) {
        return applyToView(ctx, view.setStatus ? std::function<void()>([&] { view.setStatus(text); }) : std::function<void()>());
    };

    if (!setCover(fallback) || !setStatus("载入音频信息")) return;
    const std::string id = songIdOfKey(key, s);

    if (!setStatus("载入音频歌词")) return;
    Bytes lyrics, translation;
    if (isTrueText(readSetting("getLyrics", kTrueText))) {
        lyrics = fetchLyrics(id, s);
        if (isTrueText(readSetting("getTranslation", kTrueText))) translation = fetchTranslatedLyrics(id, s);
    }
    if (!pause(ctx, 100)) return;
    if (!applyToView(ctx, view.showLyrics ? std::function<void()>([&] { view.showLyrics(lyrics, translation); }) : std::function<void()>()))
        return;
    if (!pause(ctx, 100)) return;

    if (!setStatus("载入音频封面")) return;
    const Bytes cover = fetchCover(id, s, false);
    // The views decode what they get on the window thread: only a picture of
    // the size they draw reaches them (a cached or wallpaper picture of any
    // size is scaled here first).
    Bytes shownCover = cover == fallback ? cover : pictureForDisplay(cover, kCoverDisplayBound);
    if (shownCover.empty()) shownCover = fallback;
    if (!setCover(shownCover)) return;

    // A song without a cover of its own shows the desktop's wallpaper.
    const Bytes background = shownCover == fallback
                                  ? pictureForDisplay(s.wallpaper ? s.wallpaper() : Bytes(), kBackdropDisplayBound)
                                  : pictureForDisplay(cover, kBackdropDisplayBound);
    const bool blurOff = isTrueText(readSetting("playPage\\disabledBlur", kFalseText));
    if (!applyToView(ctx, [&] {
            playPageBackground = background;
            if (view.setBackdrop) view.setBackdrop(blurOff ? Bytes() : background);
        }))
        return;
    setStatus("");
}
