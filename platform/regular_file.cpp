#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// File systems whose "regular files" are views of the kernel: reading them
// gives process memory, settings or endless text, never a stored song.
constexpr std::array<unsigned long, 23> kKernelFileSystems = {
    PROC_SUPER_MAGIC,    SYSFS_MAGIC,         DEVPTS_SUPER_MAGIC,  DEBUGFS_MAGIC,       TRACEFS_MAGIC,
    SECURITYFS_MAGIC,    CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,        PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,      SELINUX_MAGIC,       SMACK_MAGIC,         BINFMTFS_MAGIC,      NSFS_MAGIC,
    ANON_INODE_FS_MAGIC, PIPEFS_MAGIC,        SOCKFS_MAGIC,        0x19800202 /* mqueue */,        USBDEVICE_SUPER_MAGIC,
    RDTGROUP_SUPER_MAGIC,      0x62656570 /* configfs */, 0x65735543 /* fusectl */};

bool onKernelFileSystem(const struct statfs& fs) {
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(kKernelFileSystems.begin(), kKernelFileSystems.end(), type) != kKernelFileSystems.end();
}

}  // namespace

bool isStoredRegularFile(const std::string& path) {
    struct stat st {};
    struct statfs fs {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::statfs(path.c_str(), &fs) == 0 && !onKernelFileSystem(fs);
}

FileDescriptor openRegularFile(const std::string& path) {
    // O_NONBLOCK makes the open of a FIFO return at once; the type is then
    // checked on what was opened, so the path cannot change in between.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    struct statfs fs {};
    if (::fstatfs(fd.get(), &fs) != 0) return {};
    if (!S_ISREG(st.st_mode) || onKernelFileSystem(fs)) {
        fd.reset();
        errno = ENXIO;
        return fd;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}
