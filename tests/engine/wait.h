#pragma once

#include <chrono>
#include <thread>

namespace fixtures {

// Polls pred every 5 ms; false when it did not become true in time.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace fixtures
