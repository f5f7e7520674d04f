#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

// Every test process gets its own registry file and XDG folders; they are
// removed when the process ends normally.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
