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
    bool taken = false;  // Acquired by this call, not held already
};

// The lock file name for an instance id: characters outside [A-Za-z0-9._-] become '_'.
std::string instanceLockFileName(std::string_view id);

// Takes the lock for the id and keeps it for the rest of the process life.
// Asking again for an id this process already holds gives Acquired.
InstanceLockResult acquireInstanceLock(std::string_view id);

// Takes the lock in the given folder (tests); same rules.
InstanceLockResult acquireInstanceLockIn(const std::string& folder, std::string_view id);

// Lets go of a lock this process holds and removes its file, so that a name
// used once (a socket per start) leaves nothing behind. The file is removed
// while still locked; a process that opened it just before finds it gone
// after locking and tries again on a new file. Nothing when not held.
void releaseInstanceLockIn(const std::string& folder, std::string_view id);

// Removes the lock files in the folder whose names start with the prefix and
// that no process holds: what copies that were killed left behind.
void removeStaleInstanceLocksIn(const std::string& folder, std::string_view prefix);
