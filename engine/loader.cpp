// The program's side of the engine: each operation loads the engine module
// on first use and forwards to it. An installed program finds the module
// beside it, in ../lib/kelvo; a program in the build folder looks along its
// library search path, which holds the module's build folder.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/api.h"
#include "engine/errors.h"
#include "engine/recording.h"

namespace engine {
namespace {

// Each folder is tried by full path, as the loader would search them for
// the program: a plain file name would be searched for the caller of
// dlopen, which is not the program when a sanitizer intercepts the call.
void* openModule() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        std::string installed = dir + "/../lib/kelvo/" + kModuleFile;
        if (access(installed.c_str(), F_OK) == 0) return dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (void* program = dlopen(nullptr, RTLD_NOW)) {
        Dl_serinfo size{};
        if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > sizeof(Dl_serinfo)) {
            std::vector<char> buffer(size.dls_size);
            auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
            info->dls_size = size.dls_size;
            info->dls_cnt = size.dls_cnt;
            if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
                for (unsigned i = 0; i < info->dls_cnt; ++i) {
                    std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + kModuleFile;
                    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
                }
            }
        }
    }
    return dlopen(kModuleFile, RTLD_NOW | RTLD_LOCAL);
}

const Operations* loadOperations() {
    void* module = openModule();
    if (!module) {
        std::fprintf(stderr, "kelvo: the audio engine could not be loaded: %s\n", dlerror());
        return nullptr;
    }
    using Entry = const Operations* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, kOperationsSymbol));
    const Operations* ops = entry ? entry() : nullptr;
    if (!ops || ops->version != kOperationsVersion) {
        std::fprintf(stderr, "kelvo: %s is not this program's audio engine\n", kModuleFile);
        dlclose(module);
        return nullptr;
    }
    return ops;  // stays loaded: device and decode threads run its code until exit
}

const Operations* operations() {
    static const Operations* const ops = loadOperations();
    return ops;
}

}  // namespace

// Recordings are not the module's: they run in this program (recording.h).
// Weak, so that a program that never records does not take in the
// recording and SDL for free() alone.
[[gnu::weak]] bool releaseRecordings();

namespace {

// What a forwarded call does in this program after the module's part:
// nothing, but free() also ends the program's recordings.
template <auto Operation, typename Ret>
void afterForward(const Ret&) {}

template <>
void afterForward<&free, bool>(const bool& freed) {
    if (freed && releaseRecordings) releaseRecordings();
}

}  // namespace

// Each call leaves its outcome in this program's error code, where the
// recording's calls leave theirs.
#define KELVO_ENGINE_FORWARD(ret, name, params, args, failed)    \
    ret name params {                                            \
        const Operations* ops = operations();                    \
        if (!ops) return failWith(ErrorCode::kInit, failed);     \
        ret result = ops->name args;                             \
        setLastError(ops->errorGetCode());                       \
        afterForward<&name>(result);                             \
        return result;                                           \
    }
KELVO_ENGINE_OPERATIONS(KELVO_ENGINE_FORWARD)
#undef KELVO_ENGINE_FORWARD

}  // namespace engine
