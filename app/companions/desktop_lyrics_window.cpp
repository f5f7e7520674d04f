#include "app/companions/desktop_lyrics_window.h"

#include <QFontMetrics>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/main_window/main_window.h"
#include "app/main_window/play_page_lyrics.h"
#include "app/main_window/window_links.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/wide_text.h"
#include "kit/button.h"
#include "kit/font.h"
#include "kit/geometry.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/timer.h"
#include "playback/now_playing.h"
#include "playback/transport.h"

int desktopLyricsShown = 0;
int desktopMarqueeInterval = 0;

namespace {

constexpr int kDefaultWidth = 760;
constexpr int kDefaultHeight = 120;
constexpr int kLine1Top = 32;
constexpr int kLine2Height = 30;
constexpr int kButtonTop = 2;
constexpr int kButtonSize = 28;
constexpr kit::Argb kBackground = 0x73000000;
constexpr const char* kDefaultColour = "-16728065";

QPointer<DesktopLyricsWindow> openWindow;

// A lyric line drawn with a dark outline, so that it reads on any desktop and
// on the black a window gets where no compositor blends it.
class DesktopLyricLine : public kit::Label {
public:
    explicit DesktopLyricLine(QWidget* parent) : kit::Label(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    // Pixels at the bottom that the text leaves free (the second line's top
    // lies over the first line's bottom).
    void setFreeBottom(int px) { freeBottom_ = px; }
    int textHeight() const { return std::max(1, height() - freeBottom_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QString text = qtext();
        if (text.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = font();
        const QFontMetricsF fm(f);
        const double outline = std::max(2.0, f.pixelSize() / 12.0);
        // A line wider than the window (while the marquee moves it, or where
        // its estimate by GBK bytes falls short) ends with "…" inside it,
        // outline included, rather than at the window's edge inside a glyph.
        const double room = width() - 4 - outline;
        if (fm.horizontalAdvance(text) > room) text = fm.elidedText(text, Qt::ElideRight, std::max(0.0, room));
        const double advance = fm.horizontalAdvance(text);
        double x = 2 + outline / 2;
        if (alignment() & Qt::AlignHCenter) x = std::max(x, (width() - advance) / 2);
        const double y = (textHeight() + fm.ascent() - fm.descent()) / 2;
        QPainterPath path;
        path.addText(x, y, f, text);
        p.setPen(QPen(QColor(0, 0, 0, 190), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.fillPath(path, kit::argbColor(color()));
    }

private:
    int freeBottom_ = 0;
};

// The second line starts this far above the first one's bottom; the first
// line's text keeps a few pixels more clear.
constexpr int kLine2Overlap = 8;
constexpr int kLineGap = 3;

QFont lineFont(int pixelSize) {
    QFont f = kit::uiFont(pixelSize, QFont::Normal);
    f.setFamilies({QStringLiteral("微软雅黑"), QString::fromUtf8(kit::kUiFontFamily)});
    return f;
}

// The line's font at `pixelSize`, smaller where its lines (the interface
// font's tall ascent and descent included) would not fit `height`: a taller
// text is cut at the label's bottom and runs into the second line.
QFont fittingLineFont(int pixelSize, int height) {
    int size = std::max(pixelSize, 1);
    while (size > 8 && QFontMetrics(lineFont(size)).height() > height) --size;
    return lineFont(size);
}

kit::Button* windowButton(QWidget* parent, const char* name, int x, int width, icons::Glyph g, int iconSize) {
    auto* b = new kit::Button(parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setGeometry(x, kButtonTop, width, kButtonSize);
    kit::ButtonSkin skin;
    skin.text = 0xFFFFFFFF;
    skin.hover = 0x33FFFFFF;
    skin.pressed = 0x55FFFFFF;
    skin.radius = 6;
    b->setSkin(skin);
    b->setIcon(icons::painter(g), iconSize);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void setLineText(kit::Label* line, const std::string& text) {
    if (line->text() != text) line->setText(text);
}

// The title and artist as the main window shows them (its placeholders
// before the first song).
std::string mainTitle() { return mainWindow ? shownSongTitle() : nowPlaying().title(); }
std::string mainArtist() { return mainWindow ? shownSongArtist() : nowPlaying().artist(); }

void setLyricsButtonSelected(bool on) {
    if (mainWindow) setDesktopLyricsButtonSelected(on);
}

// Opens or closes the window; the new state.
bool flipDesktopLyrics() {
    if (desktopLyricsShown) {
        writeSetting("showDesktopLyrics", kFalseText, WriteOrigin::User);
        if (openWindow) openWindow->close();
        return false;
    }
    writeSetting("showDesktopLyrics", kTrueText, WriteOrigin::User);
    (new DesktopLyricsWindow())->load();
    return true;
}

}  // namespace

int desktopMarqueeIntervalFor(int selectedRow, int lineCount, int lineDurationMs, std::size_t gbkBytes) {
    if (selectedRow == -1 || selectedRow + 1 > lineCount) return 200;
    // An empty line or a line out of time order gives no pace: dividing by
    // zero or going negative would stop the marquee for the rest of the line.
    if (gbkBytes == 0 || lineDurationMs <= 0) return 200;
    const double v = static_cast<double>(lineDurationMs) / static_cast<double>(gbkBytes) + 50.0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

bool desktopLyricOverflows(int lineHeight, int lineWidth, std::size_t gbkBytes) {
    const double size = lineHeight - 4;
    const double estimated = size * static_cast<double>(gbkBytes) * 0.55;
    return estimated - lineWidth > 1e-7;
}

DesktopLyricsWindow::DesktopLyricsWindow()
    : kit::Form(dlw::DesktopLyricsWindow, dlw::窗口EX1, kDefaultWidth, kDefaultHeight) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Kelvo音乐 桌面歌词"));
    setMinimumSize(240, 80);
    kit::FrameSkin skin;
    skin.background = 0;
    skin.border = 0;
    skin.cornerRadius = 0;
    frame()->setSkin(skin);
    setResizable(true);
    // Its own place until one is saved: centred low on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - kDefaultWidth) / 2, area.y() + area.height() - kDefaultHeight - 80);
    }

    auto* mask = new kit::Panel(frame());
    mask->setObjectName(dlw::遮罩);
    mask->setFillColor(kBackground);
    mask->setCornerRadius(10);
    mask->setGeometry(0, 0, kDefaultWidth, kDefaultHeight);

    auto* line1 = new DesktopLyricLine(frame());
    line1->setObjectName(dlw::歌词显示器1);
    line1->setGeometry(0, kLine1Top, kDefaultWidth, kDefaultHeight - 62);
    line1->setFreeBottom(kLine2Overlap + kLineGap);
    auto* line2 = new DesktopLyricLine(frame());
    line2->setObjectName(dlw::歌词显示器2);
    line2->setGeometry(4, kLine1Top + line1->height() - 8, kDefaultWidth - 8, kLine2Height);
    line2->setFont(lineFont(20));
    for (kit::Label* line : {static_cast<kit::Label*>(line1), static_cast<kit::Label*>(line2)}) {
        line->setColor(argbOfText(kDefaultColour));
        line->setAlignmentCode(4);
    }

    windowButton(frame(), dlw::歌词_上一首, 0, 30, icons::Glyph::Previous, 16)->onClick = playPrevious;
    windowButton(frame(), dlw::歌词_暂停, 0, 30, icons::Glyph::Play, 16)->onClick = [this] { onDesktopLyricsPauseClicked(); };
    windowButton(frame(), dlw::歌词_下一首, 0, 30, icons::Glyph::Next, 16)->onClick = playNext;
    windowButton(frame(), dlw::退出程序按钮, 0, 26, icons::Glyph::Close, 12)->onClick = [this] {
        onDesktopLyricsCloseClicked();
    };
    setControlsShown(false);

    auto* sync = new kit::Timer(this);
    sync->setObjectName(dlw::时钟1);
    sync->onTick = [this] { onDesktopLyricsSyncTimer(); };
    auto* marquee = new kit::Timer(this);
    marquee->setObjectName(dlw::时钟2);
    marquee->onTick = [this] { onDesktopLyricsMarqueeTimer(); };
    flashTimer_ = new QTimer(this);
    flashTimer_->setSingleShot(true);
    flashTimer_->setInterval(kDesktopLyricsFlashMs);
    connect(flashTimer_, &QTimer::timeout, this, [this] {
        // A pointer that rests on the window gets no moves: the buttons under
        // it stay until it leaves, or they could never be clicked.
        if (desktopLyricsShown && !passThrough_ && frameGeometry().contains(QCursor::pos())) {
            flashTimer_->start();
            return;
        }
        if (desktopLyricsShown && !isTrueText(readSetting("Lyrics\\stillBackground", kFalseText))) setControlsShown(false);
    });

    onCreated = [this] { onDesktopLyricsWindowCreated(); };
    onResized = [this] { onDesktopLyricsWindowResized(); };
    onDestroyed = [this] { onDesktopLyricsWindowDestroyed(); };
    onMouseMove = [this](QPoint) { onDesktopLyricsMouseMove(); };
    nowPlaying().addListener(this);
    openWindow = this;
    sync->setInterval(100);
    marquee->setInterval(200);
}

DesktopLyricsWindow::~DesktopLyricsWindow() { nowPlaying().removeListener(this); }

DesktopLyricsWindow* desktopLyricsWindow() { return openWindow.data(); }

bool DesktopLyricsWindow::controlsShown() const { return !control<kit::Panel>(dlw::遮罩)->isHidden(); }

void DesktopLyricsWindow::setControlsShown(bool on) {
    for (const char* name : {dlw::歌词_暂停, dlw::歌词_上一首, dlw::歌词_下一首, dlw::退出程序按钮, dlw::遮罩}) {
        QWidget* c = control<QWidget>(name);
        if (c->isHidden() == on) c->setVisible(on);
    }
}

// On X11 an empty input shape: clicks reach the window beneath.
void DesktopLyricsWindow::setPassesMouseThrough(bool on) {
    if (passThrough_ == on) return;
    passThrough_ = on;
    lastPointer_ = QCursor::pos();
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, on);
}

void DesktopLyricsWindow::nowPlayingChanged(const NowPlaying& model, NowPlayingChanges changes) {
    if (!desktopLyricsShown) return;
    if (changes & SongStarted) showSongOnLines(model);
    if (changes & LyricLineMatched) showMatchedLine(model);
    if ((changes & PlayerStateChanged) && shownPlaying_ != static_cast<int>(model.playing())) {
        shownPlaying_ = model.playing();
        control<kit::Button>(dlw::歌词_暂停)
            ->setIcon(icons::painter(model.playing() ? icons::Glyph::Pause : icons::Glyph::Play), 16);
    }
}

void DesktopLyricsWindow::showSongOnLines(const NowPlaying& model) {
    setLineText(control<kit::Label>(dlw::歌词显示器1), model.title());
    setLineText(control<kit::Label>(dlw::歌词显示器2), model.artist());
}

void DesktopLyricsWindow::showMatchedLine(const NowPlaying& model) {
    const LyricLineShown& shown = model.shownLyricLine();
    if (shown.showSongInstead) {
        setLineText(control<kit::Label>(dlw::歌词显示器1), mainTitle());
        setLineText(control<kit::Label>(dlw::歌词显示器2), mainArtist());
        return;
    }
    setLineText(control<kit::Label>(dlw::歌词显示器1), shown.line);
    setLineText(control<kit::Label>(dlw::歌词显示器2), shown.translation.empty() ? shown.next : shown.translation);
}

void DesktopLyricsWindow::onDesktopLyricsWindowCreated() {
    // All four first, then one move: a resize between two of them would save
    // the window's own width over the stored one before it is read.
    const QRect own = geometry();
    auto value = [](const char* name, int current) {
        return std::atoi(readSetting(name, std::to_string(current)).c_str());
    };
    const int top = value("Window_Lyrics_top", own.y());
    const int left = value("Window_Lyrics_left", own.x());
    const int height = value("Window_Lyrics_height", own.height());
    const int width = value("Window_Lyrics_width", own.width());
    setGeometry(left, top, width, height);
    writeSetting("showDesktopLyrics", kTrueText);
    control<kit::Label>(dlw::歌词显示器1)->setText(mainTitle());
    control<kit::Label>(dlw::歌词显示器2)->setText(mainArtist());
    shownPlaying_ = nowPlaying().playing();
    control<kit::Button>(dlw::歌词_暂停)
        ->setIcon(icons::painter(shownPlaying_ ? icons::Glyph::Pause : icons::Glyph::Play), 16);
    desktopLyricsShown = 1;
    onDesktopLyricsSyncTimer();
}

void DesktopLyricsWindow::onDesktopLyricsWindowResized() {
    const double W = width();
    const double H = height();
    auto* pause = control<QWidget>(dlw::歌词_暂停);
    auto* previous = control<QWidget>(dlw::歌词_上一首);
    auto* next = control<QWidget>(dlw::歌词_下一首);
    kit::setLeft(pause, kit::truncToInt(W / 2 - pause->width() / 2.0));
    kit::setLeft(previous, pause->x() - previous->width() - 15);
    kit::setLeft(next, pause->x() + pause->width() + 15);
    kit::setLeft(control<QWidget>(dlw::退出程序按钮), kit::truncToInt(W - 30));
    auto* line1 = static_cast<DesktopLyricLine*>(control<kit::Label>(dlw::歌词显示器1));
    kit::setWidth(line1, kit::truncToInt(W));
    kit::setHeight(line1, kit::truncToInt(H - 62));
    line1->setFont(fittingLineFont(line1->height() - 4, line1->textHeight()));
    auto* line2 = control<kit::Label>(dlw::歌词显示器2);
    kit::setTop(line2, line1->y() + line1->height() - kLine2Overlap);
    kit::setWidth(line2, kit::truncToInt(W - 8));
    control<QWidget>(dlw::遮罩)->setGeometry(0, 0, kit::truncToInt(W), kit::truncToInt(H));
    saveRectangle();
}

void DesktopLyricsWindow::saveRectangle() {
    writeSetting("Window_Lyrics_top", std::to_string(y()));
    writeSetting("Window_Lyrics_left", std::to_string(x()));
    writeSetting("Window_Lyrics_height", std::to_string(height()));
    writeSetting("Window_Lyrics_width", std::to_string(width()));
}

void DesktopLyricsWindow::onDesktopLyricsWindowDestroyed() {
    saveRectangle();
    flashTimer_->stop();
    nowPlaying().removeListener(this);
    desktopLyricsShown = 0;
}

void DesktopLyricsWindow::onDesktopLyricsMouseMove() {
    if (!desktopLyricsShown) return;
    if (isTrueText(readSetting("Lyrics\\lockLyrics", kFalseText))) {
        flashTimer_->stop();
        setControlsShown(false);
        setInteractionFlags(0);
        setPassesMouseThrough(true);
        return;
    }
    setInteractionFlags(7);
    setPassesMouseThrough(false);
    flashDesktopLyricsBackground();
}

void DesktopLyricsWindow::flashDesktopLyricsBackground() {
    setControlsShown(true);
    flashTimer_->start();
}

const DesktopLyricsWindow::LookedSettings& DesktopLyricsWindow::lookedSettings() {
    const std::uint64_t writes = settingsWriteCount();
    if (looked_.writeCount == writes) return looked_;
    looked_.writeCount = writes;
    looked_.colour = argbOfText(readSetting("Lyrics\\fontColor", kDefaultColour));
    looked_.doubleLine = isTrueText(readSetting("Lyrics\\doubleLineLyrics", kTrueText));
    looked_.leftAlign = isTrueText(readSetting("Lyrics\\leftAlign", kFalseText));
    looked_.stillBackground = isTrueText(readSetting("Lyrics\\stillBackground", kFalseText));
    looked_.overflow = readSetting("desktopLyricsOverflow", kTrueText) == kTrueText;
    return looked_;
}

void DesktopLyricsWindow::onDesktopLyricsSyncTimer() {
    if (!desktopLyricsShown) return;
    auto* line1 = control<kit::Label>(dlw::歌词显示器1);
    auto* line2 = control<kit::Label>(dlw::歌词显示器2);
    const LookedSettings& settings = lookedSettings();
    const kit::Argb colour = settings.colour;
    const bool doubleLine = settings.doubleLine;
    const int alignCode = settings.leftAlign ? 1 : 4;
    for (kit::Label* line : {line1, line2}) {
        if (line->color() != colour) line->setColor(colour);
        const bool left = line->alignment() & Qt::AlignLeft;
        if (left != (alignCode == 1)) line->setAlignmentCode(alignCode);
    }
    if (line2->isHidden() == doubleLine) line2->setVisible(doubleLine);

    const NowPlaying& model = nowPlaying();
    const int row = model.lyricSelection();
    const int n = static_cast<int>(model.lyricLines().size());
    const std::size_t bytes = row >= 0 && row < n ? gbkByteLength(model.lyricRowText(row)) : 0;
    desktopMarqueeInterval = desktopMarqueeIntervalFor(row, n, model.lyricLineDuration(), bytes);
    // With nothing to scroll the marquee rests until a tick here finds a line
    // that overflows.
    control<kit::Timer>(dlw::时钟2)->setInterval(marqueeHasWork() ? desktopMarqueeInterval : 0);

    // A locked window shows nothing to click: the pointer passes through it.
    if (!passThrough_ && settings.stillBackground) setControlsShown(true);
    watchPointer();
}

// While the window lets the mouse through it gets no moves: the pointer is
// looked at on each tick instead, so that an unlock takes effect on the next
// move over the window as it does when the window sees the move.
void DesktopLyricsWindow::watchPointer() {
    if (!passThrough_) return;
    const QPoint at = QCursor::pos();
    if (at == lastPointer_) return;
    lastPointer_ = at;
    if (frameGeometry().contains(at)) onDesktopLyricsMouseMove();
}

bool DesktopLyricsWindow::marqueeHasWork() {
    if (!lookedSettings().overflow || !desktopLyricsShown) return false;
    auto* line1 = control<kit::Label>(dlw::歌词显示器1);
    const std::string text = line1->text();
    if (text != measuredText_) {
        measuredText_ = text;
        measuredBytes_ = gbkByteLength(text);
    }
    return desktopLyricOverflows(line1->height(), line1->width(), measuredBytes_);
}

void DesktopLyricsWindow::onDesktopLyricsMarqueeTimer() {
    // marqueeHasWork has just measured line 1's text.
    if (!marqueeHasWork()) return;
    control<kit::Label>(dlw::歌词显示器1)->setText(wideTextToUtf8(dropLeadingWideChars(wideText(measuredText_), 1)));
}

void DesktopLyricsWindow::onDesktopLyricsPauseClicked() {
    togglePlayPause();
    // Title and artist until the lyric clock writes the next line.
    control<kit::Label>(dlw::歌词显示器1)->setText(mainTitle());
    control<kit::Label>(dlw::歌词显示器2)->setText(mainArtist());
}

// The lyrics button and the settings box keep their state: their next click
// opens the window again.
void DesktopLyricsWindow::onDesktopLyricsCloseClicked() {
    writeSetting("showDesktopLyrics", kFalseText, WriteOrigin::User);
    close();
}

void toggleDesktopLyrics() { setLyricsButtonSelected(flipDesktopLyrics()); }

bool onDesktopLyricsCheckbox() {
    const bool open = flipDesktopLyrics();
    setLyricsButtonSelected(open);
    return open;
}

void onDoubleLineToggled(bool checked) {
    writeSetting("Lyrics\\doubleLineLyrics", checked ? kTrueText : kFalseText, WriteOrigin::User);
}
void onLockLyricsToggled(bool checked) {
    writeSetting("Lyrics\\lockLyrics", checked ? kTrueText : kFalseText, WriteOrigin::User);
}
void onStillBackgroundToggled(bool checked) {
    writeSetting("Lyrics\\stillBackground", checked ? kTrueText : kFalseText, WriteOrigin::User);
}
void onLeftAlignToggled(bool checked) {
    writeSetting("Lyrics\\leftAlign", checked ? kTrueText : kFalseText, WriteOrigin::User);
}

void showDesktopLyricsAtStartup() {
    const bool open = isTrueText(readSetting("showDesktopLyrics", kFalseText));
    setLyricsButtonSelected(open);
    if (open && !desktopLyricsShown) (new DesktopLyricsWindow())->load();
}

void closeDesktopLyricsAtEnd() {
    if (openWindow) openWindow->close();
}
