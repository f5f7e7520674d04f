/*
 * Defines the process-wide values that globals.h declares, and gives them a start value and a
 * reset.
 */
#include "app/common/globals.h"

AppInfo appInfo;
std::vector<std::string> musicDirectories;
std::string firstMusicDirectory;
std::vector<std::string> commandLineArgs;
std::string apiBaseUrl;
bool loggedIn = false;
std::string userId;
bool playPageFullScreen = false;
MainWindow* mainWindow = nullptr;

void initGlobals() {
    appInfo = {};
    musicDirectories.clear();
    commandLineArgs.clear();
}

// Empties the strings and lists that hold owned text. loggedIn, playPageFullScreen and mainWindow
// keep their values.
void freeGlobals() {
    appInfo = {};
    musicDirectories.clear();
    firstMusicDirectory.clear();
    commandLineArgs.clear();
    apiBaseUrl.clear();
    userId.clear();
}
