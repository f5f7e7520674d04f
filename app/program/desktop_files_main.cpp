// Writes what a desktop needs to list Kelvo in its menus, at install time:
// the mark in the hicolor icon theme and a desktop entry that starts the
// installed program. The file types stay with "一键绑定", whose entry has a
// file name of its own, so neither overwrites the other.
//   kelvo-desktop-files DATA_DIR PROGRAM_PATH
// writes DATA_DIR/icons/hicolor/NxN/apps/kelvo.png and
// DATA_DIR/applications/kelvo.desktop (PROGRAM_PATH in its Exec).

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "app/common/icons.h"
#include "app/settings/file_association.h"
#include "platform/file_association.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvo-desktop-files DATA_DIR PROGRAM_PATH\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString data = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromUtf8(icons::kProgramIconName.data(), icons::kProgramIconName.size());
    for (int size : icons::kThemeIconSizes) {
        const QString folder = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(data).arg(size);
        if (!QDir().mkpath(folder) || !icons::logo(size).save(folder + "/" + name + ".png", "PNG")) {
            std::fprintf(stderr, "kelvo-desktop-files: cannot write the %dpx icon in %s\n", size, qPrintable(folder));
            return 1;
        }
    }
    DesktopAssociation entry;
    entry.programPath = argv[2];
    entry.name = "Kelvo音乐";
    entry.comment = "音乐播放器";
    entry.icon = std::string(icons::kProgramIconName);
    const QString folder = data + "/applications";
    QFile file(folder + "/" + QString::fromUtf8(kMenuEntryName.data(), kMenuEntryName.size()));
    const std::string text = desktopEntryText(entry, {});
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        std::fprintf(stderr, "kelvo-desktop-files: cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    return 0;
}
