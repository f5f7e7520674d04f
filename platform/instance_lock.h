#pragma once
// One running copy per user and program: an exclusive flock on a lock file in
// the runtime folder. The lock belongs to the open file, so it goes away with
// the process however it ends (a killed copy leaves nothing behind), and the
// file is opened close-on-exec so a started child or a re-executed program
// never inherits it.

#include <string>
#include <string_view>

enum class InstanceLockState {
    Acquired,      // this process is the first copy and now holds the lock
    HeldByOther,   // another process holds it
    Unavailable,   // no lock could be taken (runtime folder or file unusable)
};

struct InstanceLockResult {
    InstanceLockState state = InstanceLockState::Unavailable;
    std::string error;
};

// The lock file name for an instance id: characters outside [A-Za-z0-9._-] become '_'.
std::string instanceLockFileName(std::string_view id);

// Takes the lock for the id and keeps it for the rest of the process life.
// Asking again for an id this process already holds gives Acquired.
InstanceLockResult acquireInstanceLock(std::string_view id);

// Takes the lock in the given folder (tests); same rules.
InstanceLockResult acquireInstanceLockIn(const std::string& folder, std::string_view id);
