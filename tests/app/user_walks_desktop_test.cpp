// Three walks of a user through the real windows, each in an afternoon's
// desktop of its own: Xvfb with openbox and a notification area (trayer), a
// PulseAudio server with a null sink, a session bus, kelvo-api-server's demo
// catalogue, and a Music folder of songs with Chinese names. Clicks and keys
// are real X input sent with xdotool; what the windows show is read back from
// their controls, what the screen shows from a picture of the screen.
//  - Keys: Space plays and pauses wherever no visible text box is typed in
//    (after a click on the side bar, on the play page, after 评论), and a
//    text box that is typed in keeps its Space and its Ctrl+arrows.
//  - The mini window: the line of a new song is the new song's, not a lyric
//    line or a long title left from the song before.
//  - Long texts: the bottom bar's title and the desktop lyrics' line end at
//    a whole character with a whole "…", never cut through a glyph.
//
// The test process runs the server; each walk is this program started again
// with KELVO_WALK naming it, under dbus-run-session.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/globals.h"
#include "app/companions/desktop_lyrics_window.h"
#include "app/companions/mini_window.h"
#include "app/companions/tray_popup.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "server/api_server.h"
#include "tests/playback/audio_fixtures.h"
#include "tests/support/demo_server.h"
#include "tests/support/ink_runs.h"
#include "tests/support/desktop_run.h"
#include "tests/support/own_display.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "tests/support/walk_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The songs of the Music folder: "artist - title", no lyrics anywhere.
const std::string kNight = "林小雨 - 夜曲";
const std::string kMoon = "林小雨 - 月光";
const std::string kSeaWind = "林小雨 - 海风";
const std::string kLongTitle = "一首名字很长很长很长的中文歌曲现场录音版本";
const std::string kLongSong = "林小雨 - " + kLongTitle;
const std::string kHills = "林小雨 - 山川";
// Every character has a stroke down its middle: a cut through any of them at
// its middle leaves half a stroke at the edge.
std::string middleStrokes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i % 3 == 0 ? "田" : i % 3 == 1 ? "中" : "国";
    return text;
}
const std::string kWideTitle = middleStrokes(75);  // the file name stays under 255 bytes
const std::string kWideSong = "林小雨 - " + kWideTitle;

// ---- inside a walk ----------------------------------------------------------

using desktoprun::check;
using desktoprun::failures;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    return desktoprun::waitFor(done, limit);
}

// The afternoon's desktop of one walk: an X server with openbox, trayer on the
// top edge, and a PulseAudio server with a null sink that Kelvo's sound goes to.
using walkdesktop::Afternoon;

// Waits for `done`, then reports it with what the message shows after the wait.
void checkSoon(const std::function<bool()>& done, const std::function<std::string()>& what,
               std::chrono::milliseconds limit = 20s) {
    const bool ok = waitFor(done, limit);
    check(ok, what());
}

template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    audiofix::run(args);
}
void clickAt(QPoint global, int button = 1, int clicks = 1) {
    xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "--repeat",
             std::to_string(clicks), "--delay", "60", std::to_string(button)});
}
void clickOn(QWidget* w, QPoint at) { clickAt(w->mapToGlobal(at)); }
void clickOn(QWidget* w) { clickOn(w, w->rect().center()); }
void key(const std::string& keys) { xdotool({"key", keys}); }

// Sends what this process has asked of the X server and waits until the
// server has done it: input from xdotool then meets the windows as they are,
// and a picture of the screen shows what was drawn.
void syncWithTheXServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
}

// Shown and mapped: isVisible alone turns true at show(), before a click can reach it.
bool onScreen(QWidget* w) { return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }

// The middle of a side-bar item, in the list's coordinates (none: -1, -1).
QPoint itemPoint(kit::IconList* list, int index) {
    for (int y = 0; y < list->height(); ++y)
        if (list->itemAt({list->width() / 2, y}) == index) return {list->width() / 2, y + 8};
    return {-1, -1};
}
void clickItem(kit::IconList* list, int index) { clickOn(list, itemPoint(list, index)); }

