/*
 * Builds every control of the main window's own frame and wires them to free handler functions.
 * The constructor sets the title, palette and rounded frame skin, then runs the build steps; each
 * step creates named children through make, and the stacking follows creation order. The window
 * buttons and the device panel come last, so they lie above everything else. Handlers find
 * controls by name through control<T>(name), so connectHandlers, reached from
 * addPlaybackAndConnect, must run after all building. Local helpers give the song lists one shared
 * skin and paint the gradient banners.
 */
#include "app/main_window/main_window.h"

#include <QLinearGradient>
#include <QPainter>

#include "app/common/control_factory.h"
#include "app/common/icons.h"
#include "app/common/theme.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "app/main_window/window_links.h"
#include "kit/button.h"
#include "kit/check_box.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/icon_list.h"
#include "kit/label.h"
#include "kit/lyric_list.h"
#include "kit/panel.h"
#include "kit/picture_box.h"
#include "kit/slider.h"
#include "kit/spinner.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "kit/tray_icon.h"

namespace {

using icons::Glyph;


// Creates a SuperList at r with the shared theme skin and the given columns, and returns it so a
// caller can chain more settings, as the local page does. An empty column list is allowed; the
// play list and the comment list are made that way.
kit::SuperList* songList(QWidget* parent, const char* name, QRect r, std::vector<kit::ListElement> columns) {
    auto* l = make<kit::SuperList>(parent, name, r.x(), r.y(), r.width(), r.height());
    kit::SuperListSkin s;
    s.text = theme::kText;
    s.headerText = theme::kTextFaint;
    s.stripe = 0x06FFFFFF;
    s.hover = theme::kHover;
    s.selected = theme::kAccentSoft;
    s.headerBackground = theme::kWindow;
    l->setSkin(s);
    l->setColumns(std::move(columns));
    l->setFont(kit::uiFont(13));
    return l;
}

// Decorative pictures of the window, drawn once at start.
// The banners of the home and playlist pages, drawn at their current size.
void paintBanner(QPainter& p, const QRect& r) {
    // The circle centres use only r's width and height, not r.x or r.y, so they are placed from
    // the painter's origin. With a 150 px tall banner the six diameters run from 90 (i = 0) to
    // 352.5 (i = 5), and their alpha runs from 14 to 34.
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x2F, 0x6B, 0xFF));
    g.setColorAt(0.55, QColor(0x6A, 0x4C, 0xFF));
    g.setColorAt(1, QColor(0xB0, 0x4C, 0xE6));
    p.fillRect(r, g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(255, 255, 255, 14 + i * 4));
        double d = r.height() * (0.6 + i * 0.35);
        p.drawEllipse(QPointF(r.width() * 0.82, r.height() * 0.5), d / 2, d / 2);
    }
}

}  // namespace

QImage playPageArt() {
    // A new QImage's pixels are undefined, so the fillRect over img.rect() must come before the
    // ellipses. The picture is always 320×200, whatever the window size, and buildPlayPage shows
    // it through a panel with a blur radius of 60.
    QImage img(320, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(img.rect(), QColor(0x14, 0x18, 0x24));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3D, 0x8B, 0xFF, 150));
    p.drawEllipse(QPointF(70, 60), 90, 80);
    p.setBrush(QColor(0x8E, 0x4C, 0xFF, 130));
    p.drawEllipse(QPointF(250, 150), 110, 90);
    p.setBrush(QColor(0x22, 0xB5, 0x9A, 90));
    p.drawEllipse(QPointF(200, 40), 60, 50);
    return img;
}

