/*
 * Builds and runs the mini window. The constructor creates the controls, wires each one to a free
 * handler below, and registers the window as a now-playing listener. Model changes set the text
 * line at once. The other changes collect in a pending mask, and sync() copies them into the
 * cover, the play button and the slider, unless a slider drag has set the sync interval to 0. One
 * window is tracked through a guarded pointer: opening reuses it, and creation and destruction
 * load and store its rectangle in the settings. A timer scrolls long lines by one wide character
 * per tick and rests while the line is short.
 */
#include "app/companions/mini_window.h"

#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_links.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/wide_text.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/slider.h"
#include "kit/timer.h"
#include "playback/audio_player.h"
#include "playback/transport.h"

int miniWindowShown = 0;
double miniMarqueeInterval = kMiniMarqueeDefaultMs;

namespace {

using icons::Glyph;

// QPointer becomes null once the window object is deleted; miniWindow() also rejects a form that
// is destroyed but not yet deleted.
QPointer<MiniWindow> openWindow;

// The marquee rests while the line is too short to scroll; a new text wakes it.
bool miniMarqueeResting = false;

// Hooked to the edit box's text change. It only restarts a resting marquee, using the last
// computed pace. While the marquee runs it returns at once, so the timer's own setText does not
// reset the interval.
void wakeMiniMarquee() {
    MiniWindow* window = miniWindow();
    if (!miniMarqueeResting || !window) return;
    miniMarqueeResting = false;
    window->control<kit::Timer>(mini::时钟2)->setInterval(static_cast<int>(miniMarqueeInterval));
}

// Assumes openWindow is set; its one caller checks that first.
template <class T>
T* miniCtl(const char* name) {
    return openWindow->control<T>(name);
}

// Empty when there is no main window to ask for the shown title.
std::string mainTitle() { return mainWindow ? shownSongTitle() : std::string(); }

}  // namespace

// Returning true from onCloseQuery lets the close go ahead after the main window is shown again.
MiniWindow::MiniWindow() : kit::Form("MiniWindow", mini::窗口EX1, kMiniWindowWidth, kMiniWindowHeight) {
    setWindowTitle(QStringLiteral("Kelvo音乐 迷你模式"));
    setWindowIcon(icons::programIcon());
    kit::FrameSkin skin;
    skin.cornerRadius = 14;
    skin.border = theme::kBorder;
    skin.background = theme::kSurfaceRaised;
    frame()->setSkin(skin);
    QWidget* f = frame();

    auto* cover = make<kit::PictureBox>(f, mini::图片框EX4, 10, 10, 48, 48);
    cover->setCornerRadius(8);
    cover->setImage(icons::placeholderCover(96));
    auto* line = make<kit::EditBox>(f, mini::编辑框EX1, 64, 6, 228, 30);
    kit::EditSkin es;
    es.background = 0;
    es.text = theme::kText;
    es.padding = 4;
    line->setSkin(es);
    line->setEditFont(kit::uiFont(14, QFont::Medium));
    line->setReadOnly(true);
    auto* slider = make<kit::Slider>(f, mini::滑块条EX1, 64, 40, 228, 18);
    kit::SliderSkin ss;
    ss.fill = theme::kAccent;
    ss.track = 0x26FFFFFF;
    ss.trackHeight = 3;
    slider->setSkin(ss);
    // The slider stays empty until the first sync sets the song's length.
    slider->setMaximum(0);
    auto* pause = playPauseButton(f, mini::音乐控件_暂停1, 298, 14);
    iconButton(f, mini::音乐控件_声音调节1, QRect(342, 18, 32, 32), Glyph::Maximize, 16);

    auto* marquee = new kit::Timer(this);
    marquee->setObjectName(mini::时钟2);

    pause->onClick = onMiniPauseClicked;
    control<kit::Button>(mini::音乐控件_声音调节1)->onClick = returnToMainWindow;
    slider->onValueChanged = onMiniSliderChanged;
    slider->onPressed = onMiniSeekDrag;
    slider->onReleased = onMiniSeekReleased;
    marquee->onTick = onMiniMarqueeTimer;
    line->onTextChanged = wakeMiniMarquee;
    onCreated = onMiniWindowCreated;
    onDestroyed = onMiniWindowDestroyed;
    // A close from the window system (Alt+F4) goes back like the back
    // button: the main window must not stay hidden with nothing shown.
    onCloseQuery = [] {
        showMainWindow();
        return true;
    };

    // Paired with removeListener in the destructor, so the model never calls a deleted window.
    nowPlaying().addListener(this);
}

