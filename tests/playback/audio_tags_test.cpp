/*
 * Tests the ID3 tag reader and writer: readTagsFromBytes, readTagsFromFile, writeTagsToFile and
 * the size encoders syncSafe32 and bigEndian32. Small helpers build tags byte by byte. b, str and
 * cat make and join byte vectors; frame makes a version 2.3 or 2.4 frame; tag wraps frames in a
 * header; trailer makes the 128-byte version 1 block. unsynchronise, frame24 and header build the
 * format-flag and extended-header cases. Python's mutagen, run through fixtures::run, serves as an
 * independent writer and reader so that results can be cross-checked. Sparse files and memory
 * peaks check that large tags and files are not read whole.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "playback/audio_player.h"
#include "playback/audio_tags.h"
#include "tests/engine/fixtures.h"
#include "tests/support/memory_peak.h"
#include "tests/support/special_files.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace fs = std::filesystem;

namespace {

// Each int is cast to its low 8 bits, so values are meant to lie in 0 to 255.
Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}
// Copies the string's bytes unchanged, including UTF-8 multibyte sequences, so text can be placed
// in frames as raw bytes.
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Layout: a 4-byte id, 4 size bytes, two zero flag bytes, then the content. The size is syncsafe
// for version 4 and plain big-endian otherwise. For example, 200 content bytes give 00 00 00 C8 in
// version 3 and 00 00 01 48 in version 4.
Bytes frame(const std::string& id, const Bytes& content, int version = 3) {
    auto size = version == 4 ? syncSafe32(static_cast<std::uint32_t>(content.size()))
                             : bigEndian32(static_cast<std::uint32_t>(content.size()));
    return cat({str(id), size, b({0, 0}), content});
}

// A tag of frames and zero padding; the size bytes written as syncsafe unless given.
Bytes tag(const std::vector<Bytes>& frames, int version = 3, std::size_t padding = 0) {
    Bytes body;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    body.resize(body.size() + padding, 0);
    // Header: "ID3", the version byte, revision 0, flags 0, then the syncsafe size of the frames
    // plus padding.
    return cat({str("ID3"), b({version, 0, 0}), syncSafe32(static_cast<std::uint32_t>(body.size())), body});
}

Bytes trailer(const std::string& title, const std::string& artist, const std::string& album = "",
              const std::string& year = "") {
    // Version 1 layout: "TAG", then title at offset 3, artist at 33, album at 63 and year at 93.
    // Everything else stays zero, and each value must fit its field, or it runs into the next one.
    Bytes t(128, 0);
    auto put = [&](std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), t.begin() + static_cast<std::ptrdiff_t>(at)); };
    put(0, "TAG");
    put(3, title);
    put(33, artist);
    put(63, album);
    put(93, year);
    return t;
}

// 300 bytes of 0xAA placed after tags, so that each file has data beyond the tag; the writer tests
// check that this data survives unchanged.
const Bytes kAudio = str(std::string(300, '\xAA'));

// Only the artist is compared. Together the cases fix these rules: encoding-0 frames append while
// an encoding-1 frame replaces the value; an unknown encoding or an empty frame keeps the earlier
// value; UTF-16 without a mark is read little-endian; a NUL unit ends the text, and a lone last
// byte is dropped. An FF FF FF FF size stops the walk before later frames. A version 2 tag without
// TPE1 hides the trailer's artist, and trailing plain or full-width spaces are trimmed from the
// trailer.
TEST(ReadTags, ByteCases) {
    struct Case {
        const char* name;
        Bytes file;
        std::string artist;
    } cases[] = {
        {"nine bytes", str("ID3\x03\x00\x00\x00\x00\x00"), ""},
        {"encoding 0", cat({tag({frame("TPE1", b({0, 'A', 'B', 0}))}), kAudio}), "AB"},
        {"encoding 0 twice adds up", cat({tag({frame("TPE1", b({0, 'A'})), frame("TPE1", b({0, 'B'}))}), kAudio}), "AB"},
        {"encoding 0 then 1 replaces",
         tag({frame("TPE1", b({0, 'A'})), frame("TPE1", b({1, 0xFF, 0xFE, 'C', 0, 'D', 0}))}), "CD"},
        {"encoding 1 with mark", tag({frame("TPE1", b({1, 0xFF, 0xFE, 0x41, 0, 0x42, 0}))}), "AB"},
        {"encoding 1 without mark", tag({frame("TPE1", b({1, 0x41, 0, 0x42, 0}))}), "AB"},
        {"encoding 1 big-endian mark", tag({frame("TPE1", b({1, 0xFE, 0xFF, 0, 0x41, 0, 0x42}))}), "AB"},
        {"encoding 1 cut at NUL", tag({frame("TPE1", b({1, 0x41, 0, 0, 0, 0x42, 0}))}), "A"},
        {"encoding 1 odd last byte", tag({frame("TPE1", b({1, 0x41, 0, 0x42}))}), "A"},
        // Characters outside GB2312 (traditional 張, an emoji) are kept.
        {"encoding 1 beyond GB2312", tag({frame("TPE1", b({1, 0xFF, 0xFE, 0x35, 0x5F, 0x3D, 0xD8, 0x00, 0xDE}))}),
         "張😀"},
        {"encoding 2", tag({frame("TPE1", b({2, 0x54, 0x68, 0x4E, 0x2D}))}), "周中"},
        {"encoding 3", tag({frame("TPE1", cat({b({3}), str("周杰伦"), b({0, 'x'})}))}), "周杰伦"},
        {"unknown encoding leaves the field", tag({frame("TPE1", b({0, 'A'})), frame("TPE1", b({9, 'B', 0}))}), "A"},
        {"GBK bytes of encoding 0", tag({frame("TPE1", b({0, 0xD6, 0xDC, 0xBD, 0xDC, 0xC2, 0xD7}))}), "周杰伦"},
        {"empty frame keeps the field", tag({frame("TPE1", b({0, 'A'})), frame("TPE1", {})}), "A"},
        {"padding after the frames", cat({tag({frame("TIT2", b({0, 'T'})), frame("TPE1", b({0, 'P'}))}, 3, 200), kAudio}),
         "P"},
        {"no TPE1 while a trailer has one", cat({tag({frame("TIT2", b({0, 'T'}))}), kAudio, trailer("T", "V1 artist")}),
         ""},
        {"negative size ends the walk",
         tag({cat({str("TIT2"), b({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})}), frame("TPE1", b({0, 'A'}))}), ""},
        {"unknown frames are skipped", tag({frame("TXXX", b({0, 'x', 0, 'y'})), frame("TPE1", b({0, 'Z'}))}), "Z"},
        // Version 2.4 frame sizes are syncsafe: a 200-byte frame before the artist.
        {"v2.4 syncsafe sizes",
         tag({frame("APIC", cat({b({0}), str("image/png"), b({0, 3, 0}), Bytes(200, 0x55)}), 4),
              frame("TPE1", cat({b({3}), str("Ärzte")}), 4)},
             4),
         "Ärzte"},
        {"trailer with spaces", cat({kAudio, trailer("Song", "Band   ")}), "Band"},
        {"trailer with full-width spaces", cat({kAudio, trailer("", "\xA1\xA1\xC4\xE3\xBA\xC3\xA1\xA1")}), "你好"},
        {"a file that is only the trailer", trailer("", "Only"), "Only"},
    };
    for (const auto& c : cases) EXPECT_EQ(readTagsFromBytes(c.file).artist, c.artist) << c.name;
}

TEST(ReadTags, OtherFieldsAndPicture) {
    Bytes jpeg = b({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
    Bytes file = cat({tag({frame("TIT2", b({0, 'T', 'i'})), frame("TALB", b({0, 'A', 'l'})), frame("TYER", b({0, '1', '9'})),
                           frame("TRCK", b({0, '7'})),
                           frame("COMM", cat({b({1}), str("eng"), b({0xFF, 0xFE, 'd', 0, 0, 0}), b({0xFF, 0xFE, 'h', 0, 'i', 0})})),
                           // Picture type 0 with a description: the data starts after it.
                           frame("APIC", cat({b({0}), str("image/jpeg"), b({0, 0}), str("cover"), b({0}), jpeg}))}),
                      kAudio});
    AudioTags t = readTagsFromBytes(file);
    EXPECT_EQ(t.title, "Ti");
    EXPECT_EQ(t.album, "Al");
    EXPECT_EQ(t.year, "19");
    EXPECT_EQ(t.track, "7");
    EXPECT_EQ(t.comment, "hi");
    EXPECT_EQ(t.picture, jpeg);

    // A trailer alone supplies title, album and year; album padding spaces are trimmed, and a
    // trailer with no track set yields an empty track.
    AudioTags v1 = readTagsFromBytes(cat({kAudio, trailer("Four", "A", "Album  ", "1999")}));
    EXPECT_EQ(v1.title, "Four");
    EXPECT_EQ(v1.album, "Album");
    EXPECT_EQ(v1.year, "1999");
    EXPECT_EQ(v1.track, "");
}

TEST(ReadTags, SizeBytesAreTakenWhole) {
    // Size bytes 00 00 00 80: 128 counted in full (masked it would be 0).
    Bytes f = frame("TPE1", b({0, 'A', 'B'}));
    // A syncsafe byte is meant to have its high bit clear; here the last one is 80. The tag body
    // is exactly the frame plus zero fill to 128 bytes, so the artist is found only if the byte
    // counts as 128.
    Bytes file = cat({str("ID3"), b({3, 0, 0, 0, 0, 0, 0x80}), f, Bytes(128 - f.size(), 0), kAudio});
    EXPECT_EQ(readTagsFromBytes(file).artist, "AB");
}

TEST(ReadTags, FilesOnDisk) {
    testenv::TempDir dir;
    // Each input below, whether a bare header, a missing path, a directory or an empty path, must
    // give the empty record rather than fail.
    testenv::writeFile(dir / "nine", "ID3\x03\x00\x00\x00\x00\x00");
    EXPECT_EQ(readTagsFromFile((dir / "nine").string()).artist, "");
    EXPECT_EQ(readTagsFromFile((dir / "missing").string()).artist, "");
    EXPECT_EQ(readTagsFromFile(dir.path().string()).artist, "");
    EXPECT_EQ(readTagsFromFile("").artist, "");
    Bytes withTag = cat({tag({frame("TPE1", b({0, 'X'}))}), kAudio});
    testenv::writeFile(dir / "a.mp3", std::string(withTag.begin(), withTag.end()));
    EXPECT_EQ(readTagsFromFile((dir / "a.mp3").string()).artist, "X");
}

// A FIFO or a device named like a song: reading and writing give up at once.
TEST(ReadTags, FifosAndDevicesGiveTheEmptyRecordAtOnce) {
    using namespace std::chrono_literals;
    testenv::TempDir dir;
    // SpecialFiles creates the FIFO and device paths in the folder. resultWithin gives no value if
    // the call has not returned within 10 s, which the first assertion in each pair reports as a
    // hang.
    testenv::SpecialFiles special(dir.path());
    ASSERT_TRUE(special.made());
    for (const std::string& path : special.paths()) {
        auto read = testenv::resultWithin(10s, [path] { return readTagsFromFile(path).artist; });
        ASSERT_TRUE(read.has_value()) << "readTagsFromFile did not return: " << path;
        EXPECT_EQ(*read, "") << path;
        auto written = testenv::resultWithin(10s, [path] {
            return writeTagsToFile(path, std::string("T"), std::nullopt, std::nullopt, std::nullopt);
        });
        ASSERT_TRUE(written.has_value()) << "writeTagsToFile did not return: " << path;
        // Writing just a title must fail, and the special file must not be swapped for a regular
        // file.
        EXPECT_FALSE(*written) << path;
        EXPECT_FALSE(fs::is_regular_file(path)) << path << " was replaced";
    }
}

// Reading looks at the tag and the last 128 bytes only: an 8 GiB sparse file
// is read at once (reading it whole would take minutes and the memory).
TEST(ReadTags, ReadsOnlyTheTagAndTheTrailer) {
    testenv::TempDir dir;
    fs::path big = dir / "big.mp3";
    Bytes t = trailer("", "Far Away");
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // 8 << 30 is 8 GiB. ftruncate makes a sparse file of that size, and the trailer is written
        // into its last 128 bytes, so only the end holds data.
        const off_t size = off_t{8} << 30;
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, t.data(), t.size(), size - 128), 128);
        ::close(fd);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readTagsFromFile(big.string()).artist, "Far Away");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(TagIntegers, Encoders) {
    // 200 is 1 * 128 + 72, so its 7-bit groups give 01 48 where plain big-endian gives C8. (1 <<
    // 28) - 1 is the largest syncsafe value, all four bytes 7F.
    EXPECT_EQ(syncSafe32(200), b({0x00, 0x00, 0x01, 0x48}));
    EXPECT_EQ(bigEndian32(200), b({0x00, 0x00, 0x00, 0xC8}));
    EXPECT_EQ(syncSafe32((1u << 28) - 1), b({0x7F, 0x7F, 0x7F, 0x7F}));
    EXPECT_EQ(bigEndian32(0x01020304), b({1, 2, 3, 4}));
}

// Writes the value of one frame as mutagen reads it into a file.
std::string mutagenText(const fs::path& file, const std::string& id) {
    fs::path out = fixtures::folder() / "mutagen.out";
    // The script prints nothing and writes its result to a file in UTF-8. For APIC it writes the
    // picture data as hex; otherwise it writes the first frame's text, or '' if there is none.
    const char* script =
        "import sys, mutagen.id3\n"
        "t = mutagen.id3.ID3(sys.argv[1])\n"
        "f = t.getall(sys.argv[2])\n"
        "v = f[0].data.hex() if sys.argv[2] == 'APIC' else str(f[0]) if f else ''\n"
        "open(sys.argv[3], 'w', encoding='utf-8').write(v)\n";
    // A failed run returns a marker text, so the comparison fails with a readable value instead of
    // an empty string.
    if (!fixtures::run({"/usr/bin/python3", "-c", script, file.string(), id, out.string()})) return "<mutagen failed>";
    return fixtures::readAll(out);
}

// Tags a file with mutagen as version 2.3 (UTF-16, encoding 1) or 2.4
// (UTF-8, encoding 3), a 1000-byte picture first.
bool mutagenWrite(const fs::path& file, int version, const std::string& artist, const std::string& title,
                  const std::string& album, const std::string& genre) {
    // Encoding is 1 for version 3 and 3 otherwise. The picture data is bytes 0 to 249 repeated
    // four times, 1000 bytes. Title, album and genre frames are added only when their argument is
    // non-empty.
    const char* script =
        "import sys, mutagen.id3 as m\n"
        "v = int(sys.argv[2]); e = 1 if v == 3 else 3\n"
        "t = m.ID3()\n"
        "t.add(m.APIC(encoding=e, mime='image/png', type=3, desc='front', data=bytes(range(250)) * 4))\n"
        "t.add(m.TPE1(encoding=e, text=sys.argv[3]))\n"
        "if sys.argv[4]: t.add(m.TIT2(encoding=e, text=sys.argv[4]))\n"
        "if sys.argv[5]: t.add(m.TALB(encoding=e, text=sys.argv[5]))\n"
        "if sys.argv[6]: t.add(m.TCON(encoding=e, text=sys.argv[6]))\n"
        "t.save(sys.argv[1], v2_version=v)\n";
    return fixtures::run({"/usr/bin/python3", "-c", script, file.string(), std::to_string(version), artist, title, album, genre});
}

std::string hex(const Bytes& bytes) {
    // Two lower-case digits per byte, the same form as Python's bytes.hex(), so pictures can be
    // compared as text with mutagen's output, and mismatches print readably.
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : bytes) s += {d[x >> 4], d[x & 15]};
    return s;
}

TEST(RealTags, ChineseTextWrittenByMutagenIsReadExactly) {
    testenv::TempDir dir;
    const std::string artist = "周杰伦 & 張學友", title = "晴天", album = "葉惠美";
    // mid3v2 writes version 2.4 in UTF-8; version 2.3 in UTF-16 comes from mutagen itself.
    fs::path v24 = dir / "v24.mp3";
    fs::copy_file(fixtures::tone("mp3", 1.0), v24);
    ASSERT_TRUE(fixtures::run({"mid3v2", "-a", artist, "-t", title, "-A", album, v24.string()}));
    fs::path v23 = dir / "v23.mp3";
    fs::copy_file(fixtures::tone("mp3", 1.0), v23);
    ASSERT_TRUE(mutagenWrite(v23, 3, artist, title, album, ""));
    fs::path v24pic = dir / "v24pic.mp3";
    fs::copy_file(fixtures::tone("mp3", 1.0), v24pic);
    ASSERT_TRUE(mutagenWrite(v24pic, 4, artist, title, album, ""));
    // All three files, written by different tools and in different encodings, must read back the
    // same three strings.
    for (const fs::path& file : {v24, v23, v24pic}) {
        AudioTags t = readTagsFromFile(file.string());
        EXPECT_EQ(t.artist, artist) << file;
        EXPECT_EQ(t.title, title) << file;
        EXPECT_EQ(t.album, album) << file;
    }
    std::string raw = fixtures::readAll(v23);
    // Byte 3 is the major version, 3 for the mutagen version 2.3 file. The TPE1 content begins 10
    // bytes after the id, past the frame header, and starts with encoding 1 and the FF FE mark.
    EXPECT_EQ(raw[3], 3);
    std::size_t tpe1 = raw.find("TPE1");
    ASSERT_NE(tpe1, std::string::npos);
    EXPECT_EQ(raw.substr(tpe1 + 10, 3), "\x01\xff\xfe");  // UTF-16 with its mark
}

// Unsynchronisation as the standard writes it: 00 after every FF that is
// followed by 111xxxxx or 00, or that ends the data.
Bytes unsynchronise(const Bytes& in) {
    // For example, FF E0 becomes FF 00 E0, FF 41 stays as it is, and a final FF becomes FF 00.
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

// A version 2.4 frame with format flags (second flag byte): a grouping byte,
// a data length (syncsafe, of the content before unsynchronisation), the
// content unsynchronised, in the standard's order.
Bytes frame24(const std::string& id, const Bytes& content, std::uint8_t format) {
    // Format bits: 0x40 adds one grouping byte, 0x01 adds the syncsafe length of the content
    // before unsynchronisation, and 0x02 unsynchronises the content; the frame size counts all of
    // these. For example, format 0x03 on the 9-byte titleUtf16, whose FF FE gains a 00, gives 4 +
    // 10 = 14.
    Bytes data;
    if (format & 0x40) data.push_back(0x07);
    if (format & 0x01) data = cat({data, syncSafe32(static_cast<std::uint32_t>(content.size()))});
    data = cat({data, (format & 0x02) ? unsynchronise(content) : content});
    return cat({str(id), syncSafe32(static_cast<std::uint32_t>(data.size())), b({0, format}), data});
}

Bytes header(int version, std::uint8_t flags, const Bytes& body) {
    // Flag 0x80 marks the whole tag as unsynchronised and 0x40 an extended header; the body is
    // passed already in the form those flags describe.
    return cat({str("ID3"), b({version, 0, flags}), syncSafe32(static_cast<std::uint32_t>(body.size())), body});
}

// Tags with an extended header or unsynchronisation, as taggers write them:
// built byte by byte after the standard (mutagen writes neither), and read
// by mutagen too, which shows the fixtures are what the standard means.
TEST(RealTags, ExtendedHeadersAndUnsynchronisation) {
    testenv::TempDir dir;
    const std::string title = "晴天", artist = "周杰伦";
    // FF bytes everywhere: the order mark FF FE, a JPEG start, one at the very end.
    const Bytes picture = b({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0x00, 0xFF, 0xFF});
    const Bytes titleUtf16 = b({1, 0xFF, 0xFE, 0x74, 0x66, 0x29, 0x59, 0, 0});
    const Bytes artistUtf8 = cat({b({3}), str(artist)});
    const Bytes apic = cat({b({0}), str("image/jpeg"), b({0, 3}), str("front"), b({0}), picture});
    auto frames23 = [&] { return cat({frame("TIT2", titleUtf16), frame("TPE1", artistUtf8), frame("APIC", apic)}); };
    auto frames24 = [&](std::uint8_t format) {
        return cat({frame24("TIT2", titleUtf16, format), frame24("TPE1", artistUtf8, format),
                    frame24("APIC", apic, format)});
    };
    const Bytes ext23 = b({0, 0, 0, 6, 0, 0, 0, 0, 0, 20});              // size 6 without itself, padding 20
    const Bytes ext24 = b({0, 0, 0, 6, 1, 0});                           // size 6 with itself, no flags
    const Bytes ext24Crc = b({0, 0, 0, 12, 1, 0x20, 5, 0x01, 0x02, 0x03, 0x04, 0x05});  // with a CRC
    const Bytes padding(20, 0);
    const struct {
        const char* name;
        Bytes tag;
        bool mutagenReadsIt;
    } cases[] = {
        {"v2.3 extended header", header(3, 0x40, cat({ext23, frames23(), padding})), true},
        {"v2.3 unsynchronised", header(3, 0x80, unsynchronise(cat({frames23(), padding}))), true},
        {"v2.3 unsynchronised, extended header", header(3, 0xC0, unsynchronise(cat({ext23, frames23(), padding}))), true},
        {"v2.4 extended header", header(4, 0x40, cat({ext24, frames24(0), padding})), true},
        {"v2.4 extended header with a CRC", header(4, 0x40, cat({ext24Crc, frames24(0), padding})), true},
        {"v2.4 frames unsynchronised with their length", header(4, 0x80, cat({frames24(0x03), padding})), true},
        {"v2.4 frames unsynchronised", header(4, 0, cat({frames24(0x02), padding})), true},
        {"v2.4 frames with their length", header(4, 0, cat({frames24(0x01), padding})), true},
        // mutagen ignores the grouping byte.
        {"v2.4 grouped frames", header(4, 0, cat({frames24(0x41), padding})), false},
    };
    // Every case reuses the same file name, so writeFile replaces the previous case's file. Every
    // case must read back the same title, artist and picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "tagged.mp3";
        Bytes bytes = cat({c.tag, kAudio});
        testenv::writeFile(file, std::string(bytes.begin(), bytes.end()));
        AudioTags t = readTagsFromFile(file.string());
        EXPECT_EQ(t.title, title);
        EXPECT_EQ(t.artist, artist);
        EXPECT_EQ(hex(t.picture), hex(picture));
        if (c.mutagenReadsIt) {
            EXPECT_EQ(mutagenText(file, "TIT2"), title);
            EXPECT_EQ(mutagenText(file, "TPE1"), artist);
            EXPECT_EQ(mutagenText(file, "APIC"), hex(picture));
        }
        // Rewriting keeps the frames and leaves a plain tag.
        ASSERT_TRUE(writeTagsToFile(file.string(), std::nullopt, "新", std::nullopt, std::nullopt));
        AudioTags after = readTagsFromFile(file.string());
        EXPECT_EQ(after.title, title);
        EXPECT_EQ(after.artist, "新");
        EXPECT_EQ(hex(after.picture), hex(picture));
        EXPECT_EQ(fixtures::readAll(file)[5], '\0');
    }
}

// A version 2.3 tag of a frame whose content is `head` and `fill` bytes of
// 55, then TPE1 "A"; built in one piece, the fill being up to 16 MB.
Bytes bigFrameTag(const char* id, const Bytes& head, std::size_t fill, std::uint8_t flags = 0) {
    const Bytes artist = frame("TPE1", b({0, 'A'}));
    // Built in place rather than through frame and cat, to avoid copying a body of up to 16 MB
    // several times. The header size is 10 frame-header bytes plus the content plus the TPE1
    // frame.
    const std::size_t content = head.size() + fill;
    Bytes out = cat({str("ID3"), b({3, 0, flags}), syncSafe32(static_cast<std::uint32_t>(10 + content + artist.size())),
                     str(id), bigEndian32(static_cast<std::uint32_t>(content)), b({0, 0}), head});
    out.reserve(out.size() + fill + artist.size());
    out.resize(out.size() + fill, 0x55);
    out.insert(out.end(), artist.begin(), artist.end());
    return out;
}

// Frames over the bounds are passed over and the walk goes on after them;
// text added up from several frames stops at the bound.
TEST(ReadTags, FramesOverTheBoundsArePassedOver) {
    const Bytes pictureHead = cat({b({0}), str("image/png"), b({0, 3, 0})});
    // The fill that makes head plus fill exactly kMaxTagPictureBytes. The picture keeps only the
    // data after the head, so a picture at the bound has pictureFits bytes.
    const std::size_t pictureFits = kMaxTagPictureBytes - pictureHead.size();
    const Bytes artist = frame("TPE1", b({0, 'A'}));
    // The size includes the encoding byte, so a frame of n bytes yields a title of n - 1
    // characters.
    auto textFrame = [](const char* id, std::size_t bytes) { return frame(id, cat({b({0}), Bytes(bytes - 1, 'x')})); };
    const struct {
        const char* name;
        std::function<Bytes()> file;
        std::size_t pictureSize;
        std::size_t titleSize;
    } cases[] = {
        {"a picture at the bound", [&] { return bigFrameTag("APIC", pictureHead, pictureFits); }, pictureFits, 0},
        {"a picture over it", [&] { return bigFrameTag("APIC", pictureHead, pictureFits + 1); }, 0, 0},
        {"unsynchronised, a picture over it", [&] { return bigFrameTag("APIC", pictureHead, pictureFits + 1, 0x80); }, 0,
         0},
        {"a title at the bound", [&] { return tag({textFrame("TIT2", kMaxTagTextBytes), artist}); }, 0,
         kMaxTagTextBytes - 1},
        {"a title over it", [&] { return tag({textFrame("TIT2", kMaxTagTextBytes + 1), artist}); }, 0, 0},
        {"an earlier title stays",
         [&] { return tag({textFrame("TIT2", 5), textFrame("TIT2", kMaxTagTextBytes + 1), artist}); }, 0, 4},
        {"titles adding up",
         [&] { return tag({textFrame("TIT2", 30001), textFrame("TIT2", 30001), textFrame("TIT2", 30001), artist}); },
         0, 60000},
    };
    for (const auto& c : cases) {
        AudioTags t = readTagsFromBytes(c.file());
        EXPECT_EQ(t.picture.size(), c.pictureSize) << c.name;
        EXPECT_EQ(t.title.size(), c.titleSize) << c.name;
        EXPECT_EQ(t.artist, "A") << c.name;
    }
}

// A tag that claims 200 MB of picture (a sparse file): read at once, the
// artist after it found, and the picture never taken into memory.
TEST(ReadTags, AHugePictureIsSkippedUnread) {
    testenv::TempDir dir;
    const fs::path file = dir / "huge.mp3";
    // 200 << 20 bytes. Only the header, the following artist frame and the audio are written, so
    // the picture's span stays a hole in a sparse file.
    const std::uint32_t pictureBytes = 200u << 20;
    const Bytes apicHead = cat({str("APIC"), bigEndian32(pictureBytes), b({0, 0})});
    const Bytes artist = frame("TPE1", b({0, 'F', 'a', 'r'}));
    const Bytes head = cat({str("ID3"), b({3, 0, 0}),
                            syncSafe32(static_cast<std::uint32_t>(apicHead.size() + pictureBytes + artist.size())),
                            apicHead});
    {
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        const off_t after = static_cast<off_t>(head.size() + pictureBytes);
        ASSERT_EQ(::pwrite(fd, artist.data(), artist.size(), after), static_cast<ssize_t>(artist.size()));
        ASSERT_EQ(::pwrite(fd, kAudio.data(), kAudio.size(), after + static_cast<off_t>(artist.size())),
                  static_cast<ssize_t>(kAudio.size()));
        ::close(fd);
    }
    const long before = testenv::statusKb("VmRSS");
    // The peak is reset so that VmHWM reflects only this read. The growth it shows is measured
    // against the resident size taken just before.
    ASSERT_TRUE(testenv::resetPeakMemory());
    AudioTags t = readTagsFromFile(file.string());
    const long peakKb = testenv::statusKb("VmHWM") - before;
    EXPECT_EQ(t.artist, "Far");
    EXPECT_TRUE(t.picture.empty());
    // 8 * 1024 KB is 8 MiB, far below the 200 MiB the picture claims.
    EXPECT_LT(peakKb, 8 * 1024) << "the picture was read into memory";
}

TEST(WriteTags, RewritesTheTagAndKeepsEverythingElse) {
    testenv::TempDir dir;
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        fs::path file = dir / ("w" + std::to_string(version) + ".mp3");
        fs::copy_file(fixtures::tone("mp3", 1.0), file, fs::copy_options::overwrite_existing);
        // mutagen writes the artist "Old", the genre "Jazz" and a 1000-byte picture. Mode 0640 is
        // set afterwards, so the test can check that the writer keeps it.
        ASSERT_TRUE(mutagenWrite(file, version, "Old", "", "", "Jazz"));
        std::string before = fixtures::readAll(file);
        AudioTags old = readTagsFromFile(file.string());
        ASSERT_EQ(old.artist, "Old");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

        Bytes picture(300, 0);
        for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
        picture[0] = 0xFF;
        picture[1] = 0xD8;
        // A title of nullopt is left as it is, while artist, album and picture are replaced; the
        // picture starts FF D8 like a JPEG.
        ASSERT_TRUE(writeTagsToFile(file.string(), std::nullopt, "新歌手", "专辑 Ω", picture));
        AudioTags t = readTagsFromFile(file.string());
        EXPECT_EQ(t.artist, "新歌手");
        EXPECT_EQ(t.album, "专辑 Ω");
        EXPECT_EQ(t.picture, picture);
        EXPECT_EQ(mutagenText(file, "TPE1"), "新歌手");
        EXPECT_EQ(mutagenText(file, "TALB"), "专辑 Ω");
        EXPECT_EQ(mutagenText(file, "TCON"), "Jazz");  // kept byte for byte
        EXPECT_EQ(mutagenText(file, "APIC"), hex(picture));
        // The audio after the tag is unchanged, and so is the mode.
        std::string after = fixtures::readAll(file);
        // The tag length is 10 plus the syncsafe size in header bytes 6 to 9. Each of those bytes
        // is below 0x80, so converting the char does not sign-extend.
        std::size_t oldTag = 10 + (std::size_t(before[6]) << 21 | std::size_t(before[7]) << 14 |
                                   std::size_t(before[8]) << 7 | std::size_t(before[9]));
        std::size_t newTag = 10 + (std::size_t(after[6]) << 21 | std::size_t(after[7]) << 14 |
                                   std::size_t(after[8]) << 7 | std::size_t(after[9]));
        EXPECT_TRUE(before.substr(oldTag) == after.substr(newTag));
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Nothing is left behind in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), version == 3 ? 1 : 2);
    }
}

TEST(WriteTags, RefusesFilesWithoutAVersion2Tag) {
    testenv::TempDir dir;
    Bytes t = trailer("T", "A");
    std::string plain = std::string(500, 'a') + std::string(t.begin(), t.end());
    testenv::writeFile(dir / "plain.mp3", plain);
    // A file with only a version 1 trailer is refused and left byte for byte as it was; a missing
    // file is refused and not created.
    EXPECT_FALSE(writeTagsToFile((dir / "plain.mp3").string(), "x", "y", std::nullopt, std::nullopt));
    EXPECT_EQ(fixtures::readAll(dir / "plain.mp3"), plain);
    EXPECT_FALSE(writeTagsToFile((dir / "missing.mp3").string(), "x", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists(dir / "missing.mp3"));
}

TEST(WriteTags, AddsMissingFramesInOrder) {
    testenv::TempDir dir;
    // The tag has a TXXX frame and 50 bytes of padding. Writing title and artist must keep TXXX
    // first, then add TIT2 and then TPE1; no TALB appears, since the album is nullopt.
    Bytes file = cat({tag({frame("TXXX", b({0, 'k', 0, 'v'}))}, 3, 50), kAudio});
    testenv::writeFile(dir / "a.mp3", std::string(file.begin(), file.end()));
    ASSERT_TRUE(writeTagsToFile((dir / "a.mp3").string(), "T", "A", std::nullopt, std::nullopt));
    std::string out = fixtures::readAll(dir / "a.mp3");
    // Version 3, revision 0 and flags 0 are kept in the rewritten header.
    EXPECT_EQ(out.substr(0, 6), std::string("ID3\x03\x00\x00", 6));
    std::size_t txxx = out.find("TXXX"), tit2 = out.find("TIT2"), tpe1 = out.find("TPE1");
    EXPECT_LT(txxx, tit2);
    EXPECT_LT(tit2, tpe1);
    EXPECT_EQ(out.find("TALB"), std::string::npos);
    AudioTags t = readTagsFromFile((dir / "a.mp3").string());
    EXPECT_EQ(t.title, "T");
    EXPECT_EQ(t.artist, "A");
    EXPECT_EQ(out.substr(out.size() - kAudio.size()), std::string(kAudio.begin(), kAudio.end()));
}

}  // namespace
