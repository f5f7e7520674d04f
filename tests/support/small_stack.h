#pragma once
// Runs work on a thread with a small stack and waits for it to end.
//
// Code that recursed once per level of a deep input would run past the end
// of that stack and crash, whatever the machine's default stack size: every
// call takes at least 16 bytes (a return address, kept aligned), so a walk of
// N levels by recursion needs N * 16 bytes or more. A test that feeds
// kLevelsPastSmallStack levels or more proves the walk is a loop, at a depth
// cheap enough to build under the sanitizers.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace testenv {

// Room, with a wide margin, for the deepest loop-based call chain of the
// code under test in a sanitizer build (whose frames are several times
// larger than in a release build).
inline constexpr std::size_t kSmallStackBytes = 64 * 1024;
// Levels whose recursion would need four times that stack at the least.
inline constexpr std::size_t kLevelsPastSmallStack = 4 * kSmallStackBytes / 16;

// False when the thread could not be started (work has not run).
inline bool runOnSmallStack(const std::function<void()>& work, std::size_t stackBytes = kSmallStackBytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread{};
    const bool started =
        pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
        pthread_create(
            &thread, &attr,
            [](void* w) -> void* {
                (*static_cast<const std::function<void()>*>(w))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace testenv
