#pragma once
// What the user is told when the settings store fails: a store that was
// broken and kept aside, one that cannot be opened, one that cannot be
// written. Each is told once a run, in a message over the main window.

#include "platform/registry.h"

#include <string>

// The message for a problem (program text).
std::string settingsStoreProblemText(const RegistryProblem& problem);

// From start-up on, every problem of the store becomes a message on the
// window thread (on stderr while there is no main window).
void watchSettingsStore();
