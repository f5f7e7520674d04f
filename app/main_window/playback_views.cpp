/*
 * Builds the window's playback-only controls and the adapters through which playback logic reaches
 * the window. buildPlaybackControls adds the engine clock, the loading indicator, the list buttons
 * and the music-folder panel, and MainPlaybackWindow and onEngineClockTick both look up that clock
 * by name. registerPlaybackViews makes one set of adapters per window and installs them.
 * unregisterPlaybackViews takes them out again, but only for the window that registered them. The
 * engine clock stops itself when the player stops moving and sets engineClockResting; the player's
 * motion listener restarts it only in that case, and any interval set by the playback logic clears
 * the mark.
 */
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_views.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

#include "app/common/control_factory.h"
#include "app/common/icons.h"
#include "app/common/message_dialog.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/main_window/media_loading.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/geometry.h"
#include "kit/label.h"
#include "kit/lyric_list.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "kit/slider.h"
#include "kit/spinner.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "kit/timer.h"
#include "kit/tween.h"
#include "playback/audio_player.h"
#include "playback/lyric_clock.h"
#include "playback/now_playing.h"
#include "playback/playback_window.h"
#include "playback/transport.h"

namespace {

// Height of each row in both the play list and the local list.
constexpr int kRowHeight = 45;
// The engine clock's interval when the player's motion wakes it from rest.
constexpr int kEngineClockMs = 100;

// Whether the engine clock was stopped by its own rest rather than by a drag.
// Window thread only.
bool engineClockResting = false;

// Lets playback logic drive the engine clock, show message dialogs and fade the player volume; it
// holds a plain pointer, so it is uninstalled when the window is destroyed.
class MainPlaybackWindow : public PlaybackWindow {
public:
    explicit MainPlaybackWindow(MainWindow* w) : w_(w) {}

    void setEngineClockInterval(int ms) override {
        // Any interval set here clears the rest mark, so a clock stopped on purpose is not
        // restarted by the next motion.
        engineClockResting = false;
        w_->control<kit::Timer>(mw::音频引擎时钟)->setInterval(ms);
    }
    int engineClockInterval() const override { return w_->control<kit::Timer>(mw::音频引擎时钟)->interval(); }