// The row whose title element is `title`, -1 when the list has none.
int rowOf(kit::SuperList* list, const std::string& title) {
    for (int i = 0; i < list->rowCount(); ++i)
        if (list->row(i).elements.size() > 1 && list->row(i).elements[1].text == title) return i;
    return -1;
}
// The middle of row `row` on the screen, where at least 16 px of it are in
// view; (-1, -1) otherwise.
QPoint rowPoint(kit::SuperList* list, int row) {
    QWidget* view = list->viewport();
    int first = -1, last = -1;
    for (int y = 0; y < view->height(); ++y)
        if (list->rowAt({60, y}) == row) {
            if (first < 0) first = y;
            last = y;
        }
    if (first < 0 || last - first < 16) return {-1, -1};
    return view->mapToGlobal(QPoint(60, (first + last) / 2));
}
// The wheel over the list until the row is in view.
void scrollToRow(kit::SuperList* list, int row) {
    for (int turn = 0; turn < 30 && rowPoint(list, row).x() < 0; ++turn) {
        const int before = list->verticalScrollBar()->value();
        clickAt(list->viewport()->mapToGlobal(list->viewport()->rect().center()), 5);
        waitFor([&] { return list->verticalScrollBar()->value() != before; }, 3s);
    }
}
void doubleClickRow(kit::SuperList* list, const std::string& title) {
    scrollToRow(list, rowOf(list, title));
    clickAt(rowPoint(list, rowOf(list, title)), 1, 2);
}

void startKelvo(int argc, char** argv) {
    desktoprun::startKelvo(argc, argv);
    // The start-up's second half runs from the event loop.
    waitFor([] { return mainWindow->findControl<QObject>("歌词时钟") != nullptr; });
    mainWindow->move(60, 60);
    waitFor([] { return onScreen(mainWindow) && mainWindow->pos() == QPoint(60, 60); }, 5s);
}

// The local page with its songs, and a double-click on one: it plays.
bool playLocalSong(const std::string& stem, const std::string& title) {
    clickItem(ctl<kit::IconList>(mw::图列_主切换), 1);
    auto* local = ctl<kit::SuperList>(mw::超级列表框EX1);
    const std::string file = stem + ".wav";  // the local list names the file
    if (!waitFor([&] { return ctl<kit::Tab>(mw::选择夹_主切换)->page() == 1 && rowOf(local, file) >= 0; })) {
        std::printf("  (page %d, %d rows, first \"%s\")\n", ctl<kit::Tab>(mw::选择夹_主切换)->page(), local->rowCount(),
                    local->rowCount() && local->row(0).elements.size() > 1 ? local->row(0).elements[1].text.c_str() : "");
        return false;
    }
    doubleClickRow(local, file);
    const bool played = waitFor([&] { return nowPlaying().title() == title && audioPlayer.getState() == 1; });
    if (!played)
        std::printf("  (the title is \"%s\", the player's state %d, row %d of %d at %d,%d)\n", nowPlaying().title().c_str(),
                    audioPlayer.getState(), rowOf(local, file), local->rowCount(), rowPoint(local, rowOf(local, file)).x(),
                    rowPoint(local, rowOf(local, file)).y());
    return played;
}

std::string boxText() { return ctl<kit::EditBox>(mw::编辑框_云搜索)->text(); }
bool typingInSearchBox() { return QApplication::focusWidget() == ctl<kit::EditBox>(mw::编辑框_云搜索)->editor(); }
bool paused() { return audioPlayer.getState() == 3; }
bool playing() { return audioPlayer.getState() == 1; }

// ---- keys -------------------------------------------------------------------

