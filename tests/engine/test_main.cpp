#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_env.h"

// The default main, plus the dummy audio driver when none was chosen: the
// ctest environment of the shared test function does not reach every case.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
