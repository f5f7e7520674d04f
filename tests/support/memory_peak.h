#pragma once
// The process's memory as the kernel counts it, for tests that bound what an
// operation may take.

#include <cstdlib>
#include <fstream>
#include <string>

namespace testenv {

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
inline long statusKb(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// From now on VmHWM is the peak since this call; false when the kernel
// refused.
inline bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

}  // namespace testenv
