#pragma once
// The host watch: Perchlet lives only while Kelvo's main window does. The host
// is named by its X11 window id; when that window is gone, any top-level
// window whose title contains the text still counts.

#include <cstdint>
#include <string>
#include <vector>

struct WindowRecord {
    std::uint32_t window = 0;
    std::int64_t processId = 0;  // _NET_WM_PID, 0 when unknown
    std::string title;
    std::string className;
};

// The window of the id in the text (read as C's atoi reads), when it exists;
// else the first top-level window whose title contains the text; else 0.
std::uint32_t findWindowByHandleOrTitle(const std::string& text);
// The top-level windows (the root's children and the managed clients).
int listTopLevelWindows(std::vector<WindowRecord>& records);
std::int64_t windowProcessId(std::uint32_t window);
