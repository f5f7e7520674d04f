/*
 * Finds the current desktop's wallpaper path and reads that image's bytes. desktopWallpaperPath
 * picks one reader by XDG_CURRENT_DESKTOP: GNOME-like desktops ask gsettings for picture-uri, XFCE
 * is read from its xfconf XML, and KDE from the Plasma applets file. Each reader passes its raw
 * value through localPathOf, and desktopWallpaper then reads the file with kMaxWallpaperBytes as
 * the limit.
 */
#include "platform/desktop_wallpaper.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <optional>

#include "platform/files.h"

namespace {

// 64 MiB, the limit passed to readWholeFile for the image itself.
constexpr std::size_t kMaxWallpaperBytes = std::size_t{64} << 20;

// A configuration file as text; "" when it cannot be read.
QString configText(const QString& path, std::size_t limit) {
    std::optional<WholeFile> file = readWholeFile(path.toStdString(), limit);
    return file ? QString::fromStdString(file->bytes) : QString();
}

// A wallpaper value as a local path: file:// addresses are decoded, plain
// absolute paths taken as they are.
std::string localPathOf(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) value = value.mid(1, value.size() - 2);
    if (value.startsWith("file:")) return QUrl(value).toLocalFile().toStdString();
    if (value.startsWith('/')) return value.toStdString();
    return {};
}

std::string gnomeWallpaper() {
    const QString gsettings = QStandardPaths::findExecutable("gsettings");
    if (gsettings.isEmpty()) return {};
    QProcess process;
    process.start(gsettings, {"get", "org.gnome.desktop.background", "picture-uri"});
    // Waits 3 s; a gsettings that hangs is killed and given 1 s to be reaped.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
    return localPathOf(QString::fromUtf8(process.readAllStandardOutput()));
}

QString configHome() {
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty variable falls back to ~/.config.
    return home.isEmpty() ? QDir::homePath() + "/.config" : home;
}

std::string xfceWallpaper() {
    const QString xml = configText(configHome() + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", 1 << 20);
    // The attributes must appear in this order, and only the first match in the file is used. The
    // captured value cannot contain a double quote, which is why entities are decoded afterwards.
    static const QRegularExpression lastImage(R"re(name="last-image"\s+type="string"\s+value="([^"]*)")re");
    auto match = lastImage.match(xml);
    if (!match.hasMatch()) return {};
    QString value = match.captured(1);
    value.replace("&amp;", "&").replace("&quot;", "\"").replace("&apos;", "'").replace("&lt;", "<").replace("&gt;", ">");
    return localPathOf(value);
}

std::string kdeWallpaper() {
    const QString rc = configText(configHome() + "/plasma-org.kde.plasma.desktop-appletsrc", 4 << 20);
    bool inImageGroup = false;
    for (const QString& raw : rc.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any group header ending this way, whatever groups precede it, opens an image group.
            // The first Image= line found in such a group wins.
            inImageGroup = line.endsWith("[Wallpaper][org.kde.image][General]");
            continue;
        }
        if (inImageGroup && line.startsWith("Image=")) return localPathOf(line.mid(6));
    }
    return {};
}

}  // namespace

std::string desktopWallpaperPath() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
    // XDG_CURRENT_DESKTOP may list several names, such as "ubuntu:GNOME", so names are found by
    // containment after upper-casing. XFCE is tested first, and an unknown desktop gives "".
    if (desktop.contains("XFCE")) return xfceWallpaper();
    if (desktop.contains("KDE")) return kdeWallpaper();
    if (desktop.contains("GNOME") || desktop.contains("UNITY") || desktop.contains("BUDGIE")) return gnomeWallpaper();
    return {};
}

std::string desktopWallpaper() {
    const std::string path = desktopWallpaperPath();
    if (path.empty()) return {};
    std::optional<WholeFile> file = readWholeFile(path, kMaxWallpaperBytes);
    // The image's raw bytes; "" when there is no path or the file cannot be read.
    return file ? std::move(file->bytes) : std::string();
}