// Starts at 972×580 with a minimum of 972×555. layoutMainWindow resizes the window back up if it
// is ever made smaller than that.
MainWindow::MainWindow() : kit::Form("MainWindow", mw::EX_窗口, 972, 580) {
    setWindowTitle(QStringLiteral("Kelvo音乐"));
    setWindowIcon(icons::programIcon());
    setMinimumSize(972, 555);
    setResizable(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kit::argbColor(theme::kWindow));
    setPalette(pal);
    // The 15 px radius and the border are the unmaximised look; onMainWindowMoved sets both to 0
    // while maximised and puts them back afterwards.
    kit::FrameSkin skin;
    skin.cornerRadius = 15;
    skin.border = 0x33F8F9FA;
    skin.background = theme::kWindow;
    frame()->setSkin(skin);

    // Later siblings paint over earlier ones. Pages come before the spinner overlay, the play page
    // comes after both, and the bottom bar comes after the play page, so the bar covers the play
    // page's lower edge.
    QWidget* f = frame();
    buildSideBar(f);
    buildPages(f);
    buildTopBar(f);
    buildOverlays(f);
    buildPlayPage(f);
    buildBottomBar(f);

    // Window buttons and the device panel stay above the play page.
    auto* group = make<kit::ButtonGroup>(f, mw::控制钮组, 972 - 282, 12, 270, 36);
    iconButton(group, mw::控制钮_设置, QRect(90, 0, 36, 36), Glyph::Settings);
    iconButton(group, mw::控制钮_小窗, QRect(126, 0, 36, 36), Glyph::MiniWindow);
    iconButton(group, mw::控制钮_最小化, QRect(162, 0, 36, 36), Glyph::Minimize);
    iconButton(group, mw::控制钮_最大化, QRect(198, 0, 36, 36), Glyph::Maximize);
    auto* exit = iconButton(group, mw::控制钮_退出, QRect(234, 0, 36, 36), Glyph::Close);
    // Copies the shared icon skin and changes only the hover colour, so the close button differs
    // from the others only under the mouse.
    kit::ButtonSkin exitSkin = iconSkin();
    exitSkin.hover = 0xFFE5484D;
    exit->setSkin(exitSkin);

    // Placed 15 px above the 72 px bottom bar: y = 580 − 72 − 130 − 15 = 363, x = 972 − 260 − 10 =
    // 702. layoutMainWindow recomputes both values from the current size.
    auto* device = make<kit::Panel>(f, mw::遮罩_播放设备, 972 - 260 - 10, 580 - 72 - 130 - 15, 260, 130);
    device->setFillColor(theme::kSurfaceRaised);
    device->setBorderColor(theme::kBorder);
    device->setCornerRadius(12);
    label(device, mw::标题2, QRect(18, 14, 224, 22), "默认输出设备", 13, theme::kText, QFont::Medium);
    label(device, mw::标签_音量, QRect(18, 44, 224, 18), "音量", 12, theme::kTextDim);
    auto* volume = make<kit::Slider>(device, mw::滑块条EX2, 14, 72, 232, 24);
    // The volume slider runs from 0 to 100 and starts at its maximum.
    volume->setMaximum(100);
    volume->setValue(100);
    kit::SliderSkin vs;
    vs.fill = theme::kAccent;
    volume->setSkin(vs);
    device->hide();
}

// Second construction step, run after other folders have built their pages into the frame. The
// tray icon is parented to the window, so Qt deletes it with the window. It gets an mw name like
// the other controls.
void MainWindow::addPlaybackAndConnect() {
    tray_ = new kit::TrayIcon(this);
    tray_->setObjectName(mw::托盘图标);
    connectHandlers();
}

void MainWindow::buildSideBar(QWidget* f) {
    // Inset 1 px from the frame's top and left, with a height of 580 − 2. layoutMainWindow keeps
    // it at H − 2.
    auto* side = make<kit::Panel>(f, mw::遮罩_侧栏, 1, 1, 200, 578);
    side->setFillColor(theme::kSideBar);
    side->setCornerRadius(14);
    auto* logo = make<kit::PictureBox>(side, mw::图片_侧栏LOGO, 22, 22, 34, 34);
    logo->setImage(icons::logo(68));
    label(side, mw::标签_产品名, QRect(66, 22, 130, 34), "Kelvo音乐", 18, theme::kText, QFont::Bold);
    label(side, mw::标签_侧栏_在线, QRect(24, 72, 150, 20), "音乐", 12, theme::kTextFaint);
    // Item 0 (home) and item 1 (local songs) match main tab pages 0 and 1. onMainTabIconClick
    // switches pages only for these two indices.
    auto* pages = make<kit::IconList>(side, mw::图列_主切换, 10, 94, 180, 80);
    pages->setFont(kit::uiFont(14));
    kit::IconListSkin skin;
    skin.text = theme::kTextDim;
    skin.selectedText = 0xFFFFFFFF;
    skin.hover = theme::kHover;
    skin.selected = theme::kAccent;
    pages->setSkin(skin);
    pages->addItem({"发现音乐", icons::painter(Glyph::Home)});
    pages->addItem({"本地音乐", icons::painter(Glyph::LocalMusic)});
    // Selected directly here because onMainTabPageShown is connected only later, in
    // connectHandlers.
    pages->setSelection(0);
    label(side, mw::标签_侧栏_歌单, QRect(24, 186, 150, 20), "我的歌单", 12, theme::kTextFaint);
    // The height is 580 − 266 = 314; layoutMainWindow keeps it at H − 266. The skin is copied from
    // the page list and then changed in selection colours and item height.
    auto* lists = make<kit::IconList>(side, mw::图列_我的歌单, 10, 208, 180, 580 - 266);
    lists->setFont(kit::uiFont(13));
    kit::IconListSkin ls = skin;
    ls.selected = theme::kAccentSoft;
    ls.selectedText = theme::kAccent;
    ls.itemHeight = 36;
    lists->setSkin(ls);
}

