/*
 * Builds the process's one window and places its parts for a screen size. The constructor makes an
 * input-transparent layer that stays at the bottom. It adds a brand group with a painted logo, the
 * title, artist and lyric labels and the spectrum panel at fixed design positions, and creates the
 * two timers. layoutWidgetWindow then stretches the window to a screen and pins those parts to its
 * right and bottom edges.
 */
#include "widget/widget_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "kit/font.h"
#include "kit/geometry.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/timer.h"
#include "widget/lyric_label.h"

WidgetWindow* widgetWindow = nullptr;

namespace {

constexpr kit::Argb kTextColour = 0xFFFFFFFF;

// The side-bar logo: a green disc with a white note.
QImage logoImage(int size) {
    // The transparent fill keeps the pixels outside the disc clear, so only the disc shows over
    // the desktop.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3C, 0xB3, 0x71));
    // The half-pixel inset keeps the antialiased rim of the disc inside the image.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    p.setBrush(Qt::white);
    // The note is drawn on a 30-unit grid: at size 30, u is 1, giving a 7x6 head at (8,17), a stem
    // from y 7 to 20 and an 8-wide flag.
    const double u = size / 30.0;
    p.drawEllipse(QRectF(8 * u, 17 * u, 7 * u, 6 * u));
    p.drawRect(QRectF(13 * u, 7 * u, 2 * u, 13 * u));
    p.drawRect(QRectF(13 * u, 7 * u, 8 * u, 2.5 * u));
    return img;
}

// Every text gets bold weight and white. The type parameter lets the lyric line be a LyricLabel
// while it is still stored as a kit::Label pointer.
template <typename LabelType = kit::Label>
LabelType* makeLabel(QWidget* parent, const char* name, QRect r, int pixelSize) {
    auto* label = new LabelType(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(r);
    label->setFont(kit::uiFont(pixelSize, QFont::Bold));
    label->setColor(kTextColour);
    return label;
}

}  // namespace

WidgetWindow::WidgetWindow() : kit::Form(wn::WidgetWindow, wn::窗口EX1, 1049, 673) {
    // A layer of the desktop: never in the way of the pointer or the focus.
    setWindowFlags(windowFlags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                   Qt::WindowStaysOnBottomHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setDragMoves(false);
    kit::FrameSkin skin;
    skin.border = 0x00000000;
    skin.background = 0x00000000;
    frame()->setSkin(skin);
    move(50, 50);

    auto* group = new QWidget(frame());
    group->setObjectName(QString::fromUtf8(wn::控制钮组));
    group->setGeometry(767, 16, 264, 40);
    auto* brand = makeLabel(group, wn::标签EX3, QRect(88, 3, 168, 32), 20);
    brand->setText("Kelvo音乐");
    brand->setAlignmentCode(7);
    auto* logo = new kit::PictureBox(group);
    logo->setObjectName(QString::fromUtf8(wn::图片_侧栏LOGO));
    logo->setGeometry(118, 4, 30, 31);
    logo->setImage(logoImage(30));

    title_ = makeLabel(frame(), wn::标签EX1, QRect(40, 43, 736, 59), 40);
    title_->setText("音乐标题");
    title_->setElide(true);
    artist_ = makeLabel(frame(), wn::标签EX2, QRect(46, 110, 666, 32), 22);
    artist_->setText("音乐标题");
    artist_->setElide(true);
    lyric_ = makeLabel<LyricLabel>(frame(), wn::标签EX4, QRect(16, 232, 1000, 184), 44);
    lyric_->setAlignmentCode(7);
    lyric_->setWordWrap(true);
    lyric_->setOpacity(180);

    // The spectrum panel.
    spectrum_ = new SpectrumPanel(frame());
    spectrum_->setObjectName(QString::fromUtf8(wn::频谱));
    spectrum_->setGeometry(2, 416, 1048, 250);

    hostCheck_ = new kit::Timer(this);
    pipePoll_ = new kit::Timer(this);
}

void layoutWidgetWindow(WidgetWindow* w, QSize screen) {
    using kit::truncToInt;
    // The size is read back after resizing, so the later steps use the window's real size and not
    // the requested one.
    w->resize(screen);
    const double width = w->width();
    const double height = w->height();
    w->frame()->setGeometry(0, 0, w->width(), w->height());
    QWidget* group = w->control<QWidget>(wn::控制钮组);
    // Only x changes. On a 1920-wide screen the group goes to 1920 - 264 - 15 = 1641.
    group->move(truncToInt(width - group->width() - 15.0), group->y());
    QWidget* lyric = w->lyric();
    // Vertical centring comes first, then the right-edge placement. On 1920x1080 the 184-high
    // lyric goes to y 540 - 92 = 448 and x 1920 - 1000 - 20 = 900.
    lyric->move(lyric->x(), truncToInt(height / 2.0 - lyric->height() / 2.0));
    lyric->move(truncToInt(width - lyric->width() - 20.0), lyric->y());
    QWidget* spectrum = w->spectrum();
    spectrum->resize(truncToInt(width), spectrum->height());
    // This keeps the spectrum's height and sets its bottom on the window's bottom, for example y
    // 1080 - 250 = 830.
    spectrum->move(spectrum->x(), truncToInt(height - spectrum->height()));
}

void onWidgetWindowResized() {
    if (!widgetWindow) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The primary screen's size is used, not the window's own size, so any resize snaps the window
    // back to cover that screen.
    layoutWidgetWindow(widgetWindow, screen->geometry().size());
}
