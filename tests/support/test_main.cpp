#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_env.h"

// Every test process gets its own registry file and XDG folders; they are
// removed when the process ends normally.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // CTest hands only the first entry of the test environment through (the
    // list is flattened on its way), so the audio driver is set here as well:
    // without it the engine would look for a real sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testenv::isolateUserEnvironment();
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
