#pragma once
// A small window with the controls the play page's lyric view uses, the view
// on it, a position the test sets by hand, and a record of what the clock
// handed on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window/play_page_lyrics.h"
#include "foundation/wide_text.h"
#include "kit/form.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"
#include "playback/now_playing.h"
#include "tests/app/lyric_helpers.h"
#include "tests/kit/kit_test_app.h"

namespace lyrictest {

using lyricapp::utf16;

// Records every line the clock hands on to the companion windows.
struct ShownLines : NowPlayingListener {
    std::vector<LyricLineShown> shown;
    ShownLines() { nowPlaying().addListener(this); }
    ~ShownLines() override { nowPlaying().removeListener(this); }
    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        if (changes & LyricLineMatched) shown.push_back(m.shownLyricLine());
    }
};

struct LyricWindow {
    std::unique_ptr<kit::Form> form;
    QWidget* page = nullptr;
    QWidget* frame = nullptr;
    QWidget* cover = nullptr;
    kit::LyricList* list = nullptr;
    kit::Timer* marquee = nullptr;
    std::unique_ptr<PlayPageLyrics> view;
    ShownLines lines;

    std::int64_t positionMs = -1;
    std::vector<std::int64_t> seeks;
    std::vector<std::string> sent;  // lines written to the extension, as UTF-8
    std::vector<LyricLineShown>& shown = lines.shown;
    std::vector<std::pair<int, int>> scrolls;

    LyricWindow() {
        kittest::app();
        // The model starts afresh for each test.
        nowPlaying().reset();
        form = std::make_unique<kit::Form>("MainWindow", "EX_窗口", 972, 580);
        page = new QWidget(form->frame());
        page->setObjectName("遮罩_播放页面");
        page->setGeometry(1, 1, 970, 578);
        cover = new QWidget(page);
        cover->setObjectName("图片_歌曲封面");
        cover->setGeometry(80, 100, 277, 277);
        frame = new QWidget(page);
        frame->setObjectName("遮罩_歌词");
        frame->setGeometry(417, 60, 543, 408);
        list = new kit::LyricList(frame);
        list->setObjectName("列表_歌词");
        list->setGeometry(0, 0, 538, 1);
        list->setRowWidth(533);
        marquee = new kit::Timer(form.get());
        marquee->setObjectName("文字滚动时钟");
        marquee->setInterval(1000);
        view = std::make_unique<PlayPageLyrics>(form.get(), [this](int from, int to) { scrolls.emplace_back(from, to); });

        LyricClockHooks h;
        h.position = [this] { return positionMs; };
        h.setPosition = [this](std::int64_t ms) {
            seeks.push_back(ms);
            positionMs = ms;
        };
        h.writeToExtension = [this](const Bytes& line) {
            Bytes z = line;
            z.push_back(0);
            z.push_back(0);
            sent.push_back(wideTextToUtf8(z));
        };
        setLyricClockHooks(std::move(h));
    }

    ~LyricWindow() {
        setLyricClockHooks({});
        view.reset();
    }

    // One clock tick at a position, as the play page's 歌词时钟 runs it.
    void tickAt(std::int64_t ms) {
        positionMs = ms;
        onLyricClock();
        view->scrollToCurrentLine();
    }
    int selection() const { return list->currentRow(); }
};

}  // namespace lyrictest
