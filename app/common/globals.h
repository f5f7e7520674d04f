#pragma once
// Kelvo's process-wide state, created before anything else runs and kept until
// the program ends. Owned by the window thread unless a note says otherwise.

#include <string>
#include <vector>

class MainWindow;

// The instance id that both the instance lock and the command pipe are named by.
inline constexpr const char* instanceId = "Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426";
inline constexpr const char* kAppVersion = "2.5.4.1";
inline constexpr const char* kProductName = "Kelvo音乐";
inline constexpr const char* kTrayTip = "Kelvo音乐 Ver 2.5.4.1";

// The program's identity, read by the update check and the update window.
struct AppInfo {
    std::string productName;
    std::string version;
    std::string applicationKey;
    std::string homePage;
};

extern AppInfo appInfo;
extern std::vector<std::string> musicDirectories;
extern std::string firstMusicDirectory;
// The command-line arguments without the program path.
extern std::vector<std::string> commandLineArgs;
extern std::string apiBaseUrl;
// The last login-status check found an account; its id ("" or decimal digits).
extern bool loggedIn;
extern std::string userId;
// The play page uses its full-screen layout.
extern bool playPageFullScreen;
// The start window; lives until the process ends.
extern MainWindow* mainWindow;

void initGlobals();
void freeGlobals();
