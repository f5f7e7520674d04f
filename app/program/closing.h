#pragma once
// Closing the main window: the close prompt, the exit button, and ending on
// SIGTERM or SIGINT.

#include "app/common/program_control.h"  // quitKelvo

class MainWindow;

// Builds the close prompt panel (hidden) over the window's frame and binds
// the window's close query, the exit button and the prompt's buttons.
void buildClosePrompt(MainWindow* w);
void connectClosingHandlers(MainWindow* w);

// The window's close query: true lets the close go on.
bool onMainWindowCloseQuery();
void onExitButtonClicked();
void onClosePromptConfirmed();
void hideClosePrompt();

// Hides the main window to the notification area; without a tray host it
// minimises instead, so the window can still be reached.
void hideMainWindowToTray();

void keepPlayPositionAtEnd();

// SIGTERM and SIGINT end the program through quitKelvo on the window thread.
// Needs the application object; call once.
void installTerminationSignals();

// Ends the program with code 1 when its X server is gone: the play position
// is saved as on every end, the extension told to close, and nothing touches
// the display again.
[[noreturn]] void endOnLostDisplay();

// Qt ends the program with exit(1) when its X connection breaks, which runs
// the destructors of static objects while workers, the audio thread and
// the bus connection still run (a crash). This routes that end, and any
// other exit() the program did not ask for, through endOnLostDisplay.
// Needs the application object; call once.
void installLostDisplayGuard();
