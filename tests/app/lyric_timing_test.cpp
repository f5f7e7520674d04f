// Timing of the lyric clock against a running position. These tests measure
// lags of a few milliseconds, so they run alone (RUN_SERIAL).

#include <algorithm>
#include <cstdio>

#include "tests/app/lyric_app_fixture.h"

namespace {

using lyricapp::LyricBinding;
using lyricapp::timeTag;
using lyricapp::utf16;

TEST_F(LyricBinding, TheClockFollowsARunningPositionWithin20Ms) {
    // 30 lines on whole tenths, over a running clock whose phase is not the
    // timer's (the position runs 7 ms behind the elapsed time).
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
    lyricClockHooks().lineShown = [&](const LyricLineShown&) {
        int row = list->currentRow();
        if (row >= 0 && row < static_cast<int>(times.size()) && highlightedAt[static_cast<std::size_t>(row)] < 0)
            highlightedAt[static_cast<std::size_t>(row)] = position();
    };
    clock.start();
    pumpFor(times.back() + 300);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        ASSERT_GE(highlightedAt[i], 0) << "line " << i << " never highlighted";
        std::int64_t lag = highlightedAt[i] - times[i];
        EXPECT_GE(lag, 0);
        worst = std::max(worst, lag);
    }
    std::printf("worst highlight lag: %lld ms over %zu lines\n", static_cast<long long>(worst), times.size());
    EXPECT_LE(worst, 20);
    EXPECT_EQ(list->currentRow(), static_cast<int>(times.size()) - 1);
}

}  // namespace
