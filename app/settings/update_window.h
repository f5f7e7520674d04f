#pragma once
// The update check's start and the update window: the notice of the check,
// the installer's download with its progress, and the installer's start.
//
// The check runs on a worker; the window, like every window, lives on the
// window thread, and the check's worker waits until it is gone. The download
// runs as a download task of its own; its reports reach the window through
// the window thread.

#include <functional>
#include <string>

#include <QPointer>

#include "foundation/workers.h"

class QWidget;
namespace kit {
class Form;
}

// The shared state of the latest check, written by startUpdateCheck. Each
// check's worker takes its own copy, so a second check cannot change the
// first one's values.
extern QWidget* updateParentWindow;
extern QWidget* updateParentUnit;
extern std::string updateManifestUrl;
extern bool updateSilent;

// The notice the update window shows, replaced by the next notice.
extern std::string updateTitle;
extern std::string updateSubtitle;
extern std::string updateLogText;
extern std::string updatePackageUrl;
extern bool updateForced;

// The settings page's "检查更新".
void onCheckUpdateClick();

// Starts a check on a worker and returns at once. An empty manifest address
// stands for the built-in one; a silent check shows nothing when this copy
// is current.
WorkerHandle startUpdateCheck(QWidget* parentWindow, QWidget* parentControl, const std::string& manifestUrl = {},
                              bool silent = false);

// One check's own copy of the shared state, taken when it starts.
struct UpdateCheck {
    std::string applicationKey;
    std::string version;
    std::string manifestUrl;
    bool silent = false;
    QPointer<QWidget> parentWindow;
    QPointer<QWidget> parentControl;
};

// The check's worker: fetches the manifest and, when it has a notice for
// this copy, opens the update window on the window thread and waits for it.
WorkerHandle startUpdateThread(std::function<void(const WorkerContext&)> procedure);
void checkForUpdate(const UpdateCheck& check, const WorkerContext& worker);

// Window thread: sets the notice and opens the update window modally over
// the parent; returns when the window is gone.
void openUpdateWindow(const std::string& title, const std::string& subtitle, const std::string& logText,
                      const std::string& packageUrl, bool forced, QWidget* parentWindow, QWidget* parentControl);

// The open update window; null when none is open.
kit::Form* currentUpdateWindow();

// How the window ends the program ("退出程序", and after the installer has
// started); quitKelvo unless a test puts something else here.
extern std::function<void()> updateProgramEnd;
