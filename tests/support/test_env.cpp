#include "tests/support/test_env.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace testenv {

namespace {
fs::path g_root;

// Inside the isolated root once there is one: the fixture folders a test
// process keeps to its end then go with the root when it ends.
fs::path makeTempFolder(const char* prefix) {
    const fs::path base = g_root.empty() ? fs::temp_directory_path() : g_root;
    std::string pattern = (base / prefix).string() + "XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
}
}  // namespace

TempDir::TempDir() : path_(makeTempFolder("kelvo-test-")) {}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void isolateUserEnvironment() {
    if (!g_root.empty()) return;
    g_root = makeTempFolder("kelvo-user-");
    const struct { const char* name; const char* sub; } dirs[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& d : dirs) {
        fs::path p = g_root / d.sub;
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
        setenv(d.name, p.c_str(), 1);
    }
    setenv("KELVO_REGISTRY", (g_root / "registry.sqlite3").c_str(), 1);
    // The desktop's session bus is shared by every program of the user: a test
    // gets a bus of its own (scripts/with_xvfb.sh marks it) or none, so that
    // its media keys and tray icon never meet another test's or the desktop's.
    if (!std::getenv("KELVO_PRIVATE_BUS"))
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_root / "no-bus").string()).c_str(), 1);
}

const fs::path& isolatedRoot() { return g_root; }

void writeFile(const fs::path& file, const std::string& bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void feedDiskCaptureASine(const std::filesystem::path& dir, int rate, double frequency, double amplitude) {
    std::vector<float> input(static_cast<std::size_t>(rate) * 10 * 2);
    for (std::size_t f = 0; f < input.size() / 2; ++f)
        input[2 * f] = input[2 * f + 1] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / rate));
    std::string bytes(input.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), input.data(), bytes.size());
    writeFile(dir / "in.raw", bytes);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
}

}  // namespace testenv
