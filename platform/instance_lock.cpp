/*
 * Keeps per-process instance locks. Each is an flock on a file named by instanceLockFileName, with
 * the descriptor kept in heldLocks under heldMutex. Acquiring reopens when a releasing holder has
 * just removed the file. Releasing deletes the file while it is still locked.
 * removeStaleInstanceLocksIn deletes files with a prefix that no process holds.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace {
// Lock descriptors held by this process, by lock file path; never closed, the
// process end releases them.
std::mutex heldMutex;
// Allocated once and never destroyed, so it stays usable while other static objects are torn down.
// It is only touched under heldMutex.
std::map<std::string, int>& heldLocks() {
    static auto* held = new std::map<std::string, int>();
    return *held;
}
}  // namespace

// "org.app/x y" becomes "org.app_x_y.lock".
std::string instanceLockFileName(std::string_view id) {
    std::string name;
    name.reserve(id.size() + 5);
    for (char c : id) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        name += keep ? c : '_';
    }
    return name + ".lock";
}

namespace {
// The descriptor still names the file at the path (a releasing holder may
// have removed it between our open and our lock).
bool stillAtPath(int fd, const std::string& path) {
    struct stat opened {}, now {};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &now) == 0 && opened.st_dev == now.st_dev &&
           opened.st_ino == now.st_ino;
}
}  // namespace

InstanceLockResult acquireInstanceLockIn(const std::string& folder, std::string_view id) {
    const std::string path = folder + "/" + instanceLockFileName(id);
    std::lock_guard guard(heldMutex);
    // flock on a second open of the same file would conflict with this process's own lock. Asking
    // again therefore returns Acquired with taken false instead.
    if (heldLocks().count(path)) return {InstanceLockState::Acquired, {}, false};
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_NOFOLLOW makes the open fail when the path is a symbolic link.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return {InstanceLockState::Unavailable, "cannot open " + path + ": " + std::strerror(errno)};
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            if (err == EWOULDBLOCK) return {InstanceLockState::HeldByOther, {}};
            return {InstanceLockState::Unavailable, "cannot lock " + path + ": " + std::strerror(err)};
        }
        // The holder may have deleted the file before our flock, which would leave us locking a
        // file no one else can open. In that case this tries again on a fresh file, up to 8 times.
        if (!stillAtPath(fd, path)) {
            close(fd);
            continue;
        }
        heldLocks()[path] = fd;
        return {InstanceLockState::Acquired, {}, true};
    }
    return {InstanceLockState::Unavailable, "the lock file " + path + " keeps being replaced"};
}

void releaseInstanceLockIn(const std::string& folder, std::string_view id) {
    const std::string path = folder + "/" + instanceLockFileName(id);
    std::lock_guard guard(heldMutex);
    auto held = heldLocks().find(path);
    if (held == heldLocks().end()) return;
    // Deleted only when the path still names the file this process locked.
    if (stillAtPath(held->second, path)) unlink(path.c_str());
    close(held->second);
    heldLocks().erase(held);
}

void removeStaleInstanceLocksIn(const std::string& folder, std::string_view prefix) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name(entry->d_name);
        // The name needs at least one character between the prefix and ".lock".
        if (name.size() > prefix.size() + 5 && name.substr(0, prefix.size()) == prefix &&
            name.substr(name.size() - 5) == ".lock")
            names.emplace_back(name);
    }
    std::lock_guard guard(heldMutex);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (heldLocks().count(path)) continue;
        // Without O_CREAT, nothing new is made. O_NONBLOCK keeps a FIFO from holding the open.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Locked by nobody: removed while we hold it, so no one can take the removed file.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && stillAtPath(fd, path))
            unlink(path.c_str());
        close(fd);
    }
}

InstanceLockResult acquireInstanceLock(std::string_view id) {
    RuntimeDirResult dir = runtimeDir();
    if (!dir.ok()) return {InstanceLockState::Unavailable, dir.error};
    return acquireInstanceLockIn(dir.path, id);
}