void MainWindow::buildTopBar(QWidget* f) {
    auto* search = make<kit::EditBox>(f, mw::编辑框_云搜索, 222, 14, 260, 34);
    kit::EditSkin es;
    es.background = theme::kSurface;
    es.text = theme::kTextDim;
    es.border = theme::kBorder;
    es.focusBorder = theme::kAccent;
    es.radius = 17;
    es.padding = 16;
    search->setSkin(es);
    search->setEditFont(kit::uiFont(13));
    // The placeholder is real text in the box. onSearchBoxFocus clears it on focus and puts it
    // back when focus leaves an empty box.
    search->setText(kSearchPlaceholder);
    // x 450–478 lies inside the edit box's span of 222–482, so the search icon sits at the box's
    // right end.
    iconButton(f, mw::按钮_云搜索, QRect(450, 17, 28, 28), Glyph::Search, 16);
    auto* type = textButton(f, mw::按钮_云搜索切换内容, QRect(492, 14, 60, 34), "音乐", false);
    type->setFont(kit::uiFont(13));
}

void MainWindow::buildPages(QWidget* f) {
    // Covers 751×448 at (212, 60). The height is 580 minus the 72 px bar minus 60.
    // layoutMainWindow uses W − 221 and H − bar height − top.
    auto* tab = make<kit::Tab>(f, mw::选择夹_主切换, 212, 60, 972 - 221, 580 - 72 - 60);
    const int tw = tab->width();
    const int th = tab->height();

    // 0 home.
    QWidget* home = tab->addPage();
    // Width 972 − 221 − 16 = 735 at start; layoutMainWindow keeps it at TW − 16. paintBanner
    // redraws the banner at the picture's current size.
    auto* banner = make<kit::PictureBox>(home, mw::图片框EX1, 8, 8, tw - 16, 150);
    banner->setPlaceholder(paintBanner);
    banner->setCornerRadius(16);
    label(home, mw::标签_主页1, QRect(36, 40, 400, 40), "听见好音乐", 28, 0xFFFFFFFF, QFont::Bold);
    label(home, mw::标签_主页2, QRect(36, 86, 420, 24), "本地与在线歌曲、逐行歌词与翻译，都在这里", 14, 0xDDFFFFFF);
    label(home, mw::标签_主页3, QRect(16, 178, 300, 26), "快速开始", 16, theme::kText, QFont::DemiBold);
    auto* local = textButton(home, mw::按钮_主页_本地, QRect(16, 214, 150, 44), "本地音乐", true);
    local->setIcon(icons::painter(Glyph::LocalMusic), 18);
    auto* open = textButton(home, mw::按钮_主页_打开, QRect(180, 214, 150, 44), "打开文件", false);
    open->setIcon(icons::painter(Glyph::Folder), 18);
    label(home, mw::标签_主页5, QRect(16, 276, 400, 20), "", 12, theme::kTextFaint);

    // 1 local songs.
    QWidget* localPage = tab->addPage();
    label(localPage, mw::标签_主页6, QRect(14, 8, 200, 32), "本地音乐", 20, theme::kText, QFont::Bold);
    label(localPage, mw::标签_主页7, QRect(120, 14, 120, 24), "共0首", 13, theme::kTextDim);
    textButton(localPage, mw::按钮_本地_刷新, QRect(tw - 100, 10, 84, 30), "刷新", false);
    // The list is 725 px wide at start, and its columns sum to 550. layoutLocalPage sets column 1
    // to width − 405, which at 725 gives back the same 320.
    songList(localPage, mw::超级列表框EX1, QRect(13, 50, tw - 26, th - 50),
             {{"#", 50, 0}, {"标题", 320, 0}, {"时长", 90, 0}, {"大小", 90, 0}})
        ->setRowsFollowColumns(true);

    // 2 search results and the user's playlists.
    QWidget* results = tab->addPage();
    label(results, mw::标签_主页9, QRect(14, 8, 500, 32), "搜索结果", 20, theme::kText, QFont::Bold);
    songList(results, mw::搜索结果, QRect(13, 50, tw - 26, th - 50),
             {{"#", 50, 0}, {"标题", 260, 0}, {"歌手", 160, 0}, {"专辑", 160, 0}});

    // 3 playlist contents.
    QWidget* playlist = tab->addPage();
    // The 120 px header carries the cover (92 px at y 22) and the two labels. The song list starts
    // below it at y 140.
    auto* head = make<kit::PictureBox>(playlist, mw::图片框EX2, 8, 8, tw - 16, 120);
    head->setPlaceholder(paintBanner);
    head->setCornerRadius(16);
    auto* cover = make<kit::PictureBox>(playlist, mw::图片_歌单图标, 28, 22, 92, 92);
    cover->setImage(icons::placeholderCover(184));
    cover->setCornerRadius(12);
    label(playlist, mw::标签_歌单名称, QRect(138, 18, 420, 32), "歌单", 22, 0xFFFFFFFF, QFont::Bold);
    // Two lines: the creator and the time, then the description.
    label(playlist, mw::标签_歌单描述, QRect(138, 52, 560, 42), "", 13, 0xCCFFFFFF);
    songList(playlist, mw::歌单列表, QRect(13, 140, tw - 26, th - 140),
             {{"#", 50, 0}, {"标题", 260, 0}, {"歌手", 160, 0}, {"专辑", 160, 0}});

    // 4 settings.
    QWidget* settings = tab->addPage();
    label(settings, mw::标签_设置_标题, QRect(14, 8, 200, 32), "设置", 20, theme::kText, QFont::Bold);
    // Four settings pages. Page 3 holds a nested tab that is 19 px narrower and 56 px shorter than
    // this one; layoutMainWindow keeps those margins.
    auto* settingsTab = make<kit::Tab>(settings, mw::选择夹_设置, 13, 50, tw - 26, th - 50);
    for (int i = 0; i < 4; ++i) settingsTab->addPage();
    make<kit::Tab>(settingsTab->pageWidget(3), mw::选择夹_扩展功能, 10, 46, settingsTab->width() - 19,
                   settingsTab->height() - 56)
        ->addPage();

    // 5 hot comments.
    QWidget* comments = tab->addPage();
    label(comments, mw::标签_主页12, QRect(14, 8, 500, 32), "热门评论", 20, theme::kText, QFont::Bold);
    // Built with no columns. layoutMainWindow rewraps element 3 of every row that has more than
    // three elements to the list width less 42.
    songList(comments, mw::评论显示, QRect(13, 50, tw - 26, th - 50), {});
    // Set after all six pages exist; the indices used elsewhere are 1 for local songs, 4 for
    // settings, and 2 and 3 for results and playlists.
    tab->setPage(0);
}

