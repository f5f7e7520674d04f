#pragma once
// What the lyric tests share: LRC text as the caches hold it, and a listener
// that sees each line the lyric clock highlights.

#include <functional>
#include <string_view>
#include <utility>

#include "foundation/wide_text.h"
#include "playback/now_playing.h"

namespace lyricapp {

// LRC text as the caches hold it: UTF-16LE, here without the terminator.
inline Bytes utf16(std::string_view utf8) {
    Bytes w = wideText(utf8);
    w.resize(w.size() - 2);
    return w;
}

// Calls `matched` on every line the lyric clock highlights, while it lives.
struct OnLineMatched : NowPlayingListener {
    explicit OnLineMatched(std::function<void()> f) : matched(std::move(f)) { nowPlaying().addListener(this); }
    ~OnLineMatched() override { nowPlaying().removeListener(this); }
    void nowPlayingChanged(const NowPlaying&, NowPlayingChanges changes) override {
        if (changes & LyricLineMatched) matched();
    }
    std::function<void()> matched;
};

}  // namespace lyricapp
