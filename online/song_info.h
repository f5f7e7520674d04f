#pragma once
// Song information for the play page: the service's song id of a song key,
// the lyrics and their translation, the cover, and the play page's
// background. Lyrics and covers are cached under the first music folder:
//   <folder>/Lrc/Netease_<id>.lrc, <folder>/Lrc/Netease_<id>_CN.lrc
//     (UTF-16LE with one 16-bit NUL, no byte-order mark)
//   <folder>/Cover/Netease_<id>.png, <folder>/Cover/NeteasePlayList_<id>.png
//     (the picture bytes as the server sent them)
// A cache file, once there, is used as it is. Every cache is written to a
// temporary name in its folder and renamed into place, so overlapping loaders
// and a crash never leave half a file.
//
// An id that is not decimal digits never goes into a path or an address:
// such an id counts as none, and no request is made for it.

#include <atomic>
#include <functional>
#include <string>

#include "foundation/text.h"

class WorkerContext;

// Where song information comes from and where its caches go. The window
// fills it from its globals when it starts a loader.
struct SongInfoSources {
    std::string musicFolder;   // the folder of the caches (Lrc/, Cover/); no caches when empty
    std::string apiBase;       // the online music API server
    std::string songInfoBase;  // the song-information service (cover lookup)
    // The desktop's wallpaper picture, for a song without a cover.
    std::function<Bytes()> wallpaper;
    // The loader's stop flag, handed to every request.
    const std::atomic<bool>* stop = nullptr;
};

// What the loader shows. Each runs on the window thread.
struct SongInfoView {
    // The cover button of the bottom bar and the play page's cover.
    std::function<void(const Bytes& picture)> setCover;
    // The loading spinner and its label; "" hides both.
    std::function<void(const std::string& status)> setStatus;
    // Fills the lyric list; the bytes are UTF-16LE.
    std::function<void(const Bytes& lyrics, const Bytes& translation)> showLyrics;
    // The play page's backdrop picture (empty: none).
    std::function<void(const Bytes& picture)> setBackdrop;
};

// The bytes of the play page's background; replaced as a whole on the window
// thread, read there when the play page opens.
extern Bytes playPageBackground;

// Loads everything for a song key: "[ID]" + id for an online song, the file
// name without extension for a local file. With a context it runs as that
// worker's body: the view's changes go through the window thread, and a
// stopped worker makes no further change. Without one it runs on the calling
// (window) thread.
void loadSongInfo(const std::string& key, const SongInfoSources& sources, const SongInfoView& view,
                  const WorkerContext* context = nullptr);

// The first song of a search for the keyword: its id (trimmed; "" when none,
// or when it is not a decimal id) and its name.
std::string searchSongId(const std::string& keyword, std::string& name, const SongInfoSources& sources);

// The lyric text or its translation as UTF-16LE with a 16-bit NUL (the NUL
// alone when there is none), from the cache or the service.
Bytes fetchLyrics(const std::string& id, const SongInfoSources& sources);
Bytes fetchTranslatedLyrics(const std::string& id, const SongInfoSources& sources);

// The cover of a song or a playlist; never empty. Only a reply with status
// 200 whose bytes are a picture is shown and cached; anything else gives
// the default cover.
Bytes fetchCover(const std::string& id, const SongInfoSources& sources, bool isPlaylist = false,
                 const std::string& coverUrl = {});

// The built-in pictures: 200 by 200 PNGs drawn once per run.
const Bytes& defaultCoverPicture();
const Bytes& defaultPlaylistCoverPicture();

// The address of the 256 by 256 cover from the service's cover address.
std::string coverAddressOf(std::string_view cover);
// Whether a cover reply may be shown and cached: status 200 and picture bytes.
bool isCoverReply(const std::string& headerBlock, const Bytes& body);
