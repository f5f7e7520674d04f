// The login-status check behind the main window's login label.

#include "app/common/globals.h"
#include "app/online_pages/login_window.h"
#include "kit/label.h"
#include "kit/spinner.h"
#include "online/catalogue_workers.h"
#include "online/cookie_store.h"
#include "online/login.h"

void refreshLoginStatus() {
    kit::Label* label = loginLabel();
    if (!label) return;
    if (!loadLoginCookie().empty()) label->setText(kLoginCheckingText);
    // One check at a time: a later one replaces a check still running, so an
    // older answer never overwrites a newer login.
    startLoginStatusCheck(apiBaseUrl, [](const LoginStatus& status) {
        kit::Label* label = loginLabel();
        if (!label) return;
        if (status.requested) userId = status.userId;
        loggedIn = status.loggedIn();
        label->setText(status.labelText());
        if (kit::Spinner* spinner = startupSpinner()) spinner->hide();
    });
}
