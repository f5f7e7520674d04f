#pragma once
// What the user is told when the settings store fails: a store that was
// broken and kept aside, one that cannot be opened, one that cannot be
// written, one that another program kept locked while start-up waited for
// it, and a setting changed in a window that another program's lock keeps
// from being saved. Each is told in a message over the main window.

#include "platform/registry.h"

#include <chrono>
#include <string>

// The message for a problem (program text).
std::string settingsStoreProblemText(const RegistryProblem& problem);

// The message for a store at `path` that another program kept locked.
std::string settingsStoreBusyText(const std::string& path);

// The message for a setting that waits to be saved in the store at `path`.
std::string settingsUnsavedText(const std::string& path);

// Shows a message about the store over the main window and returns when it is closed.
void showSettingsStoreMessage(const std::string& text);

// A setting the user changed that is saved within this is no news; a lock
// held longer is.
inline constexpr std::chrono::milliseconds kUnsavedNoticeAfter{5000};

// From start-up on, every problem of the store becomes a message on the
// window thread (on stderr while there is no main window), once a run; so
// does the first setting the user changed in a window that still waits for
// another program's lock unsavedNoticeAfter after the change.
void watchSettingsStore(std::chrono::milliseconds unsavedNoticeAfter = kUnsavedNoticeAfter);
