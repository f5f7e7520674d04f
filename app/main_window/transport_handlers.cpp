// The bottom bar's transport controls, the volume popup and the keys.

#include <QApplication>
#include <QGuiApplication>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "app/common/globals.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/main_window/playback_handlers.h"
#include "app/main_window/window_links.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/slider.h"
#include "playback/audio_player.h"
#include "playback/transport.h"

void toggleVolumePopup() {
    auto* panel = mainWindow->control<kit::Panel>(mw::遮罩_播放设备);
    auto* button = mainWindow->control<kit::Button>(mw::音乐控件_声音调节);
    if (panel->isVisible()) {
        panel->hide();
        button->setSelected(false);
        return;
    }
    mainWindow->control<kit::Label>(mw::标题2)->setText(audioPlayer.deviceName(1));
    mainWindow->control<kit::Slider>(mw::滑块条EX2)->setValue(std::atoi(readSetting("soundDegree", "100").c_str()));
    panel->show();
    panel->raise();
    button->setSelected(true);
}

void onVolumeSliderChanged(int value) { applyVolume(value); }
void onVolumeSliderReleased() { applyVolume(mainWindow->control<kit::Slider>(mw::滑块条EX2)->value()); }

namespace {

// A text box that takes typing has the keyboard: its Space is a character,
// and Ctrl+Left and Ctrl+Right move its cursor by a word.
bool typingIntoTextBox() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(focus)) return !rich->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
    return false;
}

}  // namespace

void onMainWindowKeyDown(int key) {
    if ((key == Qt::Key_Space || key == Qt::Key_Left || key == Qt::Key_Right) && typingIntoTextBox()) return;
    // The codes shortcutForKey takes for the keys the shortcuts use.
    int code = 0;
    switch (key) {
    case Qt::Key_Space: code = 32; break;
    case Qt::Key_Right: code = 39; break;
    case Qt::Key_Left: code = 37; break;
    case Qt::Key_D: code = 68; break;
    case Qt::Key_M: code = 77; break;
    default: return;
    }
    const bool exactlyCtrl = QGuiApplication::keyboardModifiers() == Qt::ControlModifier;
    switch (shortcutForKey(code, exactlyCtrl)) {
    case ShortcutAction::TogglePlayPause: togglePlayPause(); break;
    case ShortcutAction::PlayNext: playNext(); break;
    case ShortcutAction::PlayPrevious: playPrevious(); break;
    // After the key: a form loaded inside the forms' key watch would see
    // the same key press again and toggle back.
    case ShortcutAction::ToggleDesktopLyrics: QTimer::singleShot(0, qApp, toggleDesktopLyrics); break;
    case ShortcutAction::OpenMiniWindow: QTimer::singleShot(0, qApp, openMiniWindow); break;
    case ShortcutAction::None: break;
    }
}
