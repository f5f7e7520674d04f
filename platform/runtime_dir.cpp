/*
 * Chooses and checks the per-user runtime folder. ensurePrivateDir creates one folder 0700 and
 * accepts it only when, opened without following a link, it is a directory owned by the effective
 * user, tightening its mode to 0700 if needed. runtimeDir uses $XDG_RUNTIME_DIR/kelvo when that
 * variable is an absolute path; otherwise runtimeDirWithout tries /tmp/kelvo-UID and falls back to
 * the cache "run" folder that privateCacheFolder makes.
 */
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

RuntimeDirResult ensurePrivateDir(const std::string& path) {
    // An existing entry of that name, of whatever kind, is not an error here; the checks below
    // decide.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, "cannot create " + path + ": " + std::strerror(errno)};
    // Opened without following a link, then checked and tightened through the
    // descriptor: what is checked is what is used.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, a symbolic link as the last component gives ELOOP.
        if (errno == ELOOP || errno == ENOTDIR) return {{}, path + " is not a directory"};
        return {{}, "cannot inspect " + path + ": " + std::strerror(errno)};
    }
    struct stat st {};
    std::string error;
    if (fstat(fd, &st) != 0) error = "cannot inspect " + path + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode)) error = path + " is not a directory";
    else if (st.st_uid != geteuid()) error = path + " belongs to another user";
    else if ((st.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0)
        error = "cannot make " + path + " private: " + std::strerror(errno);
    close(fd);
    if (!error.empty()) return {{}, error};
    return {path, {}};
}

RuntimeDirResult runtimeDirWithout(const std::string& shared) {
    RuntimeDirResult r = ensurePrivateDir(shared);
    if (r.ok()) return r;
    // The shared folder's reason appears only when the cache fallback also fails.
    const std::string own = privateCacheFolder("run");
    if (own.empty()) return {{}, r.error + ", and no private folder could be made in the cache"};
    return {own, {}};
}

RuntimeDirResult runtimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is ignored; a failure of this folder is returned as is, with no
    // fallback.
    if (xdg && xdg[0] == '/') return ensurePrivateDir(std::string(xdg) + "/kelvo");
    return runtimeDirWithout("/tmp/kelvo-" + std::to_string(geteuid()));
}

std::string privateCacheFolder(const std::string& name) {
    namespace fs = std::filesystem;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (cache && cache[0] == '/') base = cache;
    else if (home && home[0] == '/') base = fs::path(home) / ".cache";
    else return {};
    const fs::path kelvo = base / "kelvo";
    const fs::path folder = kelvo / name;
    std::error_code ec;
    // Its error is ignored: a folder that could not be made fails the checks below.
    fs::create_directories(base, ec);
    // kelvo is checked before the named folder is made inside it.
    for (const fs::path& p : {kelvo, folder}) {
        if (!ensurePrivateDir(p.string()).ok()) return {};
    }
    return folder.string();
}
