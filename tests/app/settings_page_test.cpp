// The settings page against a fresh settings store: what it shows, what each
// control writes (and nothing more), the colour picker, the now-playing test
// boxes, the music-folder panel and the two web links.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "app/settings/settings_page.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/check_box.h"
#include "kit/color_picker.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "platform/registry.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/test_env.h"

namespace {

// The registry key under which the page stores its settings; rows name subkeys below it.
constexpr const char* kSet = "Software\\Kel_Soft\\Kel_Music\\Set";

// One check box of the page: the key below Set and the value it is stored in,
// and what a fresh store shows.
struct BoxRow {
    const char* box;
    // Joined to kSet by keyOf.
    const char* key;  // "" for Set itself
    const char* value;
    // What the box shows while its value is missing from the store.
    bool freshChecked;
};

const std::vector<BoxRow> kBoxes = {
    {mw::选择框_桌面歌词, "", "showDesktopLyrics", false},
    {mw::选择框_桌面歌词_双行, "Lyrics", "doubleLineLyrics", true},
    {mw::选择框_桌面歌词_锁定, "Lyrics", "lockLyrics", false},
    {mw::选择框_桌面歌词_始终显示背景, "Lyrics", "stillBackground", false},
    {mw::选择框_桌面歌词_向左对齐, "Lyrics", "leftAlign", false},
    {mw::选择框_播放页面_模糊背景, "playPage", "disabledBlur", false},
    {mw::选择框_播放页面_显示歌词, "", "getLyrics", true},
    {mw::选择框_播放页面_外文翻译, "", "getTranslation", true},
    {mw::选择框_桌面模块, "Moudle", "switch", false},
    {mw::选择框_桌面模块_音乐歌词, "Moudle", "showLyrics", true},
    {mw::选择框_桌面模块_音乐信息, "Moudle", "showMusicInfo", true},
    {mw::选择框_桌面模块_音乐频谱, "Moudle", "showSpectrum", true},
    {mw::选择框_桌面模块_标识, "Moudle", "showKelCopyright", true},
    {mw::选择框_通用设置_淡入淡出, "", "play/fadeInOut", true},
    {mw::选择框_通用设置_自动播放, "", "play/autoPlay", false},
    {mw::选择框_通用设置_退出提示, "", "disableClosingPrompt", false},
};

// An empty key gives kSet itself; "Lyrics" gives kSet followed by "\Lyrics".
std::string keyOf(const BoxRow& r) { return *r.key ? std::string(kSet) + "\\" + r.key : std::string(kSet); }

// The stored text, or "<missing>".
std::string stored(const std::string& key, const char* value) {
    // A missing value reads as "<missing>", so tests can tell "never written" apart from an empty
    // text.
    auto v = registryRead(key, value);
    return v ? v->data : "<missing>";
}

class SettingsPage : public MainWindowTest {
protected:
    // The fresh store must be set before the base SetUp opens the main window, so the window loads
    // from an empty file.
    void SetUp() override {
        freshStore();
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        // Restored after the base TearDown, so later tests use the store path that was in force
        // before this fixture.
        setenv("KELVO_REGISTRY", savedRegistry_.c_str(), 1);
    }
    // Each call points the store at a new, empty file.
    void freshStore() {
        // Saved only on the first call; later calls would otherwise save a path of this fixture's
        // own.
        if (savedRegistry_.empty()) savedRegistry_ = registryFilePath();
        // Each call numbers the file anew (registry1, registry2, …) in the temporary directory, so
        // no earlier write can show through.
        setenv("KELVO_REGISTRY", (dir_ / ("registry" + std::to_string(++stores_) + ".sqlite3")).c_str(), 1);
    }
    kit::CheckBox* box(const char* name) { return ctl<kit::CheckBox>(name); }
    std::string caption(const char* name) { return ctl<kit::Button>(name)->caption(); }
    void click(const char* name) { ctl<kit::Button>(name)->click(); }

