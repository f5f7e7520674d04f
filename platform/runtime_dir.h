#pragma once
// The per-user runtime folder for sockets and lock files: $XDG_RUNTIME_DIR/kelvo,
// or /tmp/kelvo-UID when the session has no runtime dir. The folder is created
// 0700 and refused unless it is a real directory owned by this user that no one
// else can enter, so another user cannot plant a socket or lock file for us.
// Another user can still take the name in /tmp first (a folder or a link of
// theirs): then $XDG_CACHE_HOME/kelvo/run, which only this user can make, is
// the folder; every copy of the program decides the same way.

#include <string>

struct RuntimeDirResult {
    std::string path;   // empty on failure
    std::string error;  // why it failed
    bool ok() const { return !path.empty(); }
};

RuntimeDirResult runtimeDir();

// The choice without a session runtime dir: `shared` (normally
// /tmp/kelvo-UID) when it is a private folder of ours, else the run folder
// in the user's cache.
RuntimeDirResult runtimeDirWithout(const std::string& shared);

// Creates (0700) and checks one folder as described above: a real directory
// of this user, made exactly 0700. Also the check of every other private
// folder of the program (the saved streams).
RuntimeDirResult ensurePrivateDir(const std::string& path);

// $XDG_CACHE_HOME/kelvo/<name> (else ~/.cache/kelvo/<name>), both kelvo and
// <name> made private as above; "" when it cannot be made safe.
std::string privateCacheFolder(const std::string& name);
