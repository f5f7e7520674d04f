#pragma once
// The agreement window and the program's restart.

#include <string>

// 1 while the agreement window is open because the settings page opened it.
extern int eulaFromSettings;

// The agreement text (UTF-8, LF line breaks).
const std::string& agreementText();

// The version of the agreement the user must have accepted.
inline constexpr const char* kAgreementVersion = "1.3";

// Opens the agreement window modally over the owner (none from the settings
// page); returns when it is gone. Closing it ends the program; accepting stores
// the version and, unless the settings page opened it, restarts the program.
void loadEulaWindow(class QWidget* owner);

// The settings page's "用户许可" button.
void openEulaWindow();

// The program replaces itself with a fresh copy of its own file, with the
// arguments it was started with, so the new copy starts as if started anew
// (the instance lock is close-on-exec and goes with the old image). When the
// file is missing nothing happens. The exit routine does not run.
void restartProgram(int delaySeconds = 0);
