#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include "app/globals.h"
#include "app/lyric_binding.h"
#include "app/main_window.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "kit/button.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "lyric_binding_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

Bytes utf16(const std::string& utf8) {
    Bytes w = wideText(utf8);
    w.resize(w.size() - 2);
    return w;
}

std::string timeTag(int ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    return buf;
}

class LyricBinding : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        if (!mainWindow) {
            mainWindow = new MainWindow();
            bindLyricsToMainWindow(mainWindow);
            mainWindow->show();
            mainWindow->control<QWidget>("遮罩_播放页面")->show();
            layoutPlayPage();
        }
        list = mainWindow->control<kit::LyricList>("列表_歌词");
        frame = mainWindow->control<QWidget>("遮罩_歌词");
        seeks.clear();
        lyricClockHooks().position = [this] { return positionMs; };
        lyricClockHooks().setPosition = [this](std::int64_t ms) {
            seeks.push_back(ms);
            positionMs = ms;
        };
    }
    void TearDown() override {
        lyricClockHooks().position = nullptr;
        lyricClockHooks().setPosition = nullptr;
        lyricClockHooks().lineShown = nullptr;
    }

    static void pumpFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    kit::LyricList* list = nullptr;
    QWidget* frame = nullptr;
    std::int64_t positionMs = -1;
    std::vector<std::int64_t> seeks;
};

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

TEST_F(LyricBinding, WheelAndClickOnTheFrameSeek) {
    showLyrics(utf16("[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n[00:04.00]d\n"), {}, LyricEncoding::Utf16Le);
    list->move(list->x(), 0);
    list->setCurrentRow(2);
    const QPointF at(20, 20);
    QWheelEvent up(at, frame->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame, &up);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(seeks, std::vector<std::int64_t>{2000});

    seeks.clear();
    const QPointF row3(30, kLyricRowPitch * 3 + 5);
    QMouseEvent click(QEvent::MouseButtonRelease, row3, frame->mapToGlobal(row3), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(frame, &click);
    EXPECT_EQ(seeks, std::vector<std::int64_t>{4000});
    EXPECT_EQ(list->currentRow(), 3);

    seeks.clear();
    const QPointF sentinel(30, kLyricRowPitch * 4 + 5);
    QMouseEvent blank(QEvent::MouseButtonRelease, sentinel, frame->mapToGlobal(sentinel), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &blank);
    EXPECT_TRUE(seeks.empty());
    EXPECT_EQ(list->currentRow(), 3);
}

TEST_F(LyricBinding, TranslationButtonFlipsTheSetting) {
    auto* button = mainWindow->control<kit::Button>("音乐控件_翻译");
    ASSERT_EQ(readSetting("getTranslation", kTrueText), kTrueText);
    button->click();
    EXPECT_EQ(readSetting("getTranslation", ""), kFalseText);
    EXPECT_FALSE(button->isChecked());
    button->click();
    EXPECT_EQ(readSetting("getTranslation", ""), kTrueText);
    EXPECT_TRUE(button->isChecked());
}

TEST_F(LyricBinding, TheClockRunsEvery10Ms) {
    auto* clock = mainWindow->findControl<kit::Timer>("歌词时钟");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->interval(), 10);
    EXPECT_TRUE(clock->running());
    auto* marquee = mainWindow->findControl<kit::Timer>("文字滚动时钟");
    ASSERT_NE(marquee, nullptr);
}

}  // namespace
