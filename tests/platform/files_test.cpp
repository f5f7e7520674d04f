// Whole-file reading and the desktop's wallpaper lookup.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/desktop_wallpaper.h"
#include "platform/files.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;

// readWholeFile must return bytes only for a regular file, reached directly or through a link,
// whose size is at most the limit. Missing paths, folders and FIFOs give nullopt.
TEST(WholeFile, ReadsRegularFilesWithinTheLimitOnly) {
    testenv::TempDir dir;
    const fs::path small = dir.path() / "small";
    const fs::path empty = dir.path() / "empty";
    const fs::path fifo = dir.path() / "fifo";
    // The length-taking constructor keeps the NUL inside, so the read must not stop at it.
    testenv::writeFile(small, std::string("ab\0cd", 5));
    testenv::writeFile(empty, "");
    ::chmod(small.c_str(), 0640);
    // Opening a FIFO for reading would block until a writer appears; the time check below catches
    // a read that waits.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(small, dir.path() / "link");

    const struct {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::optional<std::string> want;
    } cases[] = {
        {"whole file, NUL included", small, 100, std::string("ab\0cd", 5)},
        {"exactly at the limit", small, 5, std::string("ab\0cd", 5)},
        {"one byte over the limit", small, 4, std::nullopt},
        {"empty file", empty, 0, std::string()},
        {"a link to a file", dir.path() / "link", 100, std::string("ab\0cd", 5)},
        {"missing", dir.path() / "missing", 100, std::nullopt},
        {"a folder", dir.path(), 100, std::nullopt},
        {"a FIFO, refused without waiting for a writer", fifo, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<WholeFile> got = readWholeFile(c.path.string(), c.limit);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::kHangLimit / 3) << c.name;
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->bytes, *c.want) << c.name;
        }
    }
    // Without a limit argument the default is used, and mode carries the permission bits set
    // above.
    EXPECT_EQ(readWholeFile(small.string())->mode, 0640u);
}

TEST(Wallpaper, ReadFromTheDesktopsOwnSettings) {
    const char* home = std::getenv("XDG_CONFIG_HOME");
    const std::string config = home ? home : "";
    ASSERT_FALSE(config.empty());
    fs::create_directories(config + "/xfce4/xfconf/xfce-perchannel-xml");
    testenv::writeFile(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                       R"(<channel name="xfce4-desktop"><property name="backdrop" type="empty">)"
                       R"(<property name="last-image" type="string" value="/srv/pics/a &amp; b.png"/>)"
                       R"(</property></channel>)");
    testenv::writeFile(config + "/plasma-org.kde.plasma.desktop-appletsrc",
                       "[Containments][1][Wallpaper][org.kde.color][General]\nImage=file:///wrong.png\n"
                       "[Containments][1][Wallpaper][org.kde.image][General]\nImage=file:///srv/pics/%E5%A3%81.jpg\n");
    const struct {
        const char* desktop;
        std::string path;
    } cases[] = {{"XFCE", "/srv/pics/a & b.png"}, {"KDE", "/srv/pics/壁.jpg"}, {"", ""}, {"sway", ""}};
    for (const auto& c : cases) {
        setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        EXPECT_EQ(desktopWallpaperPath(), c.path) << c.desktop;
    }
    const std::string picture = config + "/wall.png";
    testenv::writeFile(picture, "picture bytes");
    // A bare path rather than a file URL is also accepted, and desktopWallpaper returns the
    // picture's bytes.
    testenv::writeFile(config + "/plasma-org.kde.plasma.desktop-appletsrc",
                       "[Containments][1][Wallpaper][org.kde.image][General]\nImage=" + picture + "\n");
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    EXPECT_EQ(desktopWallpaper(), "picture bytes");
    // Unset again so later tests do not inherit KDE.
    unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
