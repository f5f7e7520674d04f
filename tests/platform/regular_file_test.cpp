/*
 * Checks openRegularFile and isStoredRegularFile against a real file, a symlink to it, kernel
 * pseudo-files reached through symlinks, two special files, a directory and a missing name. It
 * also checks that the returned FileDescriptor closes its descriptor when its last owner goes out
 * of scope. Each open runs under a time limit, so a call that blocks fails the test instead of
 * hanging it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>

#include "platform/regular_file.h"
#include "tests/support/special_files.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(RegularFile, OnlyRegularFilesOpenAndNothingWaits) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "song.mp3", "abc");
    fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
    // The kernel's files claim to be regular files; none of them is a song.
    fs::create_symlink("/proc/self/mem", dir / "mem.mp3");
    fs::create_symlink("/proc/self/status", dir / "status.mp3");
    fs::create_symlink("/sys/devices/system/cpu/online", dir / "online.mp3");
    testenv::SpecialFiles special(dir.path());  // x.mp3 and y.mp3
    ASSERT_TRUE(special.made());
    const struct {
        const char* name;
        // The errno expected when the open fails; isStoredRegularFile must be true exactly when
        // this is 0.
        int error;  // 0: opens
    } cases[] = {
        {"song.mp3", 0},      {"link.mp3", 0},       {"x.mp3", ENXIO},      {"y.mp3", ENXIO},      {".", ENXIO},
        {"missing.mp3", ENOENT}, {"mem.mp3", ENXIO}, {"status.mp3", ENXIO}, {"online.mp3", ENXIO},
    };
    for (const auto& c : cases) {
        std::string path = (dir / c.name).string();
        EXPECT_EQ(isStoredRegularFile(path), c.error == 0) << c.name;
        // Runs the open and the read under a 10 s limit; an empty result means the call never
        // returned, which an open that blocks on a special file would cause. The lambda captures
        // its own copy of path.
        auto got = testenv::resultWithin(10s, [path] {
            FileDescriptor fd = openRegularFile(path);
            int error = fd.valid() ? 0 : errno;
            std::string bytes(8, '\0');
            ssize_t n = fd.valid() ? ::read(fd.get(), bytes.data(), bytes.size()) : -1;
            // Both flags must hold for the case to pass: reads block because O_NONBLOCK is clear,
            // and FD_CLOEXEC is set so the descriptor closes on exec.
            bool blocking = fd.valid() && (::fcntl(fd.get(), F_GETFL) & O_NONBLOCK) == 0;
            bool cloexec = fd.valid() && (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0;
            return std::make_tuple(error, n < 0 ? std::string() : bytes.substr(0, static_cast<std::size_t>(n)),
                                   blocking && cloexec);
        });
        ASSERT_TRUE(got.has_value()) << "did not return: " << c.name;
        auto [error, bytes, flags] = *got;
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(bytes, "abc") << c.name;
            EXPECT_TRUE(flags) << c.name << ": blocking reads, closed on exec";
        }
    }
}

TEST(RegularFile, TheDescriptorIsClosedWithItsOwner) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "a", "x");
    int raw = -1;
    {
        FileDescriptor fd = openRegularFile((dir / "a").string());
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
        // Moving hands over the same number and leaves the source invalid, so only one owner will
        // close it.
        FileDescriptor moved = std::move(fd);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    // fcntl on the number now fails, so destroying moved closed it.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
