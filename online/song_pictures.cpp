// The built-in pictures and the desktop's wallpaper.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "online/song_info.h"

namespace {

constexpr qint64 kMaxWallpaperBytes = 64ll << 20;

// A 200 by 200 square in a diagonal gradient with a white glyph: a note for
// songs, three list lines and a note for playlists. Drawn without text, so the
// bytes are the same on every machine.
Bytes drawPicture(QColor from, QColor to, bool playlist) {
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 200, 200);
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillRect(image.rect(), g);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        if (playlist) {
            for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(44, 56 + i * 26, 70, 10), 5, 5);
        }
        const qreal dx = playlist ? 30 : 0;
        // Note head, stem and flag.
        p.drawEllipse(QRectF(70 + dx, 118, 38, 30));
        p.drawRect(QRectF(100 + dx, 50, 8, 84));
        QPainterPath flag;
        flag.moveTo(104 + dx, 50);
        flag.cubicTo(124 + dx, 56, 138 + dx, 70, 132 + dx, 92);
        flag.cubicTo(128 + dx, 78, 118 + dx, 72, 104 + dx, 70);
        flag.closeSubpath();
        p.drawPath(flag);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

std::string readWholeFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit) return {};
    return file.readAll().toStdString();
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
    return home.isEmpty() ? QDir::homePath() + "/.config" : home;
}

std::string xfceWallpaper() {
    const QString xml = QString::fromStdString(
        readWholeFile(configHome() + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", 1 << 20));
    static const QRegularExpression lastImage(R"re(name="last-image"\s+type="string"\s+value="([^"]*)")re");
    auto match = lastImage.match(xml);
    if (!match.hasMatch()) return {};
    QString value = match.captured(1);
    value.replace("&amp;", "&").replace("&quot;", "\"").replace("&apos;", "'").replace("&lt;", "<").replace("&gt;", ">");
    return localPathOf(value);
}

std::string kdeWallpaper() {
    const QString rc =
        QString::fromStdString(readWholeFile(configHome() + "/plasma-org.kde.plasma.desktop-appletsrc", 4 << 20));
    bool inImageGroup = false;
    for (const QString& raw : rc.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inImageGroup = line.endsWith("[Wallpaper][org.kde.image][General]");
            continue;
        }
        if (inImageGroup && line.startsWith("Image=")) return localPathOf(line.mid(6));
    }
    return {};
}

}  // namespace

const Bytes& defaultCoverPicture() {
    static const Bytes picture = drawPicture(QColor(0x3A, 0x7B, 0xF0), QColor(0x8E, 0x44, 0xD8), false);
    return picture;
}

const Bytes& defaultPlaylistCoverPicture() {
    static const Bytes picture = drawPicture(QColor(0x16, 0xA0, 0x85), QColor(0x2C, 0x6E, 0xD8), true);
    return picture;
}

std::string desktopWallpaperPath() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
    if (desktop.contains("XFCE")) return xfceWallpaper();
    if (desktop.contains("KDE")) return kdeWallpaper();
    if (desktop.contains("GNOME") || desktop.contains("UNITY") || desktop.contains("BUDGIE")) return gnomeWallpaper();
    return {};
}

Bytes desktopWallpaper() {
    const std::string path = desktopWallpaperPath();
    if (path.empty()) return {};
    std::string bytes = readWholeFile(QString::fromStdString(path), kMaxWallpaperBytes);
    return Bytes(bytes.begin(), bytes.end());
}