    void showPlaybackMessage(int iconKind, std::string_view text) override {
        showMessageDialog(w_, "Kelvo音乐", iconKind, text, {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
    }

    void fadeVolume(int fromPercent, int toPercent, bool wait) override {
        // The wait flag is passed to the tween, which ramps TweenPlayerVolume between the two
        // percentages.
        startTween(TweenPlayerVolume, fromPercent, toPercent, 10, 40, wait);
    }

private:
    MainWindow* w_;
};

// The bottom bar and the play page as a view of now playing: title, artist,
// caption, length, position, the play/pause picture, repeat-one, the loading
// indicator and the cover.
class MainNowPlayingView : public NowPlayingListener {
public:
    explicit MainNowPlayingView(MainWindow* w) : w_(w) { nowPlaying().addListener(this); }
    ~MainNowPlayingView() override { nowPlaying().removeListener(this); }
    MainNowPlayingView(const MainNowPlayingView&) = delete;
    MainNowPlayingView& operator=(const MainNowPlayingView&) = delete;

    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        // w_ is a QPointer, so a change that arrives after the window is gone does nothing.
        if (!w_) return;
        if (changes & SongStarted) showSong(m);
        if (changes & PositionChanged) {
            w_->control<kit::Label>(mw::标签_音频进度)->setText(formatDuration(m.positionMs()));
            auto* progress = w_->control<kit::Slider>(mw::进度条_音频进度);
            // While the user holds the slider its value is left alone, so a drag is not pulled
            // back to the playing position.
            if (!progress->pressed()) progress->setValue(m.positionMs());
        }
        // shownPlaying_ starts at -1, which matches neither state, so the first state change
        // always sets the icon; later ones set it only when playing flips.
        if ((changes & PlayerStateChanged) && shownPlaying_ != static_cast<int>(m.playing())) {
            shownPlaying_ = m.playing();
            w_->control<kit::Button>(mw::音乐控件_暂停)
                ->setIcon(icons::painter(m.playing() ? icons::Glyph::Pause : icons::Glyph::Play), 16);
        }
        if (changes & RepeatOneChanged) w_->control<kit::Button>(mw::音乐控件_单曲循环)->setSelected(m.repeatOne());
        if (changes & LoadingChanged) showLoading(m.loading());
        if (changes & CoverChanged) {
            w_->control<kit::Button>(mw::按钮_歌曲图像)->setPicture(m.cover());
            w_->control<kit::PictureBox>(mw::图片_歌曲封面)->setPicture(m.cover());
        }
    }

private:
    void showSong(const NowPlaying& m) {
        w_->control<kit::Label>(mw::标签_音乐名称)->setText(m.title());
        w_->control<kit::Label>(mw::标签_音乐名称1)->setText(m.title());
        w_->control<kit::Label>(mw::标签_音乐作者)->setText(m.artist());
        w_->control<kit::Label>(mw::标签_音乐作者1)->setText(m.artist());
        w_->setWindowTitle(QString::fromStdString(m.caption()));
        w_->control<kit::Label>(mw::标签_音频总长度)->setText(formatDuration(m.lengthMs()));
        auto* progress = w_->control<kit::Slider>(mw::进度条_音频进度);
        // The slider's range is the song's length in the same unit as positionMs, so later
        // positions map straight onto it.
        progress->setMaximum(m.lengthMs());
        progress->setValue(0);
        auto* lyrics = w_->control<kit::LyricList>(mw::列表_歌词);
        // The lyric list starts 65 pixels above the frame's middle: a 500-pixel frame puts its top
        // at 185.
        kit::setTop(lyrics, kit::truncToInt(w_->control<QWidget>(mw::遮罩_歌词)->height() / 2.0 - 65));
    }

    // The spinner and its label beside the title; "" hides both.
    void showLoading(const std::string& text) { showMediaLoading(w_, !text.empty(), text); }

    QPointer<MainWindow> w_;
    int shownPlaying_ = -1;
};

// Mirrors the play list into the panel's list: each row has number, name and artist cells, with
// the play list's record kept in the row.
class PlayListPanelView : public PlayListView {
public:
    explicit PlayListPanelView(kit::SuperList* list) : list_(list) {}

    int rowCount() const override { return list_->rowCount(); }
    void insertRow(int at, const PlayListRow& r) override {
        kit::ListRow row;
        row.height = kRowHeight;
        row.elements = {{r.number, 40, 0}, {r.name, 160, 0}, {r.artist, 100, 0}};
        row.record = r.record;
        list_->insertRow(at, std::move(row));
    }
    void deleteRow(int row) override {
        // Row -1 stands for every row.
        if (row == -1)
            list_->deleteAllRows();
        else
            list_->deleteRow(row);
    }
    std::string rowRecord(int row) const override {
        // An out-of-range row reads as an empty record.
        if (row < 0 || row >= list_->rowCount()) return {};
        return list_->row(row).record;
    }
    void setRowNumber(int row, const std::string& number) override {
        if (row < 0 || row >= list_->rowCount()) return;
        kit::ListRow& r = list_->row(row);
        // Only a changed number in cell 0 is written; the row is edited in place, so the viewport
        // is asked to repaint.
        if (r.elements.empty() || r.elements[0].text == number) return;
        r.elements[0].text = number;
        list_->viewport()->update();
    }
    int selection() const override { return list_->selection(); }
    void setSelection(int row) override { list_->setSelection(row); }
    // Locking turns the list's updates off, and unlocking turns them back on.
    void setUpdatesLocked(bool locked) override { list_->setUpdatesEnabled(!locked); }

private:
    kit::SuperList* list_;
};

// Fills the local list: each row is appended at the end with number, file name, duration and size
// cells, and the count label is rewritten after every append, for example "共12首" for twelve rows.
class LocalSongListView : public LocalListView {
public:
    LocalSongListView(kit::SuperList* list, kit::Label* count, kit::Button* refresh)
        : list_(list), count_(count), refresh_(refresh) {}

