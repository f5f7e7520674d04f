/*
 * Tests the local library's folder scan, directory check and duration helpers on files written
 * into a temporary directory. makeTone makes real audio by running ffmpeg, and for APE also a jmac
 * jar at a fixed path, so these tests need both tools installed. scan calls findFilesRecursive
 * once for each folder and each scanned extension, so its results come grouped by folder first,
 * then by extension.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "playback/local_library.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Encodes a tone of the given length with ffmpeg (APE through jmac from a WAV).
bool makeTone(const fs::path& out, double seconds) {
    std::string ext = out.extension().string();
    // For APE, ffmpeg first writes a 16-bit PCM WAV beside the target (tone.ape becomes
    // tone.src.wav), and jmac then compresses it; other formats are encoded straight to the
    // target.
    fs::path src = ext == ".ape" ? fs::path(out).replace_extension(".src.wav") : out;
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                      " -ac 2 -ar 44100 " + (ext == ".ape" ? std::string("-c:a pcm_s16le ") : std::string()) + "'" +
                      src.string() + "' </dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    if (ext != ".ape") return true;
    std::string ape = "java -jar /usr/share/java/jmac.jar c2 '" + src.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    bool ok = std::system(ape.c_str()) == 0;
    // The intermediate WAV is removed whether or not jmac succeeded.
    fs::remove(src);
    return ok;
}

std::vector<std::string> scan(const std::vector<std::string>& folders) {
    std::vector<std::string> names;
    for (const auto& folder : folders)
        for (const auto& ext : scannedExtensions())
            findFilesRecursive(folder, "*." + ext, false,
                               [&](const std::string& name, const std::string&) { names.push_back(name); });
    return names;
}

TEST(FolderScan, OrderByFolderThenExtensionAndNoSubFolders) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "D1/x.flac", "x");
    testenv::writeFile(dir / "D1/y.mp3", "y");
    testenv::writeFile(dir / "D1/B.MP3", "b");
    testenv::writeFile(dir / "D1/notes.txt", "n");
    testenv::writeFile(dir / "D1/sub/c.mp3", "c");
    testenv::writeFile(dir / "D2/z.mp3", "z");
    testenv::writeFile(dir / "D2/w.m4a", "w");
    // The missing "gone" folder adds nothing, and sub/c.mp3 is skipped because recursion is off.
    auto names = scan({(dir / "D1").string(), (dir / "D2").string(), (dir / "gone").string()});
    // All mp3 names come before x.flac, and B.MP3 matches despite its upper-case extension.
    EXPECT_EQ(names, (std::vector<std::string>{"B.MP3", "y.mp3", "x.flac", "z.mp3", "w.m4a"}));
}

TEST(FolderScan, PatternsAndRecursion) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "a.mp3", "");
    testenv::writeFile(dir / "a.mp3x", "");
    testenv::writeFile(dir / "s/b.mp3", "");
    std::vector<std::string> paths;
    auto collect = [&](const std::string&, const std::string& p) { paths.push_back(p); };
    // A bare "mp3" pattern still matches a.mp3 and s/b.mp3 but not a.mp3x; the callback's second
    // argument is the full path.
    findFilesRecursive(dir.path().string(), "mp3", true, collect);
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "a.mp3").string(), (dir / "s/b.mp3").string()}));
    paths.clear();
    // With an empty pattern and no recursion, only the two top-level files are reported, not the
    // folder s.
    findFilesRecursive(dir.path().string(), "", false, collect);
    EXPECT_EQ(paths.size(), 2u);
}

TEST(FolderScan, IsDirectory) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "f", "");
    EXPECT_TRUE(isDirectory(dir.path().string()));
    EXPECT_FALSE(isDirectory((dir / "f").string()));
    EXPECT_FALSE(isDirectory((dir / "none").string()));
    EXPECT_FALSE(isDirectory(""));
}

TEST(MediaDuration, AllSevenFormats) {
    testenv::TempDir dir;
    for (const char* ext : {"mp3", "flac", "wav", "wma", "ogg", "m4a", "ape"}) {
        fs::path file = dir / (std::string("tone.") + ext);
        ASSERT_TRUE(makeTone(file, 3.5)) << ext;
        std::int64_t ms = mediaDurationMs(file.string());
        // A 3.5 s tone must measure within 80 ms in every format.
        EXPECT_NEAR(static_cast<double>(ms), 3500.0, 80.0) << ext;
        // 3500 ms shows as 00:03, so the text drops the part-second.
        EXPECT_EQ(mediaDurationText(file.string(), 1), "00:03") << ext;
        EXPECT_EQ(fileSize(file.string()), static_cast<std::int64_t>(fs::file_size(file))) << ext;
    }
}

TEST(MediaDuration, UnreadableFilesGiveZero) {
    testenv::TempDir dir;
    testenv::writeFile(dir / "bad.mp3", "not audio at all");
    // A file that is not audio and a file that does not exist both give 0 rather than failing.
    EXPECT_EQ(mediaDurationMs((dir / "bad.mp3").string()), 0);
    EXPECT_EQ(mediaDurationMs((dir / "missing.mp3").string()), 0);
    EXPECT_EQ(mediaDurationText((dir / "missing.mp3").string(), 1), "00:00");
    EXPECT_EQ(fileSize((dir / "missing.mp3").string()), 0);
}

}  // namespace
