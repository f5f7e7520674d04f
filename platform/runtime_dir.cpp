#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

RuntimeDirResult ensurePrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, "cannot create " + path + ": " + std::strerror(errno)};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {{}, "cannot inspect " + path + ": " + std::strerror(errno)};
    if (!S_ISDIR(st.st_mode)) return {{}, path + " is not a directory"};
    if (st.st_uid != geteuid()) return {{}, path + " belongs to another user"};
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return {{}, "cannot make " + path + " private: " + std::strerror(errno)};
    return {path, {}};
}

RuntimeDirResult runtimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return ensurePrivateDir(std::string(xdg) + "/kelvo");
    return ensurePrivateDir("/tmp/kelvo-" + std::to_string(geteuid()));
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
    fs::create_directories(base, ec);
    for (const fs::path& p : {kelvo, folder}) {
        if (!ensurePrivateDir(p.string()).ok()) return {};
    }
    return folder.string();
}
