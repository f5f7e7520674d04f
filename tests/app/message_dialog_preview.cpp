// Shows the main window with a message dialog over it, for the screenshot
// script. Arguments: theme (0 light, 1 dark), icon kind, button set.

#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "app/common/globals.h"
#include "app/common/message_dialog.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/program/window_assembly.h"
#include "kit/font.h"
#include "kit/qt_translations.h"

// Shows a main window at a fixed spot and, 100 ms later, a message dialog over it, using optional
// arguments for theme, icon and button set (defaults 1, 3 and 2). The process ends through
// std::exit: code 0 when the dialog returns 1 and code 1 for any other result.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kit::installQtTranslations();
    theme::applyDarkTheme();
    QApplication::setFont(kit::uiFont(13));
    QApplication::setQuitOnLastWindowClosed(false);
    const int theme = argc > 1 ? std::atoi(argv[1]) : 1;
    const int icon = argc > 2 ? std::atoi(argv[2]) : 3;
    const int buttons = argc > 3 ? std::atoi(argv[3]) : 2;
    mainWindow = createMainWindow();
    mainWindow->move(197, 94);
    mainWindow->show();
    QTimer::singleShot(100, [=] {
        int r = showMessageDialog(mainWindow, "Kelvo音乐", icon,
                                  "音频播放失败，请检查音频格式或音频设备连接！是否跳过这首歌，继续播放下一首？",
                                  {.ownerControl = mainWindow, .buttonSet = buttons, .theme = theme});
        std::exit(r == 1 ? 0 : 1);
    });
    return QApplication::exec();
}