    void deleteAllRows() override { list_->deleteAllRows(); }
    void appendRow(const LocalSongRow& r) override {
        kit::ListRow row;
        row.height = kRowHeight;
        row.elements = {{r.number, 50, 0}, {r.fileName, 320, 0}, {r.duration, 90, 0}, {r.size, 90, 0}};
        row.record = r.record;
        list_->insertRow(-1, std::move(row));
        count_->setText("共" + std::to_string(list_->rowCount()) + "首");
    }
    int rowCount() const override { return list_->rowCount(); }
    void setRefreshEnabled(bool enabled) override { refresh_->setEnabled(enabled); }
    void setUpdatesLocked(bool locked) override { list_->setUpdatesEnabled(!locked); }

private:
    kit::SuperList* list_;
    kit::Label* count_;
    kit::Button* refresh_;
};


}  // namespace

void buildPlaybackControls(MainWindow* w) {
    // The engine clock is owned by the window and named so that control<kit::Timer> finds it.
    auto* clock = new kit::Timer(w);
    clock->setObjectName(mw::音频引擎时钟);

    // Media loading indicator: on the artist's line of the bottom bar, in its place.
    QWidget* info = w->control<kit::Label>(mw::标签_音乐名称)->parentWidget();
    // The spinner and its label sit in the title label's parent and start hidden; showMediaLoading
    // shows them.
    auto* spinner = make<kit::Spinner>(info, mw::加载圈_媒体资源, 76, 39, 18, 18);
    spinner->setColor(theme::kAccent);
    spinner->hide();
    label(info, mw::标签_媒体资源加载, QRect(100, 38, 176, 20), "", 12, theme::kAccent)->hide();

    // Local list: play all, append all.
    auto* refresh = w->control<kit::Button>(mw::按钮_本地_刷新);
    QWidget* localPage = refresh->parentWidget();
    // The two buttons sit left of the refresh button: with refresh at x 600, play all spans 404 to
    // 504 and append all spans 508 to 592.
    textButton(localPage, mw::按钮_退出提示1, QRect(refresh->x() - 196, 10, 100, 30), "播放全部", true);
    textButton(localPage, mw::按钮_退出提示2, QRect(refresh->x() - 92, 10, 84, 30), "添加全部", false);

    // Playlist page: append all, play all.
    QWidget* tracks = w->control<kit::SuperList>(mw::歌单列表);
    QWidget* playlistPage = tracks->parentWidget();
    textButton(playlistPage, mw::按钮_退出提示3, QRect(138, 98, 96, 26), "播放全部", true);
    textButton(playlistPage, mw::按钮_退出提示5, QRect(242, 98, 96, 26), "添加全部", false);

    // Play-list panel: hide and clear.
    QWidget* listPanel = w->control<kit::Panel>(mw::遮罩_播放列表);
    // Clear sits left of the hide button, and both are measured from the panel's right edge: a
    // 300-wide panel puts clear at 216 and hide at 254.
    iconButton(listPanel, mw::控制钮_关闭播放列表1, QRect(listPanel->width() - 84, 10, 36, 30), icons::Glyph::Close, 14)
        ->setToolTip(QStringLiteral("清空"));
    iconButton(listPanel, mw::控制钮_关闭播放列表, QRect(listPanel->width() - 46, 10, 36, 30),
               icons::Glyph::ChevronDown, 18);

    // The music-folder panel, opened from the settings page.
    auto* settingsTab = w->control<kit::Tab>(mw::选择夹_设置);
    textButton(settingsTab->pageWidget(0), mw::按钮_退出提示4, QRect(16, 16, 120, 32), "选择目录>", false);
    // The folder panel is 460 by 300 and starts hidden; openMusicFolderPanel centres it before it
    // shows.
    auto* panel = make<kit::Panel>(w->frame(), mw::遮罩_选择目录, 0, 0, 460, 300);
    panel->setFillColor(theme::kSurfaceRaised);
    panel->setBorderColor(theme::kBorder);
    panel->setCornerRadius(14);
    label(panel, mw::标签_选择目录, QRect(20, 14, 300, 26), "选择本地资源查找目录", 14, theme::kText);
    iconButton(panel, mw::控制钮_关闭退出提示1, QRect(414, 10, 34, 30), icons::Glyph::Close, 14);
    auto* edit = new kit::EditBox(panel, true);
    edit->setObjectName(mw::编辑框_目录);
    edit->setGeometry(20, 50, 420, 186);
    kit::EditSkin es;
    es.background = theme::kSurface;
    es.text = theme::kText;
    es.border = theme::kBorder;
    edit->setSkin(es);
    textButton(panel, mw::按钮_选择目录1, QRect(236, 250, 96, 34), "添加", false);
    textButton(panel, mw::按钮_选择目录, QRect(344, 250, 96, 34), "确定", true);
    panel->hide();
}

namespace {
// One set of views per main window; a new window (tests) replaces them.
std::unique_ptr<MainPlaybackWindow> registeredWindow;
std::unique_ptr<PlayListPanelView> registeredPlayList;
std::unique_ptr<LocalSongListView> registeredLocal;
std::unique_ptr<MainNowPlayingView> registeredNowPlaying;
MainWindow* registeredFor = nullptr;
}  // namespace

void registerPlaybackViews(MainWindow* w) {
    registeredWindow = std::make_unique<MainPlaybackWindow>(w);
    // The old now-playing view is destroyed first, so it leaves the listeners before the new one
    // joins.
    registeredNowPlaying.reset();
    registeredNowPlaying = std::make_unique<MainNowPlayingView>(w);
    registeredPlayList = std::make_unique<PlayListPanelView>(w->control<kit::SuperList>(mw::播放列表));
    registeredLocal = std::make_unique<LocalSongListView>(w->control<kit::SuperList>(mw::超级列表框EX1),
                                                          w->control<kit::Label>(mw::标签_主页7),
                                                          w->control<kit::Button>(mw::按钮_本地_刷新));
    // registeredFor lets unregisterPlaybackViews ignore a window that has been replaced.
    registeredFor = w;
    // The playback logic gets the new views only after all of them are built.
    setPlaybackWindow(registeredWindow.get());
    setPlayListView(registeredPlayList.get());
    setLocalListView(registeredLocal.get());
}

void unregisterPlaybackViews(MainWindow* w) {
    // A window that is not the last one registered leaves the current views alone.
    if (w != registeredFor) return;
    // Each slot is cleared only while it still holds this set's view.
    if (playbackWindow() == registeredWindow.get()) setPlaybackWindow(nullptr);
    if (playListView() == registeredPlayList.get()) setPlayListView(nullptr);
    if (localListView() == registeredLocal.get()) setLocalListView(nullptr);
    // Destroying the now-playing view removes its listener; the other views stay allocated until
    // the next registration.
    registeredNowPlaying.reset();
    registeredFor = nullptr;
}

bool playerPositionMoving() {
    // The position moves while the player is playing or stalled; any other state lets the engine
    // clock rest.
    const int state = audioPlayer.getState();
    return state == PlayerState::Playing || state == PlayerState::Stalled;
}

// The tick does its playback work first, then stops the clock (interval 0) and marks it resting
// when the player is not moving.
void onEngineClockTick(MainWindow* window) {
    onEngineClock();
    if (playerPositionMoving()) return;
    window->control<kit::Timer>(mw::音频引擎时钟)->setInterval(0);
    engineClockResting = true;
}

void wakeClocksOnMotion(MainWindow* window) {
    // On the window thread the wake is direct, so that a line due right after
    // a resume is not missed.
    QPointer<MainWindow> owner(window);
    // From a thread other than qApp's, invokeMethod with AutoConnection queues the wake onto
    // qApp's thread; on that thread it runs at once.
    audioPlayer.setMotionListener([owner] {
        if (!qApp) return;
        QMetaObject::invokeMethod(qApp, [owner] {
            // The window may be gone by the time a queued wake runs.
            if (!owner) return;
            // The lyric clock is woken on every motion, but the engine clock only when it rested
            // itself.
            if (auto* lyrics = owner->findControl<kit::Timer>(mw::歌词时钟)) lyrics->setInterval(kLyricClockTickMs);
            if (!engineClockResting) return;
            engineClockResting = false;
            owner->control<kit::Timer>(mw::音频引擎时钟)->setInterval(kEngineClockMs);
        }, Qt::AutoConnection);
    });
}
