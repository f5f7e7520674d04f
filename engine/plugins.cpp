/*
 * Finds the Plugins folder beside the running program, checks an add-on's place, type, owner and
 * write bits, then loads it and keeps it loaded if its exported format list is well formed.
 */
#include "engine/plugins.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace engine {
namespace fs = std::filesystem;

namespace {

bool safeToLoad(const fs::path& p, bool folder) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the type check. The owner must be the
    // running user or root, and neither group nor others may write.
    if (lstat(p.c_str(), &st) != 0) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != getuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool validFormatList(const std::string& list) {
    if (list.empty() || list.size() > 1024) return false;
    for (char c : list)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',')) return false;
    return true;
}

}  // namespace

std::string pluginFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / "Plugins").string();
}

Result<std::string> loadPluginFormats(const std::string& path) {
    std::error_code ec;
    fs::path folder = fs::canonical(pluginFolder(), ec);
    if (ec) return Error{ErrorCode::kNotAllowed, "no plug-in folder beside the program"};
    fs::path file = fs::canonical(path, ec);
    if (ec) return Error{ErrorCode::kFileOpen, "cannot find " + path};
    // Both paths are canonical, so links and ".." are resolved first; only a file directly in the
    // folder passes, not one in a subfolder. An empty folder path fails canonical and gives
    // kNotAllowed.
    if (file.parent_path() != folder) return Error{ErrorCode::kNotAllowed, path + " is outside " + folder.string()};
    if (!safeToLoad(folder, true) || !safeToLoad(file, false))
        return Error{ErrorCode::kNotAllowed, path + " may be written by others"};
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Error{ErrorCode::kFormat, std::string("dlopen: ") + dlerror()};
    using FormatsFn = const char* (*)();
    auto fn = reinterpret_cast<FormatsFn>(dlsym(lib, "kelvoEngineFormats"));
    const char* formats = fn ? fn() : nullptr;
    // A missing symbol or a null list becomes empty, which fails validation and unloads the
    // library.
    std::string list = formats ? formats : "";
    if (!validFormatList(list)) {
        dlclose(lib);
        return Error{ErrorCode::kFormat, path + " is not an engine add-on"};
    }
    return list;  // the library stays loaded, as its formats stay allowed
}

}  // namespace engine
