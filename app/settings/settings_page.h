#pragma once
// The settings page (page 4 of the main tab): check boxes that each write
// their setting when clicked, the colour picker, the lyric font, the
// now-playing export test and the buttons that open other windows or pages.
// The page keeps no state of its own: it is filled when it is opened and on
// "刷新", and every control writes at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/main_window/window_links.h"  // loadSettingsPage

class MainWindow;
class QWidget;
namespace kit {
class Button;
}

// Builds the page's controls into the settings tab and the colour-picker
// panel over the window's frame, and binds their handlers.
void buildSettingsPage(MainWindow* w);
void connectSettingsHandlers(MainWindow* w);

// The check boxes of the desktop lyrics window and of the desktop extension,
// and the extension's test buttons, whose handlers belong to those windows.
void connectCompanionSwitches(MainWindow* w);

void onSettingsRefreshClicked();

// Shows one settings-tab page (the header buttons above the tab).
void showSettingsTabPage(int index);

// Check-box handlers: each writes its box's state as "真" or "假".
void onDisabledBlurToggled();
void onGetLyricsToggled();
void onTranslationToggled();
void onFadeInOutToggled();
void onAutoPlayToggled();
void onClosingPromptToggled();

// Colours are stored as the signed decimal text of the 32-bit ARGB value.
std::string colourTextOf(std::uint32_t argb);
// A text that does not start with a number gives 0.
std::uint32_t colourOfText(std::string_view text);

// The picker writes the chosen colour to the setting and into the caption of
// the target control; opening it again replaces the target.
void openColourPicker(std::string_view settingName, QWidget* targetWindow, kit::Button* targetControl);
void onColourPicked();
void closeColourPicker();
void onPlayPageColourClicked();
void onDesktopLyricsColourClicked(MainWindow* w);

void onPlayPageFontClicked();

void readPlayInfoTest();
void writePlayInfoTest();

// Where the version history and the user group are. Deployment values, each
// overridable by the environment (KELVO_UPDATE_PAGE, KELVO_GROUP_LINK).
std::string updatePageAddress();
std::string chatGroupAddress();
void openUpdatePage();
void openChatGroupLink();