int keysWalk() {
    auto* sideBar = ctl<kit::IconList>(mw::图列_主切换);
    auto* tab = ctl<kit::Tab>(mw::选择夹_主切换);
    auto* box = ctl<kit::EditBox>(mw::编辑框_云搜索);
    QWidget* page = ctl(mw::遮罩_播放页面);
    const auto playPageOpen = [&] { return page->isVisible() && page->y() == 1; };
    check(playLocalSong(kNight, "夜曲"), "a double-click on 夜曲 plays it");
    if (failures) return failures;

    // The search box clicked once, then 发现音乐: the box is left.
    clickOn(box);
    check(waitFor(typingInSearchBox) && boxText().empty(), "a click on the search box types there");
    clickItem(sideBar, 0);
    check(waitFor([&] { return tab->page() == 0; }), "发现音乐 shows the home page");
    check(waitFor([] { return !typingInSearchBox() && boxText() == "搜索音乐"; }, testenv::kHangLimit),
          "the click on the side bar took the keyboard from the search box, which shows its placeholder again");

    // The play page by the cover; Space pauses and plays.
    clickOn(ctl(mw::按钮_歌曲图像));
    check(waitFor(playPageOpen), "the cover opens the play page");
    key("space");
    check(waitFor(paused, testenv::kHangLimit), "Space on the play page pauses");
    key("space");
    check(waitFor(playing, testenv::kHangLimit), "Space again plays");
    clickOn(ctl(mw::按钮_关闭页面));
    check(waitFor([&] { return !page->isVisible(); }), "the play page closes");
    check(boxText() == "搜索音乐", "the search box holds no space: \"" + boxText() + "\"");

    // A list row holds the keyboard (月光, double-clicked, plays); the play
    // page covers the pages, 评论 opens the comments: the keyboard never lands
    // in the search box.
    check(playLocalSong(kMoon, "月光"), "a double-click on 月光 plays it");
    auto* local = ctl<kit::SuperList>(mw::超级列表框EX1);
    check(waitFor([&] { return QApplication::focusWidget() == local; }), "the list has the keyboard");
    clickOn(ctl(mw::按钮_歌曲图像));
    check(waitFor(playPageOpen), "the cover opens the play page again");
    check(!typingInSearchBox(), "the covered search box has no keyboard");
    clickOn(ctl(mw::在线控件_评论));
    check(waitFor([&] { return !page->isVisible() && tab->page() == 5; }), "评论 closes the play page onto the comments");
    key("space");
    check(waitFor(paused, testenv::kHangLimit), "Space after 评论 pauses");
    key("space");
    check(waitFor(playing, testenv::kHangLimit), "Space again plays");
    check(!typingInSearchBox() && boxText() == "搜索音乐", "the search box was not typed in: \"" + boxText() + "\"");

    // Typed into, the box keeps its Space and its Ctrl+arrows.
    const std::string song = nowPlaying().currentSongKey();
    clickOn(box);
    check(waitFor(typingInSearchBox), "a click on the search box types there");
    xdotool({"type", "--delay", "40", "a b"});
    checkSoon([] { return boxText() == "a b"; }, [] { return "Space is typed into the box: \"" + boxText() + "\""; });
    auto* line = qobject_cast<QLineEdit*>(box->editor());
    key("ctrl+Left");
    check(waitFor([&] { return line->cursorPosition() == 2; }), "Ctrl+Left moves the box's cursor a word back");
    key("ctrl+Right");
    check(waitFor([&] { return line->cursorPosition() == 3; }), "Ctrl+Right moves it a word on");
    check(nowPlaying().currentSongKey() == song, "no song changed while typing");

    // A click on an empty place of the page (the comments page, beside its
    // heading) leaves the box: the keys are the window's again (had the Space
    // typed above paused, this one would play).
    clickOn(tab->currentWidget(), QPoint(tab->width() - 60, 25));
    check(waitFor([] { return !typingInSearchBox(); }, testenv::kHangLimit),
          "a click on the page takes the keyboard from the box");
    key("ctrl+Right");
    check(waitFor([&] { return nowPlaying().currentSongKey() != song; }), "Ctrl+Right plays the next song");
    check(waitFor(playing), "which plays");
    key("space");
    check(waitFor(paused, testenv::kHangLimit), "Space pauses it");
    check(boxText() == "a b", "the box keeps what was typed: \"" + boxText() + "\"");
    return failures;
}

