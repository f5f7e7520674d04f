// Timing of the lyric clock against a running position: lags of a few
// milliseconds, goal 20 ms. Run on a quiet machine; each case takes the best
// of three passes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "playback/audio_player.h"
#include "tests/support/test_env.h"

#include "tests/app/lyric_app_fixture.h"

namespace {

using lyricapp::LyricBinding;
using lyricapp::timeTag;
using lyricapp::utf16;

// One pass over 30 lines on whole tenths, over a running clock whose phase is
// not the timer's (the position runs 7 ms behind the elapsed time). Gives the
// worst lag from a line's time to its highlight, or -1 when a line was missed.
std::int64_t worstLagOfOnePass(LyricBinding& t) {
    std::string lrc;
    std::vector<int> times;
    for (int i = 0; i < 30; ++i) {
        times.push_back(500 + i * 200);
        lrc += timeTag(times.back()) + "line " + std::to_string(i) + "\n";
    }
    showLyrics(utf16(lrc), {}, LyricEncoding::Utf16Le);
    QElapsedTimer clock;
    std::vector<std::int64_t> highlightedAt(times.size(), -1);
    auto position = [&]() -> std::int64_t { return clock.isValid() ? clock.elapsed() - 7 : -1; };
    lyricClockHooks().position = position;
    lyricapp::OnLineMatched matched([&] {
        int row = t.list->currentRow();
        if (row >= 0 && row < static_cast<int>(times.size()) && highlightedAt[static_cast<std::size_t>(row)] < 0)
            highlightedAt[static_cast<std::size_t>(row)] = position();
    });
    clock.start();
    LyricBinding::pumpFor(times.back() + 300);
    lyricClockHooks().position = nullptr;
    EXPECT_EQ(t.list->currentRow(), static_cast<int>(times.size()) - 1);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (highlightedAt[i] < 0) return -1;
        std::int64_t lag = highlightedAt[i] - times[i];
        EXPECT_GE(lag, 0) << "line " << i << " highlighted before its time";
        worst = std::max(worst, lag);
    }
    return worst;
}

// A 16-bit stereo 44.1 kHz WAV with a quiet tone.
void writeWav(const std::string& path, int seconds) {
    const int rate = 44100, frames = rate * seconds;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (int i = 0; i < frames; ++i) {
        auto v = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * i / rate));
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v));
    }
}

// The clock against the real player (SDL's dummy output): lines every 300 ms
// of a 7 s file; the lag is the player's position at the highlight less the
// line's time.
std::int64_t worstLagAgainstThePlayer(LyricBinding& t, const std::string& file) {
    std::string lrc;
    std::vector<int> times;
    for (int ms = 300; ms <= 6600; ms += 300) {
        times.push_back(ms);
        lrc += timeTag(ms) + "line " + std::to_string(ms) + "\n";
    }
    showLyrics(utf16(lrc), {}, LyricEncoding::Utf16Le);
    std::vector<std::int64_t> highlightedAt(times.size(), -1);
    lyricClockHooks().position = [] { return static_cast<std::int64_t>(audioPlayer.getPosition()); };
    lyricapp::OnLineMatched matched([&] {
        int row = t.list->currentRow();
        if (row >= 0 && row < static_cast<int>(times.size()) && highlightedAt[static_cast<std::size_t>(row)] < 0)
            highlightedAt[static_cast<std::size_t>(row)] = audioPlayer.getPosition();
    });
    EXPECT_NE(audioPlayer.openFile(file), 0u);
    EXPECT_EQ(audioPlayer.play(), 1);
    QElapsedTimer guard;
    guard.start();
    while (audioPlayer.getState() == 1 && guard.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    audioPlayer.stop();
    lyricClockHooks().position = nullptr;
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (highlightedAt[i] < 0) return -1;
        EXPECT_GE(highlightedAt[i], times[i]) << "line " << i << " highlighted before its time";
        worst = std::max(worst, highlightedAt[i] - times[i]);
    }
    return worst;
}

TEST_F(LyricBinding, TheClockFollowsThePlayerWithin20Ms) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound card here
    ASSERT_TRUE(audioPlayer.init());
    testenv::TempDir dir;
    const std::string file = (dir / "tone.wav").string();
    writeWav(file, 7);
    std::int64_t best = -1;
    for (int pass = 1; pass <= 3; ++pass) {
        std::int64_t worst = worstLagAgainstThePlayer(*this, file);
        std::printf("player pass %d: worst highlight lag %lld ms over 22 lines%s\n", pass,
                    static_cast<long long>(worst), worst < 0 ? " (a line was missed)" : "");
        if (worst >= 0 && (best < 0 || worst < best)) best = worst;
        if (best >= 0 && best <= 20) break;
    }
    EXPECT_GE(best, 0);
    EXPECT_LE(best, 20);
}

// The clock's own lag is under one tick (10 ms); a machine busy with other
// work can stall the window thread for longer, so a pass may be repeated
// twice. A coarse timer, a skipped tick or a slow handler fails all three.
TEST_F(LyricBinding, TheClockFollowsARunningPositionWithin20Ms) {
    std::int64_t best = -1;
    for (int pass = 1; pass <= 3; ++pass) {
        std::int64_t worst = worstLagOfOnePass(*this);
        std::printf("pass %d: worst highlight lag %lld ms over 30 lines%s\n", pass, static_cast<long long>(worst),
                    worst < 0 ? " (a line was missed)" : "");
        if (worst >= 0 && (best < 0 || worst < best)) best = worst;
        if (best >= 0 && best <= 20) break;
    }
    EXPECT_GE(best, 0);
    EXPECT_LE(best, 20);
}

}  // namespace
