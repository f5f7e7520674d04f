#pragma once
// Kelvo's start-up sequence: the created event of the main window.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QPoint>

#include "app/common/globals.h"  // instanceId and the version


// Steps 1 to 9 of the start-up in the window's created event; the steps from
// the audio engine on follow from the event loop, once the window's first
// frame is painted.
void onMainWindowCreated();
void finishStartup();

// Step 17, the silent update check, as the program sets it (tests that drive
// the start-up in their own process leave it empty and ask no update server).
// Run by finishStartup, so a second copy that hands its file over and ends
// never starts it.
extern std::function<void()> silentUpdateCheckAtStartup;

// Step 10: the audio player on the default output device, its add-ons, and
// the user's volume; a failure is reported and start-up goes on.
void startAudioEngine();

bool setAppInfo(std::string_view key, std::string_view version, std::string_view name = {},
                std::string_view homePage = {});

// The window's origin centred on a screen, each half computed in floating
// point and cut toward zero.
QPoint centredOrigin(int screenWidth, int screenHeight, int width, int height);

// The command-line arguments without the program path, exactly as given.
std::vector<std::string> readCommandLine(const std::vector<std::string>& argv);
