/*
 * Turns lyric and translation bytes into the now-playing model's lines on the window thread. Each
 * load resets the list's place, except when the translation switch marked this song with
 * expectLyricsAgain and the reply is for that same song.
 */
#include "playback/lyric_display.h"

#include <QtGlobal>

#include "foundation/settings.h"
#include "foundation/workers.h"
#include "playback/now_playing.h"

namespace {
// The song whose lyrics the translation switch reloads; "" when none.
std::string reloadingKey;

void replaceLyrics(const Bytes& lyrics, const Bytes& translation, LyricEncoding encoding, bool keepPlace) {
    Q_ASSERT(onWindowThread());
    std::vector<LyricLine> lines;
    std::vector<LyricLine> translations;
    parseLrc(lyrics, lines, encoding);
    parseLrc(translation, translations, encoding);
    const bool withTranslation = isTrueText(readSetting("getTranslation", kTrueText));
    nowPlaying().setLyrics(std::move(lines), std::move(translations), withTranslation, keepPlace);
}
}  // namespace

void showLyrics(const Bytes& lyrics, const Bytes& translation, LyricEncoding encoding) {
    replaceLyrics(lyrics, translation, encoding, false);
}

void expectLyricsAgain(const std::string& key) { reloadingKey = key; }

void showSongLyrics(const std::string& key, const Bytes& lyrics, const Bytes& translation) {
    // The place stays only when the switch marked this very key and the current song is still that
    // key. The mark is cleared either way, so one mark serves at most one reply.
    const bool again = !key.empty() && key == reloadingKey && key == nowPlaying().currentSongKey();
    reloadingKey.clear();
    replaceLyrics(lyrics, translation, LyricEncoding::Utf16Le, again);
}