MiniWindow::~MiniWindow() { nowPlaying().removeListener(this); }

// The text line is set here whatever the sync interval is. When one change carries both
// SongStarted and LyricLineMatched, the lyric line wins because it is set second. Everything else
// waits in pending_ until sync runs.
void MiniWindow::nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) {
    // A new song shows its title until the lyric clock matches a line of its
    // own: neither the last line nor the long title of the song before stays.
    auto* line = control<kit::EditBox>(mini::编辑框EX1);
    if (changes & SongStarted) line->setText(m.title());
    // The lyric clock writes the line as it matches it.
    if (changes & LyricLineMatched) line->setText(m.shownLyricLine().line);
    pending_ |= changes;
    if (syncIntervalMs_ != 0) sync();
}

// Negative values count as 0 (stopped). A nonzero interval flushes at once whatever collected
// while the sync was stopped.
void MiniWindow::setSyncInterval(int ms) {
    syncIntervalMs_ = std::max(0, ms);
    if (syncIntervalMs_ != 0) sync();
}

// pending_ starts with every bit set and shownPlaying_ starts at -1, so the first sync updates
// every control. Each later sync only touches what its change bits name and what differs from the
// shown value. copied_ counts those updates.
void MiniWindow::sync() {
    const NowPlaying& m = nowPlaying();
    const NowPlayingChanges changes = pending_;
    pending_ = 0;
    // What each control shows is compared with what it came from: the play
    // state, the model's word that the cover changed, the length, the position.
    if ((changes & PlayerStateChanged) && shownPlaying_ != static_cast<int>(m.playing())) {
        shownPlaying_ = m.playing();
        control<kit::Button>(mini::音乐控件_暂停1)->setIcon(icons::painter(m.playing() ? Glyph::Pause : Glyph::Play), 16);
        ++copied_;
    }
    if (changes & CoverChanged) {
        auto* cover = control<kit::PictureBox>(mini::图片框EX4);
        if (m.cover().empty())
            cover->setImage(icons::placeholderCover(96));
        else
            cover->setPicture(m.cover());
        ++copied_;
    }
    auto* slider = control<kit::Slider>(mini::滑块条EX1);
    // A negative length gives 0, so the clamp below has lo <= hi. For example, length -1 and
    // position 5000 give maximum 0 and value 0.
    const int maximum = std::max(0, m.lengthMs());
    if ((changes & SongStarted) && slider->maximum() != maximum) {
        slider->setMaximum(maximum);
        ++copied_;
    }
    const int value = std::clamp(m.positionMs(), 0, maximum);
    if ((changes & (SongStarted | PositionChanged)) && slider->value() != value) {
        slider->setValue(value);
        ++copied_;
    }
}

MiniWindow* miniWindow() { return openWindow && !openWindow->destroyedForm() ? openWindow.data() : nullptr; }

void bringMiniWindowBack() {
    if (MiniWindow* open = miniWindow()) bringWindowBack(open);
}

// The main window is hidden whether the mini window is new or reused.
void openMiniWindow() {
    // An open one may be minimised, or off the screen with the desktop shown.
    if (MiniWindow* open = miniWindow()) {
        bringWindowBack(open);
    } else {
        auto* window = new MiniWindow();
        openWindow = window;
        window->load();
    }
    if (mainWindow) mainWindow->hide();
}

// The main window is shown before the close, so there is no moment with neither window visible.
void returnToMainWindow() {
    showMainWindow();
    if (MiniWindow* open = miniWindow()) open->close();
}