void MainWindow::buildOverlays(QWidget* f) {
    // Same rectangle as the main tab, so it dims only the page area. The spinner starts at (0, 0),
    // and layoutMainWindow centres it only while the panel is visible.
    auto* spinnerBack = make<kit::Panel>(f, mw::加载圈背景, 212, 60, 972 - 221, 580 - 72 - 60);
    spinnerBack->setFillColor(0xCC15171C);
    auto* spinner = make<kit::Spinner>(spinnerBack, mw::加载圈, 0, 0, 44, 44);
    spinner->setColor(theme::kAccent);
    spinnerBack->hide();
}

void MainWindow::buildPlayPage(QWidget* f) {
    // Three stacked layers fill the frame less 1 px: the page fill, the blurred artwork, then the
    // translucent tint. The cover and lyrics are drawn over them.
    auto* page = make<kit::Panel>(f, mw::遮罩_播放页面, 1, 1, 970, 578);
    page->setFillColor(0xFF101218);
    page->setCornerRadius(14);
    auto* blur = make<kit::Panel>(page, mw::播放页面_模糊遮罩, 0, 0, 970, 578);
    blur->setBlurRadius(60);
    blur->setBackgroundImage(playPageArt());
    blur->setCornerRadius(14);
    auto* tint = make<kit::Panel>(page, mw::播放页面_模糊遮罩_颜色层, 0, 0, 970, 578);
    tint->setFillColor(0x8C0E1016);
    tint->setCornerRadius(14);

    // These numbers match the windowed branch of layoutPlayPage at width 972: the cover is 972 /
    // 3.5 ≈ 277, the title sits at 100 + 277 + 10 = 387, and the title width is 277 + 64 = 341.
    auto* cover = make<kit::PictureBox>(page, mw::图片_歌曲封面, 80, 100, 277, 277);
    cover->setImage(icons::placeholderCover(400));
    cover->setCornerRadius(18);
    auto* title = label(page, mw::标签_音乐名称1, QRect(48, 387, 341, 30), "未在播放", 20, 0xFFFFFFFF, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    auto* artist = label(page, mw::标签_音乐作者1, QRect(48, 419, 341, 22), "Kelvo音乐", 14, 0xB3FFFFFF);
    artist->setAlignment(Qt::AlignCenter);

    auto* viewport = make<kit::Panel>(page, mw::遮罩_歌词, 417, 60, 543, 408);
    // The list is a child of the viewport panel, so Qt clips it to the viewport. Scrolling is done
    // by moving the list's top, the TweenLyricListTop tween.
    auto* lyrics = make<kit::LyricList>(viewport, mw::列表_歌词, 0, 0, 538, 1);
    kit::LyricListSkin ls;
    ls.current = 0xFFFFFFFF;
    ls.text = 0x80FFFFFF;
    lyrics->setSkin(ls);
    auto* translate = iconButton(page, mw::音乐控件_翻译, QRect(920, 470, 32, 28), Glyph::Translate, 20);
    translate->setToggle(true);
    translate->setSelected(true);

    iconButton(page, mw::按钮_关闭页面, QRect(20, 16, 36, 36), Glyph::ChevronDown, 22);
    iconButton(page, mw::按钮_全屏1, QRect(60, 16, 36, 36), Glyph::FullScreen, 18);
    iconButton(page, mw::按钮_全屏, QRect(100, 16, 36, 36), Glyph::Maximize, 18);
    // Hidden until openPlayPage. layoutMainWindow lays it out and moves the lyrics only while it
    // is visible.
    page->hide();
}

void MainWindow::buildBottomBar(QWidget* f) {
    // y = 580 − 81 = 499 and height 72 leave a 9 px margin below, matching the 9 px on each side.
    // layoutMainWindow uses H − 81 and W − 18.
    auto* bar = make<kit::Panel>(f, mw::遮罩_底栏, 9, 580 - 81, 972 - 18, 72);
    bar->setCornerRadius(16);
    auto* blur = make<kit::Panel>(bar, mw::底栏_模糊遮罩, 0, 0, bar->width(), 72);
    blur->setCornerRadius(16);
    auto* tint = make<kit::Panel>(bar, mw::底栏_模糊遮罩_颜色层, 0, 0, bar->width(), 72);
    tint->setFillColor(0xF2222630);
    tint->setBorderColor(theme::kBorder);
    tint->setCornerRadius(16);

    const int groupWidth = 400;
    // x = 486 − 200 = 286 inside the bar. layoutMainWindow applies the same formula with the
    // current window width.
    auto* play = make<kit::ButtonGroup>(bar, mw::播放组, 972 / 2 - groupWidth / 2, 0, groupWidth, 72);
    iconButton(play, mw::音乐控件_单曲循环, QRect(92, 6, 34, 34), Glyph::RepeatOne, 18)->setToggle(true);
    iconButton(play, mw::音乐控件_上一首, QRect(138, 6, 34, 34), Glyph::Previous, 16);
    playPauseButton(play, mw::音乐控件_暂停, 182, 3);
    iconButton(play, mw::音乐控件_下一首, QRect(232, 6, 34, 34), Glyph::Next, 16);
    iconButton(play, mw::音乐控件_歌词, QRect(278, 6, 34, 34), Glyph::Lyrics, 20)->setToggle(true);
    label(play, mw::标签_音频进度, QRect(0, 46, 48, 18), "00:00", 11, theme::kTextFaint)->setAlignment(Qt::AlignCenter);
    auto* progress = make<kit::Slider>(play, mw::进度条_音频进度, 52, 46, 296, 18);
    kit::SliderSkin ss;
    ss.fill = theme::kAccent;
    ss.track = 0x26FFFFFF;
    ss.trackHeight = 3;
    progress->setSkin(ss);
    // A maximum of 0 leaves the progress slider with no range.
    progress->setMaximum(0);
    label(play, mw::标签_音频总长度, QRect(352, 46, 48, 18), "00:00", 11, theme::kTextFaint)->setAlignment(Qt::AlignCenter);

    // Width = play group x − 10 = 276. Page 0 is empty, and setPage(1) below shows the song's
    // cover and labels.
    auto* left = make<kit::Tab>(bar, mw::选择夹_底栏左侧, 0, 0, play->x() - 10, 72);
    left->addPage();
    QWidget* info = left->addPage();
    auto* cover = make<kit::Button>(info, mw::按钮_歌曲图像, 12, 10, 52, 52);
    kit::ButtonSkin cs;
    cs.radius = 10;
    cs.hover = 0;
    cs.pressed = 0;
    cover->setSkin(cs);
    cover->setImage(icons::placeholderCover(104));
    label(info, mw::标签_音乐名称, QRect(76, 14, 200, 22), "未在播放", 14, theme::kText, QFont::Medium);
    label(info, mw::标签_音乐作者, QRect(76, 38, 200, 20), "Kelvo音乐", 12, theme::kTextDim);
    left->setPage(1);

    const int auxWidth = 140;
    // x = 954 − 140 − 8 = 806 inside the bar; layoutMainWindow keeps the same right margin.
    auto* aux = make<kit::ButtonGroup>(bar, mw::播放辅助组, bar->width() - auxWidth - 8, 0, auxWidth, 72);
    iconButton(aux, mw::音乐控件_声音调节, QRect(8, 19, 34, 34), Glyph::Volume, 18)->setToggle(true);
    iconButton(aux, mw::按钮_播放设备, QRect(52, 19, 34, 34), Glyph::Device, 18);
    iconButton(aux, mw::音乐控件_播放列表, QRect(96, 19, 34, 34), Glyph::PlayList, 18);

    // The play-list panel lies above the bottom bar's neighbours but below it.
    auto* listPanel = make<kit::Panel>(f, mw::遮罩_播放列表, 972 - 320 - 1, 70, 320, 580 - 180);
    listPanel->setFillColor(theme::kSurfaceRaised);
    listPanel->setBorderColor(theme::kBorder);
    listPanel->setCornerRadius(14);
    label(listPanel, mw::标签_播放列表, QRect(18, 12, 200, 26), "播放列表", 16, theme::kText, QFont::Bold);
    songList(listPanel, mw::播放列表, QRect(6, 49, 308, listPanel->height() - 49), {});
    listPanel->hide();
    // The panel was created after the bar and would otherwise paint over it; raising the bar puts
    // it back on top.
    bar->raise();
}

void MainWindow::connectHandlers() {
    // Every lookup below needs its control to exist, which is why this runs only from
    // addPlaybackAndConnect, after all building.
    onResized = layoutMainWindow;
    onMoved = onMainWindowMoved;
    control<kit::Button>(mw::按钮_歌曲图像)->onClick = openPlayPage;
    control<kit::Button>(mw::按钮_关闭页面)->onClick = closePlayPage;
    control<kit::Button>(mw::按钮_全屏1)->onClick = togglePlayPageFullScreen;
    control<kit::Button>(mw::按钮_全屏)->onClick = toggleMaximize;
    control<kit::Button>(mw::控制钮_最大化)->onClick = toggleMaximize;
    control<kit::Button>(mw::控制钮_最小化)->onClick = minimizeMainWindow;
    control<kit::Button>(mw::控制钮_设置)->onClick = openSettingsPage;
    control<kit::Button>(mw::按钮_主页_本地)->onClick = showLocalPage;
    control<kit::Button>(mw::按钮_云搜索切换内容)->onClick = toggleSearchType;
    control<kit::IconList>(mw::图列_主切换)->onItemClick = onMainTabIconClick;
    // Keeps the side bar's highlight in step with every page change, including pages reached by
    // buttons rather than by the side bar.
    connect(control<kit::Tab>(mw::选择夹_主切换), &QStackedWidget::currentChanged, this, onMainTabPageShown);
    control<kit::EditBox>(mw::编辑框_云搜索)->onFocusChanged = onSearchBoxFocus;
    // Binds the bottom bar's play controls, which are defined in the playback handlers.
    connectPlaybackHandlers(this);
    // The toggle flips itself on the click; the handler sets it to the truth.
    control<kit::Button>(mw::音乐控件_歌词)->onClick = toggleDesktopLyrics;
    control<kit::Button>(mw::控制钮_小窗)->onClick = openMiniWindow;
}
