/*
 * Reads the home page address from an environment variable, falling back to a built-in default
 * when it is unset or empty.
 */
#include "app/deployment.h"

#include <cstdlib>

namespace {
std::string fromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string homePageAddress() { return fromEnv("KELVO_HOME_PAGE", "https://kelvo.example.org/"); }