    testenv::TempDir dir_;
    std::string savedRegistry_;
    int stores_ = 0;
};

TEST_F(SettingsPage, AFreshStoreShowsTheDefaultsAndLoadingWritesNothing) {
    openSettingsPage();
    EXPECT_EQ(ctl<kit::Tab>(mw::选择夹_主切换)->page(), 4);
    for (const BoxRow& r : kBoxes) {
        EXPECT_EQ(box(r.box)->isChecked(), r.freshChecked) << r.box;
        // Filling the page from defaults must not write them back.
        EXPECT_EQ(stored(keyOf(r), r.value), "<missing>") << r.value;
    }
    // "-16728065" is 0xFF00BFFF read as a signed 32-bit value.
    EXPECT_EQ(caption(mw::按钮_桌面歌词_字体色), "-16728065");
    EXPECT_EQ(caption(mw::按钮_播放页面_字体色), "-16728065");
    EXPECT_EQ(caption(mw::按钮_播放页面_字体), "微软雅黑");
    EXPECT_EQ(ctl<kit::Label>(mw::标签_版本号)->text(), "Ver 2.5.4.1");
    EXPECT_EQ(ctl<kit::EditBox>(mw::编辑框_1)->text(), "");
    EXPECT_EQ(ctl<kit::EditBox>(mw::编辑框_2)->text(), "");
    EXPECT_FALSE(ctl(mw::加载圈背景)->isVisible()) << "the spinner goes once the page is filled";
}

TEST_F(SettingsPage, EachBoxWritesItsOwnSettingAndNoOther) {
    for (const BoxRow& r : kBoxes) {
        // A new store each round, so any other value found afterwards can only have come from this
        // one click.
        freshStore();
        openSettingsPage();
        box(r.box)->click();
        // One click flips the fresh state: a box that starts checked writes "假", a clear one
        // writes "真".
        const char* flipped = r.freshChecked ? "假" : "真";
        EXPECT_EQ(stored(keyOf(r), r.value), flipped) << r.value;
        for (const BoxRow& other : kBoxes) {
            if (other.box == r.box) continue;
            EXPECT_EQ(stored(keyOf(other), other.value), "<missing>") << r.value << " wrote " << other.value;
        }
        box(r.box)->click();
        EXPECT_EQ(stored(keyOf(r), r.value), r.freshChecked ? "真" : "假") << r.value;
    }
}

TEST_F(SettingsPage, StoredValuesAreShownAfterRefreshAndOnlyTheTrueTextChecks) {
    openSettingsPage();
    // Writes the opposite of each default straight to the store, bypassing the page, and then
    // refreshes.
    for (const BoxRow& r : kBoxes) registryWrite(keyOf(r), r.value, RegistryValue::text(r.freshChecked ? "假" : "真"));
    registryWrite(std::string(kSet) + "\\Lyrics", "fontColor", RegistryValue::text("-13259702"));
    registryWrite(std::string(kSet) + "\\playPage", "font", RegistryValue::text("DejaVu Serif"));
    registryWrite(std::string(kSet) + "\\playPage", "fontColor", RegistryValue::text("-1"));
    click(mw::按钮_设置_刷新);
    for (const BoxRow& r : kBoxes) EXPECT_EQ(box(r.box)->isChecked(), !r.freshChecked) << r.box;
    EXPECT_EQ(caption(mw::按钮_桌面歌词_字体色), "-13259702");
    EXPECT_EQ(caption(mw::按钮_播放页面_字体), "DejaVu Serif");
    EXPECT_EQ(caption(mw::按钮_播放页面_字体色), "-1");

    // Any text but the stored "真" leaves a box clear, also where the default is "真".
    for (const char* text : {"true", "1", " 真", ""}) {
        // Covers texts that look true in other conventions, a leading space and an empty text.
        writeSetting("getLyrics", text);
        click(mw::按钮_设置_刷新);
        EXPECT_FALSE(box(mw::选择框_播放页面_显示歌词)->isChecked()) << text;
    }
}

TEST_F(SettingsPage, ColourTextsAreTheSignedArgbValue) {
    struct Case {
        std::uint32_t argb;
        const char* text;
    };
    for (const Case& c : {Case{0xFF00BFFF, "-16728065"}, Case{0xFF35AC4A, "-13259702"}, Case{0, "0"},
                          Case{0xFFFFFFFF, "-1"}, Case{0x7FFFFFFF, "2147483647"}, Case{0x80000000, "-2147483648"},
                          Case{0x00BFFF, "49151"}}) {
        // The text is the ARGB read as signed: 0xFF00BFFF is 4278239231, minus 2^32 gives
        // -16728065; 0x80000000 gives -2147483648; 0x7FFFFFFF stays positive.
        EXPECT_EQ(colourTextOf(c.argb), c.text);
        EXPECT_EQ(colourOfText(c.text), c.argb) << c.text;
    }
    // Text that is not a number, and an empty text, both give 0.
    EXPECT_EQ(colourOfText("微软雅黑"), 0u);
    EXPECT_EQ(colourOfText(""), 0u);
}

TEST_F(SettingsPage, ThePickerStartsOnTheCaptionAndWritesItsTargetOnly) {
    openSettingsPage();
    auto* panel = ctl(mw::遮罩_取色板);
    auto* picker = ctl<kit::ColorPicker>(mw::选色板EX1);

    // The play page colour is never stored: confirming unchanged stores the shown default.
    click(mw::按钮_播放页面_字体色);
    EXPECT_TRUE(panel->isVisible());
    // y 80 is the shown place and -1600 is where the panel is parked out of sight.
    EXPECT_EQ(panel->y(), 80);
    // The picker starts on the button's caption parsed as a colour.
    EXPECT_EQ(picker->color(), 0xFF00BFFFu);
    click(mw::按钮_退出提示6);
    EXPECT_EQ(readSetting("playPage\\fontColor", "<missing>"), "-16728065");
    EXPECT_EQ(panel->y(), -1600);
    EXPECT_TRUE(panel->isVisible()) << "moved out of sight, not hidden";

    click(mw::按钮_桌面歌词_字体色);
    EXPECT_EQ(panel->y(), 80);
    picker->setColor(0xFF35AC4A);
    click(mw::按钮_退出提示6);
    EXPECT_EQ(readSetting("Lyrics\\fontColor", "<missing>"), "-13259702");
    EXPECT_EQ(caption(mw::按钮_桌面歌词_字体色), "-13259702");
    // Confirming the lyrics colour leaves the play page colour as it was.
    EXPECT_EQ(readSetting("playPage\\fontColor", "<missing>"), "-16728065");
    EXPECT_EQ(caption(mw::按钮_播放页面_字体色), "-16728065");

    // A caption that is no number presets black; the close button writes nothing.
    ctl<kit::Button>(mw::按钮_播放页面_字体色)->setCaption("x");
    click(mw::按钮_播放页面_字体色);
    EXPECT_EQ(picker->color(), 0u);
    click(mw::控制钮_关闭退出提示2);
    EXPECT_EQ(panel->y(), -1600);
    EXPECT_EQ(readSetting("playPage\\fontColor", "<missing>"), "-16728065");
}

TEST_F(SettingsPage, TheNowPlayingTestReadsAndWritesPlayInfoOutsideTheSettings) {
    const char* program = "Software\\Kel_Soft\\Kel_Music";
    struct Case {
        const char* stored;
        const char* title;
        const char* subtitle;
    };
    // A missing subtitle part, or an empty stored text, leaves the matching box empty.
    for (const Case& c : {Case{"[KelPlayInfo][TITLE/晴天/TITLE][SUBTITLE/周/SUBTITLE]", "晴天", "周"},
                          Case{"[KelPlayInfo][TITLE/晴天/TITLE]", "晴天", ""}, Case{"", "", ""}}) {
        registryWrite(program, "PlayInfo", RegistryValue::text(c.stored));
        click(mw::按钮_云搜索3);
        EXPECT_EQ(ctl<kit::EditBox>(mw::编辑框_1)->text(), c.title) << c.stored;
        EXPECT_EQ(ctl<kit::EditBox>(mw::编辑框_2)->text(), c.subtitle) << c.stored;
    }
    // The boxes are empty after the last case, so both parts are written empty.
    click(mw::按钮_云搜索4);
    EXPECT_EQ(stored(program, "PlayInfo"), "[KelPlayInfo][TITLE//TITLE][SUBTITLE//SUBTITLE]");
    ctl<kit::EditBox>(mw::编辑框_1)->setText("标题");
    ctl<kit::EditBox>(mw::编辑框_2)->setText("副标题");
    click(mw::按钮_云搜索4);
    EXPECT_EQ(stored(program, "PlayInfo"), "[KelPlayInfo][TITLE/标题/TITLE][SUBTITLE/副标题/SUBTITLE]");
    // Nothing goes under Set; PlayInfo lives only under the program key.
    EXPECT_EQ(stored(kSet, "PlayInfo"), "<missing>");
}

TEST_F(SettingsPage, TheFolderPanelOpensCentredWithTheStoredLinesUnchanged) {
    writeSetting("direct", "/music/a\r\n/music/b");
    resizeTo(1100, 700);
    click(mw::按钮_退出提示4);
    auto* panel = ctl(mw::遮罩_选择目录);
    ASSERT_TRUE(panel->isVisible());
    // Centred in the 1100 by 700 window, on (550, 350).
    EXPECT_EQ(panel->pos(), QPoint(550 - panel->width() / 2, 350 - panel->height() / 2));
    // The stored CRLF line breaks are shown as LF.
    EXPECT_EQ(ctl<kit::EditBox>(mw::编辑框_目录)->text(), "/music/a\n/music/b");
    click(mw::控制钮_关闭退出提示1);
    EXPECT_FALSE(panel->isVisible());
}

// Records the addresses the page hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // A slot, because setUrlHandler calls the handler by its method name; this needs Q_OBJECT and
    // the moc include at the end.
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(SettingsPage, TheLinksGoToTheDesktopsBrowser) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    // The environment value replaces the base address, and each button appends its own path to it.
    setenv("KELVO_HOME_PAGE", "http://127.0.0.1:3000/", 1);
    click(mw::按钮_云搜索切换内容2);
    click(mw::按钮_云搜索切换内容3);
    unsetenv("KELVO_HOME_PAGE");
    // Handlers are removed before the assertions, so a failing ASSERT cannot leave them installed
    // for later tests.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(recorder.opened.size(), 2u);
    EXPECT_EQ(recorder.opened[0], QUrl("http://127.0.0.1:3000/update.php"));
    EXPECT_EQ(recorder.opened[1], QUrl("http://127.0.0.1:3000/group"));
}

TEST_F(SettingsPage, TheHeaderButtonsSwitchTheSettingsTab) {
    const char* headers[] = {mw::按钮_设置_分页1, mw::按钮_设置_分页2, mw::按钮_设置_分页3, mw::按钮_设置_分页4};
    // Out of order, so a header that only steps the tab forward would fail.
    for (int i : {2, 1, 3, 0}) {
        click(headers[i]);
        EXPECT_EQ(ctl<kit::Tab>(mw::选择夹_设置)->page(), i);
        // Only the clicked header shows as selected.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(ctl<kit::Button>(headers[j])->selected(), i == j) << i << j;
    }
}

}  // namespace

#include "settings_page_test.moc"
