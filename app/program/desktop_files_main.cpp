// Writes what a desktop needs to list Kelvo in its menus, at install time:
// the mark in the hicolor icon theme and a desktop entry that starts the
// installed program. The file types stay with "一键绑定", whose entry has a
// file name of its own, so neither overwrites the other.
//   kelvo-desktop-files DATA_DIR PROGRAM_PATH
// writes DATA_DIR/icons/hicolor/NxN/apps/kelvo.png and
// DATA_DIR/applications/kelvo.desktop (PROGRAM_PATH in its Exec), each whole
// or not at all, and prints the path of each file it wrote, one a line, for
// the install's manifest. It stops at the first file it cannot write, names
// it on stderr and ends with 1.

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/common/icons.h"
#include "platform/file_association.h"

namespace {

bool write(const std::string& path, std::string_view bytes) {
    const std::string error = writeDesktopFile(path, bytes);
    if (!error.empty()) {
        std::fprintf(stderr, "kelvo-desktop-files: cannot write %s (%s)\n", path.c_str(), error.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvo-desktop-files DATA_DIR PROGRAM_PATH\n");
        return 2;
    }
    // A write over the file-size limit then fails (EFBIG) and is told like
    // any other, instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string data = argv[1];
    for (int size : icons::kThemeIconSizes) {
        const std::string path = data + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                 "/apps/" + std::string(icons::kProgramIconName) + ".png";
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !icons::logo(size).save(&buffer, "PNG")) {
            std::fprintf(stderr, "kelvo-desktop-files: cannot make the %dpx icon for %s\n", size, path.c_str());
            return 1;
        }
        if (!write(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())))) return 1;
    }
    DesktopAssociation entry;
    entry.programPath = argv[2];
    entry.name = "Kelvo音乐";
    entry.comment = "音乐播放器";
    entry.icon = std::string(icons::kProgramIconName);
    if (!write(data + "/applications/" + std::string(kMenuEntryName), desktopEntryText(entry, {}))) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
