// The settings page: its controls, how it is filled from the settings, and
// the handlers of the controls whose whole effect is on this page.

#include "app/settings/settings_page.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <cstdlib>
#include <functional>

#include "app/common/common_dialog.h"
#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/program_control.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/settings/eula_window.h"
#include "app/settings/file_association.h"
#include "app/settings/update_window.h"
#include "foundation/settings.h"
#include "foundation/utilities.h"
#include "kit/button.h"
#include "kit/check_box.h"
#include "kit/color_picker.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/tab.h"
#include "online/service_addresses.h"
#include "playback/song_rules.h"

namespace {

// Looks up a named control on the global main window. The kind defaults to QWidget for panels,
// whose exact type is not needed.
template <class T = QWidget>
T* ctl(const char* name) {
    return mainWindow->control<T>(name);
}

// The colour picker's target, kept from openColourPicker to onColourPicked.
std::string colourTargetSetting;
QPointer<QWidget> colourTargetWindow;
// QPointer, so a target button destroyed while the picker is open reads null. onColourPicked then
// skips its caption.
QPointer<kit::Button> colourTargetControl;

// Index i is both the header button and the tab page it opens. buildSettingsPage,
// connectSettingsHandlers and showSettingsTabPage all rely on that order.
const char* const kTabHeaders[] = {mw::按钮_设置_分页1, mw::按钮_设置_分页2, mw::按钮_设置_分页3, mw::按钮_设置_分页4};

// Only builds and styles the box. Handlers are bound later by name, in connectSettingsHandlers or
// connectCompanionSwitches.
kit::CheckBox* checkBox(QWidget* parent, const char* name, QRect r, std::string_view caption) {
    auto* box = make<kit::CheckBox>(parent, name, r.x(), r.y(), r.width(), r.height());
    box->setCaption(caption);
    box->setFont(kit::uiFont(13));
    // The style's own indicator is white on white in the dark theme.
    box->setStyleSheet(QStringLiteral(
        "QCheckBox { color: #ECEFF4; spacing: 8px; }"
        "QCheckBox::indicator { width: 14px; height: 14px; border-radius: 4px; border: 1px solid #4A5263;"
        " background: #20242C; }"
        "QCheckBox::indicator:checked { background: #3D8BFF; border: 1px solid #3D8BFF; }"));
    return box;
}

void section(QWidget* parent, const char* name, int x, int y, std::string_view caption) {
    label(parent, name, QRect(x, y, 300, 24), caption, 14, theme::kText, QFont::DemiBold);
}

kit::EditBox* lineEdit(QWidget* parent, const char* name, QRect r) {
    auto* edit = make<kit::EditBox>(parent, name, r.x(), r.y(), r.width(), r.height());
    kit::EditSkin es;
    es.background = theme::kSurface;
    es.text = theme::kText;
    es.border = theme::kBorder;
    es.focusBorder = theme::kAccent;
    edit->setSkin(es);
    edit->setEditFont(kit::uiFont(13));
    return edit;
}

// The "一键绑定" button built here is bound to onAssociateFilesClicked in connectSettingsHandlers.
void buildPlaybackTab(QWidget* page) {
    // "选择目录>" (the music-folder panel) is placed at (16, 16) by the folder scan's controls.
    textButton(page, mw::按钮_播放页面_字体1, QRect(148, 16, 120, 32), "一键绑定", false);
    section(page, mw::标签_设置_小标题5, 16, 66, "播放设置");
    checkBox(page, mw::选择框_通用设置_淡入淡出, QRect(16, 96, 260, 24), "播放和暂停时淡入淡出");
    checkBox(page, mw::选择框_通用设置_自动播放, QRect(16, 124, 260, 24), "启动后自动播放上次的歌曲");
    section(page, mw::标签_设置_小标题6, 16, 166, "退出提示");
    checkBox(page, mw::选择框_通用设置_退出提示, QRect(16, 196, 260, 24), "关闭窗口时不再询问");
}

// The two colour buttons start with empty captions. loadSettingsPage fills them with the stored
// colour text, and openColourPicker reads that text back as the picker's starting colour.
void buildLyricsTab(QWidget* page) {
    section(page, mw::标签_设置_小标题1, 16, 8, "歌词设置");
    checkBox(page, mw::选择框_桌面歌词, QRect(16, 38, 160, 24), "桌面歌词");
    checkBox(page, mw::选择框_桌面歌词_双行, QRect(16, 66, 160, 24), "双行显示");
    checkBox(page, mw::选择框_桌面歌词_锁定, QRect(186, 66, 160, 24), "锁定歌词");
    checkBox(page, mw::选择框_桌面歌词_始终显示背景, QRect(16, 94, 160, 24), "始终显示背景");
    checkBox(page, mw::选择框_桌面歌词_向左对齐, QRect(186, 94, 160, 24), "向左对齐");
    label(page, mw::标签_设置_桌面歌词字体色, QRect(16, 126, 110, 30), "桌面歌词颜色", 13, theme::kTextDim);
    textButton(page, mw::按钮_桌面歌词_字体色, QRect(130, 126, 130, 30), "", false);

    section(page, mw::标签_设置_小标题2, 16, 176, "个性化");
    checkBox(page, mw::选择框_播放页面_模糊背景, QRect(16, 206, 160, 24), "关闭模糊背景");
    checkBox(page, mw::选择框_播放页面_显示歌词, QRect(186, 206, 160, 24), "显示歌词");
    checkBox(page, mw::选择框_播放页面_外文翻译, QRect(356, 206, 160, 24), "外文翻译");
    label(page, mw::标签_设置_播放页面字体, QRect(16, 240, 110, 30), "歌词字体", 13, theme::kTextDim);
    textButton(page, mw::按钮_播放页面_字体, QRect(130, 240, 160, 30), "", false);
    label(page, mw::标签_设置_播放页面字体色, QRect(16, 278, 110, 30), "歌词高亮颜色", 13, theme::kTextDim);
    textButton(page, mw::按钮_播放页面_字体色, QRect(130, 278, 130, 30), "", false);
    label(page, mw::标签_设置_小标题11, QRect(16, 316, 300, 22), "提示：字号修改暂不支持", 12, theme::kTextFaint);
}

// The version label stays empty until loadSettingsPage writes "Ver " plus the version. The four
// buttons are bound to the update check, update page, group link and user licence.
void buildAboutTab(QWidget* page) {
    label(page, mw::标签_版本号, QRect(16, 12, 300, 30), "", 18, theme::kText, QFont::Bold);
    textButton(page, mw::按钮_云搜索切换内容1, QRect(16, 56, 110, 32), "检查更新", true);
    textButton(page, mw::按钮_云搜索切换内容2, QRect(136, 56, 110, 32), "版本记录", false);
    textButton(page, mw::按钮_云搜索切换内容3, QRect(256, 56, 110, 32), "意见反馈", false);
    textButton(page, mw::按钮_云搜索切换内容4, QRect(376, 56, 110, 32), "用户许可", false);
}

// The master switch goes on the settings page itself. The rest goes on page 0 of the separate
// extension tab, in two columns at x 6 and 360.
void buildExtensionTab(QWidget* page, QWidget* inner) {
    section(page, mw::标签_设置_小标题3, 16, 12, "总开关");
    checkBox(page, mw::选择框_桌面模块, QRect(90, 12, 200, 24), "启用桌面模块");
    section(inner, mw::标签_设置_小标题7, 6, 8, "桌面模块[内置扩展]");
    checkBox(inner, mw::选择框_桌面模块_音乐歌词, QRect(6, 38, 150, 24), "显示歌词");
    checkBox(inner, mw::选择框_桌面模块_音乐信息, QRect(166, 38, 150, 24), "显示音乐信息");
    checkBox(inner, mw::选择框_桌面模块_音乐频谱, QRect(6, 66, 150, 24), "显示音乐频谱");
    checkBox(inner, mw::选择框_桌面模块_标识, QRect(166, 66, 150, 24), "显示Kelvo标识");
    section(inner, mw::标签_设置_小标题4, 6, 108, "模块调试");
    textButton(inner, mw::按钮_云搜索1, QRect(6, 138, 110, 32), "投放信息", false);
    textButton(inner, mw::按钮_云搜索2, QRect(126, 138, 110, 32), "投放歌词", false);
    section(inner, mw::标签_设置_小标题10, 6, 196, "自定义扩展开发中");

    section(inner, mw::标签_设置_小标题8, 360, 8, "信息同步[内置扩展]");
    label(inner, mw::标签_设置_大标题, QRect(360, 40, 56, 30), "大标题", 13, theme::kTextDim);
    lineEdit(inner, mw::编辑框_1, QRect(420, 40, 260, 30));
    label(inner, mw::标签_设置_小标题, QRect(360, 78, 56, 30), "小标题", 13, theme::kTextDim);
    lineEdit(inner, mw::编辑框_2, QRect(420, 78, 260, 30));
    textButton(inner, mw::按钮_云搜索3, QRect(420, 118, 120, 32), "检测当前信息", false);
    textButton(inner, mw::按钮_云搜索4, QRect(550, 118, 110, 32), "写入信息", true);
    section(inner, mw::标签_设置_小标题9, 360, 168, "管道控制[内置扩展]");
    textButton(inner, mw::按钮_云搜索5, QRect(360, 198, 110, 32), "重启管道", false);
}

// The colour picker lies over the whole window; confirming moves it out of sight.
void buildColourPicker(MainWindow* w) {
    // Built far above the frame, at top -1600. openColourPicker brings it to 80, and confirming or
    // closing moves it back rather than hiding it.
    auto* panel = make<kit::Panel>(w->frame(), mw::遮罩_取色板, 212, -1600, 620, 494);
    panel->setFillColor(theme::kSurfaceRaised);
    panel->setBorderColor(theme::kBorder);
    panel->setCornerRadius(14);
    label(panel, mw::标签_取色板, QRect(20, 10, 300, 28), "选择颜色", 15, theme::kText, QFont::Bold);
    iconButton(panel, mw::控制钮_关闭退出提示2, QRect(576, 8, 34, 30), icons::Glyph::Close, 14);
    make<kit::ColorPicker>(panel, mw::选色板EX1, 10, 40, 600, 410);
    textButton(panel, mw::按钮_退出提示6, QRect(514, 452, 96, 34), "确定", true);
    // Hidden until its first opening. From then on only its top position changes.
    panel->hide();
}

// What a check box shows and writes: its state as "真" or "假".
void writeBoxSetting(const char* box, std::string_view setting) {
    // Writes the box's current checked state at the time of the call.
    writeSetting(setting, ctl<kit::CheckBox>(box)->isChecked() ? kTrueText : kFalseText, WriteOrigin::User);
}

// A missing setting takes the given default. The box shows whatever isTrueText makes of the text.
void loadBox(const char* box, std::string_view setting, std::string_view defaultValue) {
    ctl<kit::CheckBox>(box)->setChecked(isTrueText(readSetting(setting, defaultValue)));
}

// The stored text becomes the caption unchanged, for example a colour's decimal text.
void loadCaption(const char* button, std::string_view setting, std::string_view defaultValue) {
    ctl<kit::Button>(button)->setCaption(readSetting(setting, defaultValue));
}

void openAddress(const std::string& address) {
    // A browser that does not start is not reported.
    (void)QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

// An empty variable counts as unset, so the fallback is returned.
std::string fromEnvironmentOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The loading spinner lies over the main tab while the page fills.
class SpinnerShown {
public:
    SpinnerShown() { showLoadingSpinner(); }
    // The destructor runs on every exit from the scope. The spinner is therefore hidden even if
    // the filling stops early.
    ~SpinnerShown() { hideLoadingSpinner(); }
};

}  // namespace

// The header buttons sit at x = 90 + i·96, that is 90, 186, 282 and 378, each 88 wide. They are
// toggle buttons, and the first starts selected. "刷新" is right-aligned to the tab's right edge
// within the settings page.
void buildSettingsPage(MainWindow* w) {
    auto* tab = w->control<kit::Tab>(mw::选择夹_设置);
    QWidget* settingsPage = tab->parentWidget();
    const int right = tab->x() + tab->width();
    const char* const captions[] = {"播放", "歌词", "关于", "扩展功能"};
    for (int i = 0; i < 4; ++i) {
        auto* b = textButton(settingsPage, kTabHeaders[i], QRect(90 + i * 96, 12, 88, 28), captions[i], false);
        kit::ButtonSkin skin = b->skin();
        skin.selected = theme::kAccent;
        skin.selectedText = 0xFFFFFFFF;
        b->setSkin(skin);
        b->setToggle(true);
        b->setSelected(i == 0);
    }
    textButton(settingsPage, mw::按钮_设置_刷新, QRect(right - 84, 12, 84, 28), "刷新", false);
    buildPlaybackTab(tab->pageWidget(0));
    buildLyricsTab(tab->pageWidget(1));
    buildAboutTab(tab->pageWidget(2));
    // The extension controls span two tabs: page 3 of the settings tab and page 0 of 选择夹_扩展功能.
    buildExtensionTab(tab->pageWidget(3), w->control<kit::Tab>(mw::选择夹_扩展功能)->pageWidget(0));
    // The picker lies on the window's frame, not in a tab page, so it can cover the whole window.
    buildColourPicker(w);
}

// Controls are found by name, so this must run after buildSettingsPage has created them. Each
// binding replaces the control's earlier onClick.
void connectSettingsHandlers(MainWindow* w) {
    // i is captured by value, so each header opens its own page.
    for (int i = 0; i < 4; ++i) w->control<kit::Button>(kTabHeaders[i])->onClick = [i] { showSettingsTabPage(i); };
    auto button = [w](const char* name, std::function<void()> handler) {
        w->control<kit::Button>(name)->onClick = std::move(handler);
    };
    auto box = [w](const char* name, void (*handler)()) { w->control<kit::CheckBox>(name)->onClick = handler; };
    button(mw::按钮_设置_刷新, onSettingsRefreshClicked);
    box(mw::选择框_播放页面_模糊背景, onDisabledBlurToggled);
    box(mw::选择框_播放页面_显示歌词, onGetLyricsToggled);
    box(mw::选择框_播放页面_外文翻译, onTranslationToggled);
    box(mw::选择框_通用设置_淡入淡出, onFadeInOutToggled);
    box(mw::选择框_通用设置_自动播放, onAutoPlayToggled);
    box(mw::选择框_通用设置_退出提示, onClosingPromptToggled);
    button(mw::按钮_播放页面_字体色, onPlayPageColourClicked);
    button(mw::按钮_播放页面_字体, onPlayPageFontClicked);
    button(mw::按钮_退出提示6, onColourPicked);
    button(mw::控制钮_关闭退出提示2, closeColourPicker);
    button(mw::按钮_云搜索3, readPlayInfoTest);
    button(mw::按钮_云搜索4, writePlayInfoTest);
    button(mw::按钮_云搜索5, recreateCommandPipe);
    button(mw::按钮_云搜索切换内容1, onCheckUpdateClick);
    button(mw::按钮_云搜索切换内容2, openUpdatePage);
    button(mw::按钮_云搜索切换内容3, openChatGroupLink);
    button(mw::按钮_云搜索切换内容4, openEulaWindow);
    button(mw::按钮_播放页面_字体1, onAssociateFilesClicked);
    connectCompanionSwitches(w);
}

// Selects exactly the header whose index matches, so the toggle buttons behave as one group. An
// index outside 0 to 3 leaves no header selected.
void showSettingsTabPage(int index) {
    ctl<kit::Tab>(mw::选择夹_设置)->setPage(index);
    for (int i = 0; i < 4; ++i) ctl<kit::Button>(kTabHeaders[i])->setSelected(i == index);
}

// Refills every control from the stored settings; the defaults here apply only to settings that
// are missing. It also reloads the two now-playing edit boxes, so text typed there and not yet
// written is replaced.
void loadSettingsPage() {
    SpinnerShown spinner;
    ctl<kit::Label>(mw::标签_版本号)->setText(std::string("Ver ") + kAppVersion);
    loadBox(mw::选择框_桌面歌词, "showDesktopLyrics", "假");
    loadBox(mw::选择框_桌面歌词_双行, "Lyrics\\doubleLineLyrics", "真");
    loadBox(mw::选择框_桌面歌词_锁定, "Lyrics\\lockLyrics", "假");
    loadBox(mw::选择框_桌面歌词_始终显示背景, "Lyrics\\stillBackground", "假");
    loadCaption(mw::按钮_桌面歌词_字体色, "Lyrics\\fontColor", "-16728065");
    loadBox(mw::选择框_桌面歌词_向左对齐, "Lyrics\\leftAlign", "假");
    loadBox(mw::选择框_播放页面_模糊背景, "playPage\\disabledBlur", "假");
    loadBox(mw::选择框_播放页面_显示歌词, "getLyrics", "真");
    loadBox(mw::选择框_播放页面_外文翻译, "getTranslation", "真");
    loadCaption(mw::按钮_播放页面_字体, "playPage\\font", "微软雅黑");
    loadCaption(mw::按钮_播放页面_字体色, "playPage\\fontColor", "-16728065");
    loadBox(mw::选择框_桌面模块, "Moudle\\switch", "假");
    loadBox(mw::选择框_桌面模块_音乐歌词, "Moudle\\showLyrics", "真");
    loadBox(mw::选择框_桌面模块_音乐信息, "Moudle\\showMusicInfo", "真");
    loadBox(mw::选择框_桌面模块_音乐频谱, "Moudle\\showSpectrum", "真");
    // Loaded too, so that the boxes never show a state that is not stored.
    loadBox(mw::选择框_桌面模块_标识, "Moudle\\showKelCopyright", "真");
    loadBox(mw::选择框_通用设置_退出提示, "disableClosingPrompt", "假");
    // Fills the title and subtitle edit boxes from the stored PlayInfo text.
    readPlayInfoTest();
    loadBox(mw::选择框_通用设置_淡入淡出, "play/fadeInOut", "真");
    loadBox(mw::选择框_通用设置_自动播放, "play/autoPlay", "假");
}

void onSettingsRefreshClicked() { loadSettingsPage(); }

void onDisabledBlurToggled() { writeBoxSetting(mw::选择框_播放页面_模糊背景, "playPage\\disabledBlur"); }
void onGetLyricsToggled() { writeBoxSetting(mw::选择框_播放页面_显示歌词, "getLyrics"); }
void onTranslationToggled() { writeBoxSetting(mw::选择框_播放页面_外文翻译, "getTranslation"); }
void onFadeInOutToggled() { writeBoxSetting(mw::选择框_通用设置_淡入淡出, "play/fadeInOut"); }
void onAutoPlayToggled() { writeBoxSetting(mw::选择框_通用设置_自动播放, "play/autoPlay"); }
void onClosingPromptToggled() { writeBoxSetting(mw::选择框_通用设置_退出提示, "disableClosingPrompt"); }

// Reinterprets the 32 bits as signed. For example, 0xFF000000 becomes "-16777216" and 0x00FF0000
// becomes "16711680".
std::string colourTextOf(std::uint32_t argb) { return std::to_string(static_cast<std::int32_t>(argb)); }

// Reads a base-10 number and wraps it to 32 bits. For example, "-16777216" gives 0xFF000000, while
// "12abc" gives 12.
std::uint32_t colourOfText(std::string_view text) {
    // The leading number, as a 32-bit value; anything else counts as 0.
    const std::string s(text);
    const long long n = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<std::uint32_t>(n);
}

// The target button must be non-null, since its caption seeds the picker's colour. The target is
// remembered until the next opening, and the panel is raised above the frame's other children.
void openColourPicker(std::string_view settingName, QWidget* targetWindow, kit::Button* targetControl) {
    colourTargetSetting = std::string(settingName);
    colourTargetWindow = targetWindow;
    colourTargetControl = targetControl;
    ctl<kit::ColorPicker>(mw::选色板EX1)->setColor(colourOfText(targetControl->caption()));
    auto* panel = ctl(mw::遮罩_取色板);
    kit::setTop(panel, 80);
    panel->show();
    panel->raise();
}

// The target setting is not cleared here, so a later confirm without reopening writes the same
// setting again.
void onColourPicked() {
    // Nothing to write before the picker was opened for a setting.
    if (colourTargetSetting.empty()) return;
    const std::string text = colourTextOf(ctl<kit::ColorPicker>(mw::选色板EX1)->color());
    writeSetting(colourTargetSetting, text, WriteOrigin::User);
    if (colourTargetControl) colourTargetControl->setCaption(text);
    kit::setTop(ctl(mw::遮罩_取色板), -1600);
}

// Hides the panel without writing anything; the remembered target stays.
void closeColourPicker() { kit::setTop(ctl(mw::遮罩_取色板), -1600); }

void onPlayPageColourClicked() {
    openColourPicker("playPage\\fontColor", mainWindow, ctl<kit::Button>(mw::按钮_播放页面_字体色));
}

// The dialog starts from the stored face. A cancel, or a confirm with an empty face, leaves both
// the setting and the caption unchanged.
void onPlayPageFontClicked() {
    FontRequest request;
    request.face = readSetting("playPage\\font", "微软雅黑");
    bool confirmed = false;
    const FontValue chosen = CommonDialog::chooseFont(request, &confirmed);
    if (!confirmed || chosen.face.empty()) return;
    writeSetting("playPage\\font", chosen.face, WriteOrigin::User);
    ctl<kit::Button>(mw::按钮_播放页面_字体)->setCaption(chosen.face);
}

// Takes the text between each pair of markers. For example, "[TITLE/A/TITLE][SUBTITLE/B/SUBTITLE]"
// fills the boxes with "A" and "B".
void readPlayInfoTest() {
    const std::string info = readRegistryText(kProgramKey, "PlayInfo");
    ctl<kit::EditBox>(mw::编辑框_1)->setText(textBetween(info, "[TITLE/", "/TITLE]"));
    ctl<kit::EditBox>(mw::编辑框_2)->setText(textBetween(info, "[SUBTITLE/", "/SUBTITLE]"));
}

// Both edit boxes are combined by playInfoText into one PlayInfo value.
void writePlayInfoTest() {
    writeRegistryText(kProgramKey, "PlayInfo",
                      playInfoText(ctl<kit::EditBox>(mw::编辑框_1)->text(), ctl<kit::EditBox>(mw::编辑框_2)->text()),
                      WriteOrigin::User);
}

std::string updatePageAddress() {
    // Trailing slashes are stripped before the path is appended, so "home/" and "home//" both give
    // "home/update.php". The environment value replaces the whole address.
    std::string home = homePageAddress();
    while (!home.empty() && home.back() == '/') home.pop_back();
    return fromEnvironmentOr("KELVO_UPDATE_PAGE", home + "/update.php");
}

std::string chatGroupAddress() {
    // Same rule as updatePageAddress: "home/" gives "home/group" unless KELVO_GROUP_LINK is set
    // and not empty.
    std::string home = homePageAddress();
    while (!home.empty() && home.back() == '/') home.pop_back();
    return fromEnvironmentOr("KELVO_GROUP_LINK", home + "/group");
}

void openUpdatePage() { openAddress(updatePageAddress()); }
void openChatGroupLink() { openAddress(chatGroupAddress()); }
