// The music-folder panel and the folder scan's buttons.

#include "app/common/common_dialog.h"
#include "app/common/globals.h"
#include "app/common/message_dialog.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/geometry.h"
#include "kit/panel.h"
#include "playback/music_folders.h"

// The default picker opens the folder chooser owned by the main window, passing the UTF-8 title as
// a QString, and returns the chosen path converted back to std::string.
std::function<std::string(std::string_view title)> folderPicker = [](std::string_view title) {
    QString folder = chooseFolder(mainWindow, QString::fromUtf8(title.data(), title.size()));
    return folder.toStdString();
};

namespace {
// The edit box separates lines with LF; the setting keeps CR LF.
std::string toLf(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}
std::string toCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A CR is added only before an LF that does not already follow one, so "a\nb" and "a\r\nb"
        // both come out as "a\r\nb".
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}
}  // namespace

// With no picker set the result is empty, the same as a cancelled choice.
std::string pickFolder(std::string_view title) { return folderPicker ? folderPicker(title) : std::string(); }

void openMusicFolderPanel() {
    auto* panel = mainWindow->control<kit::Panel>(mw::遮罩_选择目录);
    panel->show();
    panel->raise();
    // The panel is centred in the window: an 800-pixel-wide window and the 460-pixel panel give a
    // left of 170.
    kit::setLeft(panel, kit::truncToInt(mainWindow->width() / 2.0 - panel->width() / 2.0));
    kit::setTop(panel, kit::truncToInt(mainWindow->height() / 2.0 - panel->height() / 2.0));
    mainWindow->control<kit::EditBox>(mw::编辑框_目录)->setText(toLf(readSetting("direct", firstMusicDirectory)));
}

void closeMusicFolderPanel() { mainWindow->control<kit::Panel>(mw::遮罩_选择目录)->hide(); }

void applyMusicDirectories() {
    std::string crlf = toCrLf(mainWindow->control<kit::EditBox>(mw::编辑框_目录)->text());
    MusicDirectoryCheck check = checkMusicDirectoryText(crlf);
    // Invalid text is reported and nothing is saved, and the panel stays open for editing.
    if (!check.ok) {
        showMessageDialog(mainWindow, "Kelvo音乐", check.iconKind, check.message,
                          {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
        return;
    }
    writeSetting("direct", crlf, WriteOrigin::User);
    // The list is read back from the stored setting, and the first folder becomes empty when no
    // folders remain.
    musicDirectories = musicDirectoriesOf(readSetting("direct", ""));
    firstMusicDirectory = musicDirectories.empty() ? std::string() : musicDirectories.front();
    startMusicDirectoryScan(musicDirectories);
    closeMusicFolderPanel();
}

void addMusicDirectoryByPicker() {
    std::string folder = pickFolder("选择目录");
    auto* edit = mainWindow->control<kit::EditBox>(mw::编辑框_目录);
    edit->setText(toLf(panelTextWithFolder(toCrLf(edit->text()), folder)));
}

void rescanMusicDirectories() { startMusicDirectoryScan(musicDirectories); }
