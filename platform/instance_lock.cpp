#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace {
// Lock descriptors held by this process, by lock file path; never closed, the
// process end releases them.
std::mutex heldMutex;
std::map<std::string, int>& heldLocks() {
    static auto* held = new std::map<std::string, int>();
    return *held;
}
}  // namespace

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

InstanceLockResult acquireInstanceLockIn(const std::string& folder, std::string_view id) {
    const std::string path = folder + "/" + instanceLockFileName(id);
    std::lock_guard guard(heldMutex);
    if (heldLocks().count(path)) return {InstanceLockState::Acquired, {}};
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {InstanceLockState::Unavailable, "cannot open " + path + ": " + std::strerror(errno)};
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return {InstanceLockState::HeldByOther, {}};
        return {InstanceLockState::Unavailable, "cannot lock " + path + ": " + std::strerror(err)};
    }
    heldLocks()[path] = fd;
    return {InstanceLockState::Acquired, {}};
}

InstanceLockResult acquireInstanceLock(std::string_view id) {
    RuntimeDirResult dir = runtimeDir();
    if (!dir.ok()) return {InstanceLockState::Unavailable, dir.error};
    return acquireInstanceLockIn(dir.path, id);
}