// ---- the mini window ---------------------------------------------------------

using walkdesktop::trayIconPoint;

// Next through the tray popup: a right click on the icon, then its next button.
bool nextByTheTray(const std::string& title) {
    const QPoint icon = trayIconPoint();
    if (icon.x() < 0) return false;
    for (int attempt = 0; attempt < 3 && !onScreen(trayPopupWindow()); ++attempt) {
        clickAt(icon, 3);
        waitFor([] { return onScreen(trayPopupWindow()); }, 5s);
    }
    if (!onScreen(trayPopupWindow())) return false;
    clickOn(trayPopupWindow()->control<QWidget>(tray::歌词_下一首));
    const bool next = waitFor([&] { return nowPlaying().title() == title && playing(); });
    // The popup goes with a click elsewhere.
    if (TrayPopupWindow* popup = trayPopupWindow()) popup->close();
    waitFor([] { return trayPopupWindow() == nullptr; }, 5s);
    return next;
}

// The mini window's line; the demo catalogue's lyric lines end in a carriage
// return, which the line keeps and is left out here.
std::string miniLine() {
    MiniWindow* w = miniWindow();
    std::string line = w ? w->control<kit::EditBox>(mini::编辑框EX1)->text() : std::string("(no mini window)");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool openMiniByKey() {
    mainWindow->activateWindow();
    waitFor([] { return mainWindow->isActiveWindow(); }, 5s);
    key("ctrl+m");
    return waitFor([] { return onScreen(miniWindow()) && !mainWindow->isVisible(); });
}

int miniWalk() {
    // Three local songs into the play list, then 远方来信 of 热歌榜 after them.
    const std::pair<std::string, std::string> songs[] = {{kSeaWind, "海风"}, {kLongSong, kLongTitle}, {kHills, "山川"}};
    for (const auto& [stem, title] : songs) check(playLocalSong(stem, title), "a double-click on " + stem + " plays it");
    clickItem(ctl<kit::IconList>(mw::图列_我的歌单), 0);
    auto* tracks = ctl<kit::SuperList>(mw::歌单列表);
    check(waitFor([&] { return ctl<kit::Tab>(mw::选择夹_主切换)->page() == 3 && rowOf(tracks, "远方来信") >= 0; }),
          "热歌榜 lists 远方来信");
    if (failures) return failures;
    doubleClickRow(tracks, "远方来信");
    checkSoon([] { return nowPlaying().title() == "远方来信" && playing(); },
              [] { return "a double-click on 远方来信 plays it: " + nowPlaying().title(); });

    // Ctrl+M: the mini window shows the line being sung.
    check(openMiniByKey(), "Ctrl+M opens the mini window in place of the main window");
    if (failures) return failures;
    checkSoon([] { return miniLine() == "一封信从远方寄来"; }, [] { return "it shows the line being sung: " + miniLine(); });

    // At its end the first row plays, 海风, which has no lyrics: the mini
    // window shows its title, not the line of the song before.
    check(waitFor([] { return nowPlaying().title() == "海风" && playing(); }), "海风 follows at the end");
    checkSoon([] { return miniLine() == "海风"; }, [] { return "the mini window shows 海风: " + miniLine(); }, 8s);
    check(nextByTheTray(kLongTitle), "next plays the song with the long title");
    checkSoon([] { return !miniLine().empty() && kLongTitle.ends_with(miniLine()); },
              [] { return "the mini window shows the long title: " + miniLine(); }, 8s);

    // Opened during the long title, the line is the title and scrolls; the
    // next song's title takes its place.
    clickOn(miniWindow()->control<QWidget>(mini::音乐控件_声音调节1));
    check(waitFor([] { return mainWindow->isVisible() && miniWindow() == nullptr; }), "its back button returns");
    check(openMiniByKey(), "Ctrl+M opens it again");
    checkSoon([] { return !miniLine().empty() && miniLine().size() < kLongTitle.size() && kLongTitle.ends_with(miniLine()); },
              [] { return "the long title scrolls: " + miniLine(); }, 8s);
    check(nextByTheTray("山川"), "next plays 山川");
    checkSoon([] { return miniLine() == "山川"; }, [] { return "the mini window shows 山川: " + miniLine(); }, 8s);
    return failures;
}

// ---- long texts -----------------------------------------------------------------

// The screen as the X server shows it once `window` has drawn itself.
QImage screenImage(QWidget* window) {
    window->repaint();
    syncWithTheXServer();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The text of the bottom bar: light on dark.
bool lightInk(QRgb p) { return qGray(p) >= 120; }

// The desktop lyrics' own colour, inside the glyphs (the outline is dark).
bool lyricFill(QRgb p) { return qBlue(p) > 170 && qGreen(p) > 120 && qRed(p) < 90; }

int longTextsWalk() {
    check(playLocalSong(kWideSong, kWideTitle), "a double-click on the song with the long title plays it");
    if (failures) return failures;

    // The bottom bar. The window is made as wide as puts the end of the
    // title's ellipsis, were it drawn to the label's own end, into the part
    // the bar's left side hides.
    auto* label = ctl<kit::Label>(mw::标签_音乐名称);
    QWidget* left = ctl(mw::选择夹_底栏左侧);
    const QFontMetrics metrics(label->font());
    const auto slackAt = [&](int width) {
        return width - metrics.horizontalAdvance(metrics.elidedText(label->qtext(), Qt::ElideRight, width));
    };
    int grow = 0;
    while (grow < 40 && slackAt(label->width() + grow) > 2) ++grow;
    const int hidden = label->x() + label->width() - left->width();
    check(hidden > 2 && grow < 40, "the label reaches past the part shown (" + std::to_string(hidden) + " px)");
    const QSize wanted(mainWindow->width() + 2 * grow, mainWindow->height());
    if (grow > 0)
        xdotool({"windowsize", std::to_string(mainWindow->winId()), std::to_string(wanted.width()),
                 std::to_string(wanted.height())});
    checkSoon([&] { return mainWindow->size() == wanted && slackAt(label->width()) <= 3; },
              [] { return "the window takes the width: " + std::to_string(mainWindow->width()); }, 10s);
    const QImage bar = screenImage(mainWindow);
    const QPoint origin = label->mapToGlobal(QPoint(0, 0));
    const int edge = left->mapToGlobal(QPoint(left->width(), 0)).x();  // the first column not shown
    const std::vector<ink::Run> runs =
        ink::runs(bar, QRect(origin.x(), origin.y(), edge - origin.x(), label->height()), lightInk);
    check(runs.size() >= 4 && runs.back().last < edge - 1,
          "the title's ink stops before the bar's left part ends (last ink at " +
              std::to_string(runs.empty() ? -1 : runs.back().last) + ", edge " + std::to_string(edge) + ")");
    const bool dots = ink::endsInEllipsis(runs);
    check(dots, "the title ends in a whole ellipsis: three dots");

    // The desktop lyrics, the title their line: the window is made as wide as
    // ends it at the middle of a character of the line drawn from its left.
    mainWindow->activateWindow();
    waitFor([] { return mainWindow->isActiveWindow(); }, 5s);
    key("ctrl+d");
    check(waitFor([] { return onScreen(desktopLyricsWindow()); }), "Ctrl+D opens the desktop lyrics");
    if (!desktopLyricsWindow()) return failures;
    DesktopLyricsWindow* lyrics = desktopLyricsWindow();
    auto* line = lyrics->control<kit::Label>(dlw::歌词显示器1);
    check(line->text().size() > kWideTitle.size() / 2 && kWideTitle.ends_with(line->text()),
          "its line is the title, or the title less what the marquee has moved on");
    const std::string id = std::to_string(lyrics->winId());
    xdotool({"windowsize", id, "700", "120"});
    check(waitFor([&] { return lyrics->height() == 120; }, testenv::kHangLimit), "the window takes the height");
    const double advance = QFontMetricsF(line->font()).horizontalAdvance(QString::fromUtf8("田"));
    const int width = static_cast<int>(3 + 16.5 * advance);
    xdotool({"windowsize", id, std::to_string(width), "120"});
    xdotool({"windowmove", id, "40", "300"});
    check(waitFor([&] { return lyrics->geometry() == QRect(40, 300, width, 120); }, testenv::kHangLimit),
          "the window takes its place");
    const QImage screen = screenImage(lyrics);
    check(QFontMetricsF(line->font()).horizontalAdvance(line->qtext()) > width, "the line is still wider than the window");
    const QPoint at = line->mapToGlobal(QPoint(0, 0));
    int fill = 0;
    for (int x = at.x() + width - 3; x < at.x() + width; ++x)
        for (int y = at.y(); y < at.y() + line->height() - 12; ++y) fill += lyricFill(screen.pixel(x, y));
    check(fill == 0, "no glyph is cut at the window's edge (" + std::to_string(fill) + " pixels of a glyph there)");
    return failures;
}

// ---- the test process ---------------------------------------------------------

class UserWalks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = testenv::startDemoServer(KELVO_DEMO_CATALOGUE_DIR, error);
        ASSERT_TRUE(server_) << error;
        folder_ = testenv::isolatedRoot() / "Music";
        writeSetting("eula", "1.3");
        writeSetting("direct", folder_.string());
        writeSetting("disableClosingPrompt", "真");
    }
    void song(const std::string& stem, int frequency = 440) {
        ASSERT_TRUE(audiofix::makeTone(folder_ / (stem + ".wav"), 40.0, frequency));
    }
    void walk(const std::string& name) {
        const fs::path logFile = testenv::isolatedRoot() / (name + "-walk.log");
        std::string log;
        const int rc = desktoprun::runWithLog({.argv = {"dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string()},
                                               .dropEnv = {"QT_QPA_PLATFORM=", "KELVO_WALK="},
                                               .addEnv = {"KELVO_WALK=" + name},
                                               .logFile = logFile,
                                               .limit = 240s,
                                               .ownProcessGroup = true},
                                              log);
        std::cout << log;
        EXPECT_EQ(rc, 0) << log;
    }
    std::unique_ptr<ApiServer> server_;
    fs::path folder_;
};

TEST_F(UserWalks, SpacePlaysAndPausesWheneverNoVisibleTextBoxIsTypedIn) {
    song(kNight);
    song(kMoon, 550);
    walk("keys");
}

TEST_F(UserWalks, TheMiniWindowShowsTheNewSongNotTheLineOfTheOneBefore) {
    song(kSeaWind);
    song(kLongSong, 550);
    song(kHills, 660);
    walk("mini");
}

TEST_F(UserWalks, LongTextsEndAtAWholeCharacterWithAWholeEllipsis) {
    song(kWideSong);
    walk("long-texts");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* walk = std::getenv("KELVO_WALK")) {
        int result = 0;
        {
            // The desktop ends with this scope; nothing draws after it.
            Afternoon afternoon;
            if (!afternoon.start()) {
                check(false, "an X server, openbox, trayer and a sound server");
            } else {
                startKelvo(argc, argv);
                const std::string name = walk;
                result = name == "keys" ? keysWalk() : name == "mini" ? miniWalk() : longTextsWalk();
            }
            result = failures;
        }
        std::printf("%d failure(s)\n", result);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    }
    return desktoprun::runTests(argc, argv);
}
