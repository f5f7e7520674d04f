#pragma once
// Add-ons: shared objects from the program's own "Plugins" folder that allow
// more container formats (see engine.h).

#include <string>

#include "engine/result.h"

namespace engine {

// The demuxer names an add-on at `path` allows, after loading it; it stays
// loaded for the life of the process.
Result<std::string> loadPluginFormats(const std::string& path);

// The folder add-ons may come from: "Plugins" beside the running program.
std::string pluginFolder();

}  // namespace engine