void onMiniWindowCreated() {
    if (!openWindow) return;
    const int mainTop = mainWindow ? mainWindow->y() : 0;
    const int mainLeft = mainWindow ? mainWindow->x() : 0;
    // Defaults come from the main window's position and the form's own size. Text that atoi cannot
    // read gives 0, which the size checks below replace.
    const int top = std::atoi(readSetting("Window_Mini_top", std::to_string(mainTop)).c_str());
    const int left = std::atoi(readSetting("Window_Mini_left", std::to_string(mainLeft)).c_str());
    int height = std::atoi(readSetting("Window_Mini_height", std::to_string(openWindow->height())).c_str());
    int width = std::atoi(readSetting("Window_Mini_width", std::to_string(openWindow->width())).c_str());
    // A stored size of nothing would make a window nobody can find again.
    if (height <= 0) height = kMiniWindowHeight;
    if (width <= 0) width = kMiniWindowWidth;
    openWindow->setGeometry(left, top, width, height);
    // The marquee is reset on each creation, so a resting state left from a previous window does
    // not carry over.
    miniCtl<kit::EditBox>(mini::编辑框EX1)->setText(mainTitle());
    miniMarqueeResting = false;
    miniCtl<kit::Timer>(mini::时钟2)->setInterval(kMiniMarqueeDefaultMs);
    // The first sync after creation copies every control, because pending_ still holds all bits.
    openWindow->sync();
    miniWindowShown = 1;
}

void onMiniWindowDestroyed() {
    // The rectangle is only saved while the pointer is live, but the shown flag is cleared either
    // way.
    if (openWindow) {
        writeSetting("Window_Mini_top", std::to_string(openWindow->y()));
        writeSetting("Window_Mini_left", std::to_string(openWindow->x()));
        writeSetting("Window_Mini_height", std::to_string(openWindow->height()));
        writeSetting("Window_Mini_width", std::to_string(openWindow->width()));
    }
    miniWindowShown = 0;
}

// Example: a 3000 ms line over 20 GBK bytes gives 3000 / 20 + 50 = 200 ms. A negative duration
// such as -6000 gives -300 + 50 = -250, which falls back to 200. The INT_MAX cap keeps the int
// cast in the callers in range.
double miniMarqueePace(int selectedRow, const std::vector<LyricLine>& lines, int lineDurationMs) {
    // Written as row + 1 > size, so the size_t comparison also holds for the last row.
    if (selectedRow < 0 || static_cast<std::size_t>(selectedRow) + 1 > lines.size()) return kMiniMarqueeDefaultMs;
    const std::size_t bytes = gbkByteLength(wideTextToUtf8(lines[static_cast<std::size_t>(selectedRow)].text));
    if (bytes == 0) return kMiniMarqueeDefaultMs;
    const double pace = static_cast<double>(lineDurationMs) / static_cast<double>(bytes) + 50;
    // Below one millisecond the interval would stop the marquee for good.
    if (!(pace >= 1)) return kMiniMarqueeDefaultMs;
    return std::min(pace, static_cast<double>(INT_MAX));
}

// Each tick drops the first wide character. Once the text falls below kMiniMarqueeMinBytes, the
// interval is set to 0 and the marquee rests until a new text arrives.
void onMiniMarqueeTimer() {
    MiniWindow* window = miniWindow();
    if (!window) return;
    auto* line = window->control<kit::EditBox>(mini::编辑框EX1);
    const std::string text = line->text();
    if (gbkByteLength(text) < kMiniMarqueeMinBytes) {
        window->control<kit::Timer>(mini::时钟2)->setInterval(0);
        miniMarqueeResting = true;
        return;
    }
    line->setText(wideTextToUtf8(dropLeadingWideChars(wideText(text), 1)));
    const NowPlaying& m = nowPlaying();
    // The pace is recomputed on every tick, so it follows the lyric row that is currently
    // selected.
    miniMarqueeInterval = miniMarqueePace(m.lyricSelection(), m.lyricLines(), m.lyricLineDuration());
    window->control<kit::Timer>(mini::时钟2)->setInterval(static_cast<int>(miniMarqueeInterval));
}

void onMiniPauseClicked() {
    // The line is reset to the title before the toggle.
    if (MiniWindow* window = miniWindow()) window->control<kit::EditBox>(mini::编辑框EX1)->setText(mainTitle());
    togglePlayPause();
}

void onMiniSliderChanged(int value) { audioPlayer.setPosition(value); }

// The sync stops during the drag, so position updates do not pull the slider away from the
// pointer. The release calls setSyncInterval, which flushes what collected.
void onMiniSeekDrag(int x) {
    MiniWindow* window = miniWindow();
    if (!window) return;
    auto* slider = window->control<kit::Slider>(mini::滑块条EX1);
    seekToSliderPoint(x, slider->width(), slider->maximum());
    window->setSyncInterval(0);
}

void onMiniSeekReleased() {
    if (MiniWindow* window = miniWindow()) window->setSyncInterval(kMiniSyncMs);
}
