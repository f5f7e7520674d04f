/*
 * Creates the main window, runs each builder that adds the close prompt, settings page and login
 * status, adds playback, then connects the closing, settings, catalogue and tray handlers. Returns
 * the window to the caller.
 */
#include "app/program/window_assembly.h"

#include "app/companions/tray_popup.h"
#include "app/main_window/main_window.h"
#include "app/online_pages/catalogue_pages.h"
#include "app/online_pages/login_window.h"
#include "app/program/closing.h"
#include "app/settings/settings_page.h"

MainWindow* createMainWindow() {
    auto* w = new MainWindow();
    buildClosePrompt(w);
    buildSettingsPage(w);
    buildLoginStatus(w);
    w->addPlaybackAndConnect();
    connectClosingHandlers(w);
    connectSettingsHandlers(w);
    connectCataloguePages(w);
    connectTrayIcon(w);
    return w;
}
