#include "app/main_window/lyric_binding.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/play_page_lyrics.h"
#include "app/main_window/playback_views.h"
#include "app/main_window/song_info_binding.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/form.h"
#include "kit/lyric_list.h"
#include "kit/timer.h"
#include "playback/audio_player.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"
#include "playback/lyric_parser.h"
#include "playback/now_playing.h"
#include "playback/play_dispatch.h"

namespace {

// The lyric list lets the mouse through to its frame; the frame turns wheel
// turns and clicks into the list's wheel and row events.
class LyricFrameEvents : public QObject {
public:
    LyricFrameEvents(QObject* parent, kit::LyricList* list) : QObject(parent), list_(list) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The press is the row's: passed on to the page behind, it would
        // start a move of the window, which then takes the release.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (event->type() == QEvent::Wheel) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (delta != 0) onLyricListWheel(wheelValueFromAngleDelta(delta));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const int y = static_cast<int>(mouse->position().y()) - list_->y();
            const int row = y >= 0 ? y / list_->rowPitch() : -1;
            // The sentinel row is blank: a click there would park the highlight
            // where the clock never takes it away for the rest of the song.
            if (row >= 0 && row < static_cast<int>(nowPlaying().lyricLines().size())) seekToLyricLine(row);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    kit::LyricList* list_;
};

}  // namespace

void bindLyricsToMainWindow(MainWindow* window) {
    auto* clock = new kit::Timer(window);
    clock->setObjectName(mw::歌词时钟);
    auto* marquee = new kit::Timer(window);
    marquee->setObjectName(mw::文字滚动时钟);

    // One view per main window; a new window (tests) replaces it.
    static std::unique_ptr<PlayPageLyrics> view;
    view.reset();
    view = std::make_unique<PlayPageLyrics>(
        window, [](int from, int to) { startTween(TweenLyricListTop, from, to, 8, 75, false); });
    clock->onTick = [clock, v = view.get()] {
        onLyricClock();
        v->scrollToCurrentLine();
        // A paused or stopped song cannot reach a new line: the clock rests
        // until the player plays or seeks again (wakeClocksOnMotion).
        // A playing one rests until the next line is due.
        const auto& moving = lyricClockHooks().positionMoving;
        clock->setInterval(moving && !moving() ? 0 : lyricClockRestMs());
    };
    marquee->onTick = [v = view.get()] { v->onLyricMarqueeClock(); };

    auto* list = window->control<kit::LyricList>(mw::列表_歌词);
    auto* frame = window->control<QWidget>(mw::遮罩_歌词);
    frame->installEventFilter(new LyricFrameEvents(frame, list));
    // A click there is the list's row click, not the start of a window move.
    frame->setProperty(kit::kTakesClicksProperty, true);

    auto* translate = window->control<kit::Button>(mw::音乐控件_翻译);
    translate->setSelected(isTrueText(readSetting("getTranslation", kTrueText)));
    translate->onClick = [translate] {
        toggleTranslation();
        translate->setSelected(isTrueText(readSetting("getTranslation", kTrueText)));
    };

    lyricClockHooks().position = [] { return static_cast<std::int64_t>(audioPlayer.getPosition()); };
    lyricClockHooks().setPosition = [](std::int64_t ms) {
        audioPlayer.setPosition(static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)));
    };
    lyricClockHooks().positionMoving = playerPositionMoving;
    setSongInfoLoader([](const std::string& key, const WorkerContext& worker) { runSongInfoLoader(worker, key); });

    clock->setInterval(kLyricClockTickMs);
    marquee->setInterval(1000);
}
