#pragma once

#include <functional>
#include <utility>

#include "playback/now_playing.h"

namespace lyricapp {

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
