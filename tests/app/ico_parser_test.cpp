// ICO bytes to a picture: well-formed entries decode; truncated or lying
// files give a null picture and never a read outside the bytes.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "app/companions/taskbar_thumbnails.h"
#include "tests/kit/kit_test_app.h"

namespace {

std::string encoded(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return out.toStdString();
}

QImage filled(QColor colour, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Writes the low `bytes` bytes of `v` least significant first; `b` must already reach `at +
// bytes`, as nothing is appended.
void putLe(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Two entries: a 16x16 red BMP image as Qt writes it, then a 24x24 blue PNG.
std::string twoImageIco() {
    // Qt's one-image ICO has a 6-byte header and one 16-byte directory entry, so its image data
    // starts at byte 22 and runs for size minus 22 bytes.
    const std::string bmpIco = encoded(filled(Qt::red, 16), "ICO");
    const std::uint32_t bmpSize = static_cast<std::uint32_t>(bmpIco.size() - 22);
    const std::string png = encoded(filled(Qt::blue, 24), "PNG");
    std::string ico(6 + 2 * 16, '\0');
    // Header: type 1 at byte 2 and an entry count of 2 at byte 4; the reserved word at byte 0
    // stays zero.
    putLe(ico, 2, 1, 2);
    putLe(ico, 4, 2, 2);
    // The first entry takes the first 12 bytes of Qt's entry (sizes, colours, planes, bits, data
    // size); only its offset changes, to 6 + 2 * 16 = 38.
    ico.replace(6, 12, bmpIco.substr(6, 12));
    putLe(ico, 6 + 12, static_cast<std::uint32_t>(ico.size()), 4);
    // The second entry, at byte 22, states width and height 24, its PNG's byte size, and an offset
    // of 38 plus the BMP data size, so the data follows in directory order.
    ico[22] = 24;
    ico[23] = 24;
    putLe(ico, 22 + 8, static_cast<std::uint32_t>(png.size()), 4);
    putLe(ico, 22 + 12, static_cast<std::uint32_t>(ico.size() + bmpSize), 4);
    return ico + bmpIco.substr(22) + png;
}

TEST(IconFromIcoBytes, WellFormedEntriesDecodeAtTheAskedSize) {
    kittest::app();
    const std::string ico = twoImageIco();
    QImage first = iconFromIcoBytes(ico, 1, 16, 16);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(16, 16));
    EXPECT_EQ(first.pixelColor(8, 8), QColor(Qt::red));

    // Entries are numbered from 1; a requested size scales the picture, and 0 by 0 keeps the
    // entry's own size.
    QImage second = iconFromIcoBytes(ico, 2, 32, 32);
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second.size(), QSize(32, 32));
    EXPECT_EQ(second.pixelColor(16, 16), QColor(Qt::blue));
    EXPECT_EQ(iconFromIcoBytes(ico, 2, 0, 0).size(), QSize(24, 24)) << "no size asked: its own";
}

TEST(IconFromIcoBytes, BrokenAndLyingFilesGiveNoPicture) {
    kittest::app();
    const std::string good = twoImageIco();
    const std::size_t firstData = 6 + 2 * 16;
    struct Case {
        const char* what;
        std::string bytes;
        int number;
    };
    auto with = [&](std::size_t at, std::uint32_t v, int n) {
        std::string b = good;
        putLe(b, at, v, n);
        return b;
    };
    // Each case cuts or rewrites one field of the good file: byte 4 is the count, 6 + 8 and 6 + 12
    // the first entry's size and offset, 22 + 12 the second entry's offset.
    const std::vector<Case> cases = {
        {"empty", "", 1},
        {"header cut", good.substr(0, 5), 1},
        {"directory cut", good.substr(0, 6 + 10), 1},
        {"image cut", good.substr(0, firstData + 10), 1},
        {"second image cut", good.substr(0, good.size() - 1), 2},
        {"number 0", good, 0},
        {"number past the count", good, 3},
        {"count past the directory", with(4, 40, 2), 30},
        {"offset past the end", with(6 + 12, 0xFFFFFFF0u, 4), 1},
        {"size past the end", with(6 + 8, 0xFFFFFFFFu, 4), 1},
        {"offset + size wraps 32 bits", with(22 + 12, 0xFFFFFF00u, 4), 2},
        {"size 0", with(6 + 8, 0, 4), 1},
        {"reserved not 0", with(0, 1, 2), 1},
        {"type 0", with(2, 0, 2), 1},
        {"not an image", std::string(6, '\0') + std::string(16, '\x7f') + std::string(64, 'x'), 1},
    };
    for (const Case& c : cases) EXPECT_TRUE(iconFromIcoBytes(c.bytes, c.number, 16, 16).isNull()) << c.what;
}

}  // namespace
