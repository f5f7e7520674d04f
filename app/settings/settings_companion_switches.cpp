// The settings page's controls that belong to the desktop lyrics window and
// to the desktop extension. Each box writes its setting as "真" or "假";
// where the window it belongs to has a handler, the handler takes the box's
// new state and writes the setting itself.

#include <functional>

#include "app/companions/desktop_lyrics_window.h"
#include "app/companions/extension_bridge.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/settings/settings_page.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/check_box.h"

namespace {

struct CompanionSwitch {
    const char* box;
    const char* setting;
    std::function<void(bool checked)> handler;
};

}  // namespace

void connectCompanionSwitches(MainWindow* w) {
    const CompanionSwitch switches[] = {
        // The box shows whether the window is open after the click.
        {mw::选择框_桌面歌词, "showDesktopLyrics",
         [w](bool) { w->control<kit::CheckBox>(mw::选择框_桌面歌词)->setChecked(onDesktopLyricsCheckbox()); }},
        {mw::选择框_桌面歌词_双行, "Lyrics\\doubleLineLyrics", onDoubleLineToggled},
        {mw::选择框_桌面歌词_锁定, "Lyrics\\lockLyrics", onLockLyricsToggled},
        {mw::选择框_桌面歌词_始终显示背景, "Lyrics\\stillBackground", onStillBackgroundToggled},
        {mw::选择框_桌面歌词_向左对齐, "Lyrics\\leftAlign", onLeftAlignToggled},
        {mw::选择框_桌面模块, "Moudle\\switch", onExtensionSwitchToggled},
        {mw::选择框_桌面模块_音乐歌词, "Moudle\\showLyrics", onExtensionLyricsToggled},
        {mw::选择框_桌面模块_音乐信息, "Moudle\\showMusicInfo", onExtensionMusicInfoToggled},
        {mw::选择框_桌面模块_音乐频谱, "Moudle\\showSpectrum", onExtensionSpectrumToggled},
        {mw::选择框_桌面模块_标识, "Moudle\\showKelCopyright", onExtensionBrandToggled},
    };
    for (const CompanionSwitch& s : switches) {
        auto* box = w->control<kit::CheckBox>(s.box);
        box->onClick = [box, s] {
            const bool checked = box->isChecked();
            if (s.handler)
                s.handler(checked);
            else
                writeSetting(s.setting, checked ? kTrueText : kFalseText, WriteOrigin::User);
        };
    }
    w->control<kit::Button>(mw::按钮_桌面歌词_字体色)->onClick = [w] { onDesktopLyricsColourClicked(w); };
    w->control<kit::Button>(mw::按钮_云搜索1)->onClick = sendTestInfoToExtension;
    w->control<kit::Button>(mw::按钮_云搜索2)->onClick = sendTestLyricToExtension;
}

void onDesktopLyricsColourClicked(MainWindow* w) {
    openColourPicker("Lyrics\\fontColor", w, w->control<kit::Button>(mw::按钮_桌面歌词_字体色));
}
