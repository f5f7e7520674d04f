#include "playback/audio_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace {

constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kTrailerBytes = 128;
constexpr std::size_t kWalkPadding = 20;  // zero bytes the walk reads past the tag

bool readAt(int fd, std::uint64_t offset, std::size_t size, Bytes& out) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return done == size;
}

// Header bytes 6-9 taken whole, their top bits included.
std::int64_t tagSizeOf(const std::uint8_t* h) {
    return std::int64_t{h[6]} * 2097152 + std::int64_t{h[7]} * 16384 + std::int64_t{h[8]} * 128 + h[9];
}

// A frame's content size: syncsafe in version 2.4, plain big-endian before.
std::int64_t frameSizeOf(const std::uint8_t* p, int version) {
    if (version == 4)
        return (std::int64_t{p[0] & 0x7f} << 21) | (std::int64_t{p[1] & 0x7f} << 14) | (std::int64_t{p[2] & 0x7f} << 7) |
               (p[3] & 0x7f);
    std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return static_cast<std::int32_t>(v);
}

// Header flags; version 2.3 unsynchronises the whole tag, 2.4 every frame.
constexpr std::uint8_t kTagUnsynchronised = 0x80;
constexpr std::uint8_t kTagExtendedHeader = 0x40;
// Second flag byte of a version 2.4 frame.
constexpr std::uint8_t kFrameGrouped = 0x40;
constexpr std::uint8_t kFrameCompressed = 0x08;
constexpr std::uint8_t kFrameEncrypted = 0x04;
constexpr std::uint8_t kFrameUnsynchronised = 0x02;
constexpr std::uint8_t kFrameDataLength = 0x01;

// Undoes unsynchronisation: every FF 00 becomes FF.
Bytes resynchronised(const std::uint8_t* p, std::size_t n) {
    Bytes out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
    }
    return out;
}

// The frames of a tag as written before unsynchronisation, without the
// extended header, and the tag size counted the same way.
struct FrameArea {
    Bytes bytes;
    std::int64_t tagSize;
};

FrameArea frameAreaOf(const std::uint8_t* header, Bytes area) {
    const int version = header[3];
    const std::uint8_t flags = header[5];
    std::int64_t tagSize = tagSizeOf(header);
    if (version == 3 && (flags & kTagUnsynchronised)) {
        Bytes plain = resynchronised(area.data(), area.size());
        tagSize -= static_cast<std::int64_t>(area.size() - plain.size());
        area = std::move(plain);
    }
    if ((version == 3 || version == 4) && (flags & kTagExtendedHeader) && area.size() >= 4) {
        // Its size counts itself in 2.4 (syncsafe), not in 2.3.
        std::int64_t skip = version == 4 ? frameSizeOf(area.data(), 4) : 4 + frameSizeOf(area.data(), 3);
        skip = std::clamp<std::int64_t>(skip, 0, static_cast<std::int64_t>(area.size()));
        area.erase(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(skip));
        tagSize -= skip;
    }
    return {std::move(area), tagSize};
}

// UTF-16 up to the first NUL unit to UTF-8; an order mark picks the byte
// order, else bigEndian does; unpaired surrogates become U+FFFD; an odd last
// byte is ignored.
std::string utf16ToUtf8(const std::uint8_t* p, std::size_t n, bool bigEndian) {
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bigEndian = false;
        p += 2;
        n -= 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        p += 2;
        n -= 2;
    }
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t{p[i]} << 8) | p[i + 1] : (std::uint32_t{p[i + 1]} << 8) | p[i];
    };
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::uint32_t u = unit(i);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

// Single-byte text (the GBK bytes of encoding 0), zero bytes dropped.
std::string gbkBytesToText(const std::uint8_t* p, std::size_t n) {
    std::string gbk;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) gbk += static_cast<char>(p[i]);
    return gbkToUtf8(gbk);
}

// Applies one text frame's content (encoding byte first) to its field.
void applyText(std::string& field, const std::uint8_t* c, std::size_t n) {
    if (n == 0) return;  // no content: the field stays as it is
    const std::uint8_t* t = c + 1;
    std::size_t len = n - 1;
    switch (c[0]) {
        case 0: {
            // Adds to an earlier frame's text, up to the bound of one frame.
            std::string added = gbkBytesToText(t, len);
            if (field.size() + added.size() <= kMaxTagTextBytes) field += added;
            break;
        }
        case 1: field = utf16ToUtf8(t, len, false); break;
        case 2: field = utf16ToUtf8(t, len, true); break;
        case 3: {
            std::size_t end = std::find(t, t + len, 0) - t;
            field = sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(t), end));
            break;
        }
        default: break;
    }
}

// The offset just past a terminated string of the encoding, from `from`;
// n when there is no terminator.
std::size_t skipTerminated(const std::uint8_t* c, std::size_t n, std::size_t from, std::uint8_t encoding) {
    bool wide = encoding == 1 || encoding == 2;
    if (!wide) {
        const std::uint8_t* z = std::find(c + from, c + n, 0);
        return z == c + n ? n : static_cast<std::size_t>(z - c) + 1;
    }
    for (std::size_t i = from; i + 1 < n; i += 2)
        if (c[i] == 0 && c[i + 1] == 0) return i + 2;
    return n;
}

// COMM: encoding, language (3 bytes), description, text.
void applyComment(std::string& field, const std::uint8_t* c, std::size_t n) {
    if (n < 4) return;
    std::size_t text = skipTerminated(c, n, 4, c[0]);
    Bytes content;
    content.push_back(c[0]);
    content.insert(content.end(), c + text, c + n);
    applyText(field, content.data(), content.size());
}

// APIC: encoding, MIME type, picture type, description, picture data.
void applyPicture(Bytes& picture, const std::uint8_t* c, std::size_t n) {
    if (n < 2) return;
    std::size_t afterMime = skipTerminated(c, n, 1, 0);
    if (afterMime >= n) return;
    std::size_t data = skipTerminated(c, n, afterMime + 1, c[0]);
    picture.assign(c + data, c + n);
}

void applyFrame(AudioTags& tags, const std::string& id, const std::uint8_t* c, std::size_t n) {
    if (id == "TIT2") applyText(tags.title, c, n);
    else if (id == "TPE1") applyText(tags.artist, c, n);
    else if (id == "TALB") applyText(tags.album, c, n);
    else if (id == "TYER") applyText(tags.year, c, n);
    else if (id == "TRCK") applyText(tags.track, c, n);
    else if (id == "COMM") applyComment(tags.comment, c, n);
    else if (id == "APIC") applyPicture(tags.picture, c, n);
}

std::string frameId(const std::uint8_t* p) {
    std::string id;
    for (int i = 0; i < 4; ++i)
        if (p[i] != 0) id += static_cast<char>(p[i]);
    return id;
}

// The content of a version 2.4 frame as written: after its grouping byte and
// data length, resynchronised. Nothing for a compressed or encrypted frame.
std::optional<Bytes> frameContent24(std::uint8_t format, bool tagUnsynchronised, const std::uint8_t* c,
                                    std::size_t n) {
    if (format & (kFrameCompressed | kFrameEncrypted)) return std::nullopt;
    std::size_t skip = ((format & kFrameGrouped) ? 1 : 0) + ((format & kFrameDataLength) ? 4 : 0);
    if (skip > n) return Bytes{};
    if ((format & kFrameUnsynchronised) || tagUnsynchronised) return resynchronised(c + skip, n - skip);
    return Bytes(c + skip, c + n);
}

// Reads up to n bytes at an offset of the tag's bytes (after its header);
// fewer only at their end.
using TagBytesRead = std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t n)>;

// The bytes after a tag's header as the frame walk sees them, read forward
// only: resynchronised when the tag says so, zero bytes past their end.
// Only what is asked for is read; what is passed over is skipped (plain
// tags) or read through a small buffer (unsynchronised ones), never kept.
class TagArea {
public:
    TagArea(TagBytesRead read, std::uint64_t rawSize, bool unsynchronised)
        : read_(std::move(read)), rawSize_(rawSize), unsynchronised_(unsynchronised) {
        size_ = unsynchronised_ ? countResynchronised() : rawSize_;
    }

    std::uint64_t size() const { return size_; }
    std::uint64_t rawSize() const { return rawSize_; }

    // n bytes at `at`, which lies at or after the end of the last read.
    Bytes readAt(std::uint64_t at, std::size_t n) {
        Bytes out(n, 0);
        if (!unsynchronised_) {
            if (at < rawSize_) {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, rawSize_ - at));
                copyRaw(at, out.data(), want);
            }
            return out;
        }
        if (at < logical_) {
            // Back to an earlier byte (an extended header shorter than its
            // size field): read again from the start.
            raw_ = 0;
            logical_ = 0;
        }
        while (logical_ < at && nextResynchronised()) {
        }
        for (std::size_t i = 0; i < n && logical_ < size_; ++i) {
            if (!nextResynchronised(&out[i])) break;
        }
        return out;
    }

private:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    // Small reads come from a window of the raw bytes; larger ones go straight to `out`.
    void copyRaw(std::uint64_t at, std::uint8_t* out, std::size_t n) {
        if (n > kWindowBytes) {
            read_(at, out, n);
            return;
        }
        if (at < windowAt_ || at + n > windowAt_ + window_.size()) {
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, rawSize_ - at)));
            window_.resize(read_(at, window_.data(), window_.size()));
            windowAt_ = at;
        }
        const std::size_t from = static_cast<std::size_t>(at - windowAt_);
        std::memcpy(out, window_.data() + from, std::min(n, window_.size() - from));
    }

    // The next raw byte in order; false at the end.
    bool nextRaw(std::uint8_t& byte) {
        if (raw_ >= rawSize_) return false;
        if (raw_ < windowAt_ || raw_ >= windowAt_ + window_.size()) {
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, rawSize_ - raw_)));
            window_.resize(read_(raw_, window_.data(), window_.size()));
            windowAt_ = raw_;
            if (window_.empty()) {
                raw_ = rawSize_;
                return false;
            }
        }
        byte = window_[static_cast<std::size_t>(raw_ - windowAt_)];
        ++raw_;
        return true;
    }

    // The next byte with every FF 00 read as FF.
    bool nextResynchronised(std::uint8_t* byte = nullptr) {
        std::uint8_t b = 0;
        if (!nextRaw(b)) return false;
        if (b == 0xFF) {
            const std::uint64_t at = raw_;
            std::uint8_t following = 0;
            if (nextRaw(following) && following != 0) raw_ = at;
        }
        if (byte) *byte = b;
        ++logical_;
        return true;
    }

    std::uint64_t countResynchronised() {
        std::uint64_t n = 0;
        while (nextResynchronised()) ++n;
        raw_ = 0;
        logical_ = 0;
        return n;
    }

    TagBytesRead read_;
    std::uint64_t rawSize_;
    bool unsynchronised_;
    std::uint64_t size_ = 0;
    Bytes window_;
    std::uint64_t windowAt_ = 0;
    std::uint64_t raw_ = 0;      // unsynchronised: raw bytes consumed
    std::uint64_t logical_ = 0;  // unsynchronised: resynchronised bytes given
};

// The largest frame content read for each kind of frame; a larger frame is
// passed over unread and leaves its field as it was.
std::size_t frameBound(const std::string& id) {
    if (id == "APIC") return kMaxTagPictureBytes;
    if (id == "TIT2" || id == "TPE1" || id == "TALB" || id == "TYER" || id == "TRCK" || id == "COMM")
        return kMaxTagTextBytes;
    return 0;  // not read at all
}

// Walks the frames of a version 2 tag over its bytes after the header.
AudioTags parseVersion2(const std::uint8_t* header, TagArea& area) {
    const int version = header[3];
    const std::uint8_t flags = header[5];
    std::int64_t tagSize = tagSizeOf(header);
    std::uint64_t base = 0;  // the frames start here, past an extended header
    std::uint64_t areaSize = area.size();
    if (version == 3 && (flags & kTagUnsynchronised)) tagSize -= static_cast<std::int64_t>(area.rawSize() - areaSize);
    if ((version == 3 || version == 4) && (flags & kTagExtendedHeader) && areaSize >= 4) {
        // Its size counts itself in 2.4 (syncsafe), not in 2.3.
        Bytes first = area.readAt(0, 4);
        std::int64_t skip = version == 4 ? frameSizeOf(first.data(), 4) : 4 + frameSizeOf(first.data(), 3);
        skip = std::clamp<std::int64_t>(skip, 0, static_cast<std::int64_t>(areaSize));
        base = static_cast<std::uint64_t>(skip);
        areaSize -= base;
        tagSize -= skip;
    }
    AudioTags tags;
    const std::int64_t end = static_cast<std::int64_t>(areaSize + kWalkPadding);
    std::int64_t p = 0;
    do {
        if (p < 0 || p + 8 >= end) break;
        Bytes head = area.readAt(base + static_cast<std::uint64_t>(p), 10);
        std::string id = frameId(head.data());
        std::int64_t size = frameSizeOf(head.data() + 4, version);
        if (size < 0) break;  // a frame claiming a negative size ends the walk
        std::int64_t from = std::min(p + 10, end);
        std::int64_t to = std::min(from + size, end);
        std::size_t length = static_cast<std::size_t>(to - from);
        if (!id.empty() && length <= frameBound(id) && frameBound(id) > 0) {
            Bytes content = area.readAt(base + static_cast<std::uint64_t>(from), length);
            if (version == 4 && p + 9 < end) {
                auto plain = frameContent24(head[9], flags & kTagUnsynchronised, content.data(), length);
                if (plain) applyFrame(tags, id, plain->data(), plain->size());
            } else {
                applyFrame(tags, id, content.data(), length);
            }
        }
        p += 10 + size;
    } while (p + 11 <= tagSize);
    return tags;
}

// Cut at the first zero byte, trimmed of spaces and full-width spaces (A1 A1), GBK to text.
std::string version1Field(const std::uint8_t* p, std::size_t n) {
    std::size_t len = std::find(p, p + n, 0) - p;
    std::size_t b = 0, e = len;
    for (;;) {
        if (b < e && p[b] == ' ') ++b;
        else if (b + 1 < e && p[b] == 0xA1 && p[b + 1] == 0xA1) b += 2;
        else break;
    }
    for (;;) {
        if (e > b && p[e - 1] == ' ') --e;
        else if (e >= b + 2 && p[e - 1] == 0xA1 && p[e - 2] == 0xA1) e -= 2;
        else break;
    }
    return gbkBytesToText(p + b, e - b);
}

AudioTags parseVersion1(const Bytes& tail) {
    AudioTags tags;
    if (tail.size() < 3 || std::memcmp(tail.data(), "TAG", 3) != 0) return tags;
    Bytes t = tail;
    t.resize(kTrailerBytes, 0);
    tags.title = version1Field(&t[3], 30);
    tags.artist = version1Field(&t[33], 30);
    tags.album = version1Field(&t[63], 30);
    tags.year = version1Field(&t[93], 4);
    return tags;
}

bool startsWithId3(const Bytes& b) { return b.size() >= kHeaderBytes && std::memcmp(b.data(), "ID3", 3) == 0; }

}  // namespace

AudioTags readTagsFromBytes(const Bytes& file) {
    if (file.size() < kHeaderBytes) return {};
    if (startsWithId3(file)) {
        std::int64_t size = tagSizeOf(file.data());
        std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(size), file.size() - kHeaderBytes);
        const std::uint8_t* tagBytes = file.data() + kHeaderBytes;
        TagArea area(
            [tagBytes, available](std::uint64_t offset, std::uint8_t* out, std::size_t n) -> std::size_t {
                if (offset >= available) return 0;
                std::size_t got = std::min<std::size_t>(n, available - static_cast<std::size_t>(offset));
                std::memcpy(out, tagBytes + offset, got);
                return got;
            },
            available, file[3] == 3 && (file[5] & kTagUnsynchronised));
        return parseVersion2(file.data(), area);
    }
    std::size_t tail = std::min(file.size(), kTrailerBytes);
    return parseVersion1(Bytes(file.end() - static_cast<std::ptrdiff_t>(tail), file.end()));
}

AudioTags readTagsFromFile(const std::string& path) {
    if (path.empty()) return {};
    FileDescriptor fd = openRegularFile(path);
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return {};
    std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    Bytes header;
    if (fileSize < kHeaderBytes || !readAt(fd.get(), 0, kHeaderBytes, header)) return {};
    if (startsWithId3(header)) {
        std::int64_t size = tagSizeOf(header.data());
        std::uint64_t available = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), fileSize - kHeaderBytes);
        const int file = fd.get();
        TagArea area(
            [file](std::uint64_t offset, std::uint8_t* out, std::size_t n) -> std::size_t {
                std::size_t done = 0;
                while (done < n) {
                    ssize_t got = pread(file, out + done, n - done, static_cast<off_t>(kHeaderBytes + offset + done));
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) break;
                    done += static_cast<std::size_t>(got);
                }
                return done;
            },
            available, header[3] == 3 && (header[5] & kTagUnsynchronised));
        return parseVersion2(header.data(), area);
    }
    std::uint64_t tail = std::min<std::uint64_t>(fileSize, kTrailerBytes);
    Bytes trailer;
    if (!readAt(fd.get(), fileSize - tail, static_cast<std::size_t>(tail), trailer)) return {};
    return parseVersion1(trailer);
}

Bytes bigEndian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

Bytes syncSafe32(std::uint32_t v) {
    return {static_cast<std::uint8_t>((v >> 21) & 0x7f), static_cast<std::uint8_t>((v >> 14) & 0x7f),
            static_cast<std::uint8_t>((v >> 7) & 0x7f), static_cast<std::uint8_t>(v & 0x7f)};
}

namespace {

constexpr std::uint32_t kSyncSafeLimit = 1u << 28;

void appendBytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

Bytes frameHeader(const char* id, std::size_t contentSize, int version) {
    Bytes h(id, id + 4);
    appendBytes(h, version == 4 ? syncSafe32(static_cast<std::uint32_t>(contentSize))
                                : bigEndian32(static_cast<std::uint32_t>(contentSize)));
    h.push_back(0);
    h.push_back(0);
    return h;
}

// Encoding 1: UTF-16LE with its order mark, then 00 00, from UTF-8 text.
Bytes textFrame(const char* id, const std::string& text, int version) {
    Bytes content{1, 0xFF, 0xFE};
    Bytes wide = textToUtf16(text);
    if (wide.empty()) wide = {0, 0};
    appendBytes(content, wide);
    Bytes frame = frameHeader(id, content.size(), version);
    appendBytes(frame, content);
    return frame;
}

// Encoding 0, "image/jpeg", picture type 0, an empty description, the data.
Bytes pictureFrame(const Bytes& picture, int version) {
    // Encoding, the MIME type with its zero byte, picture type, empty description.
    static const Bytes kFixedPart = {0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 0, 0};
    Bytes content = kFixedPart;
    appendBytes(content, picture);
    Bytes frame = frameHeader("APIC", content.size(), version);
    appendBytes(frame, content);
    return frame;
}

// Writes to a new file in the same folder and renames it over the old one.
bool replaceFile(const std::string& path, const Bytes& head, const std::uint8_t* rest, std::size_t restSize,
                 mode_t mode) {
    std::string temp = path + ".XXXXXX";
    FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    bool ok = fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), head.data(), head.size()) &&
              writeAll(fd.get(), rest, restSize) && fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

bool writeTagsToFile(const std::string& path, const std::optional<std::string>& title,
                     const std::optional<std::string>& artist, const std::optional<std::string>& album,
                     const std::optional<Bytes>& picture) {
    std::optional<WholeFile> whole = readWholeFile(path);
    if (!whole) return false;
    const Bytes file = toBytes(whole->bytes);
    const mode_t mode = whole->mode;
    if (!startsWithId3(file)) return false;
    const int version = file[3];
    const std::size_t rawSize = static_cast<std::size_t>(
        std::min<std::int64_t>(tagSizeOf(file.data()), static_cast<std::int64_t>(file.size() - kHeaderBytes)));
    // The new tag has neither an extended header nor unsynchronisation.
    FrameArea old = frameAreaOf(file.data(), Bytes(file.begin() + kHeaderBytes,
                                                   file.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + rawSize)));
    const std::size_t areaSize = old.bytes.size();
    const std::uint8_t* area = old.bytes.data();
    // A 2.4 frame unsynchronised by the tag's flag alone says so itself from now on.
    const bool markUnsynchronised = version == 4 && (file[5] & kTagUnsynchronised);

    struct Wanted {
        const char* id;
        bool given;
        bool present = false;
    } wanted[] = {{"TIT2", title.has_value()}, {"TPE1", artist.has_value()}, {"TALB", album.has_value()},
                  {"APIC", picture.has_value()}};
    auto newFrame = [&](int i) {
        switch (i) {
            case 0: return textFrame("TIT2", *title, version);
            case 1: return textFrame("TPE1", *artist, version);
            case 2: return textFrame("TALB", *album, version);
            default: return pictureFrame(*picture, version);
        }
    };
    if (picture && picture->size() + 64 >= kSyncSafeLimit) return false;

    Bytes frames;
    std::int64_t p = 0;
    while (p >= 0 && p + 10 <= static_cast<std::int64_t>(areaSize)) {
        const std::uint8_t* f = area + p;
        std::string id = frameId(f);
        if (id.empty()) break;  // padding
        std::int64_t size = frameSizeOf(f + 4, version);
        if (size < 0) break;
        std::int64_t end = std::min<std::int64_t>(p + 10 + size, static_cast<std::int64_t>(areaSize));
        bool replaced = false;
        for (int i = 0; i < 4; ++i) {
            if (id != wanted[i].id) continue;
            wanted[i].present = true;
            if (wanted[i].given) {
                appendBytes(frames, newFrame(i));
                replaced = true;
            }
        }
        if (!replaced) {
            std::size_t at = frames.size();
            frames.insert(frames.end(), f, area + end);
            if (markUnsynchronised && end - p >= 10) frames[at + 9] |= kFrameUnsynchronised;
        }
        p += 10 + size;
    }
    for (int i = 0; i < 4; ++i)
        if (wanted[i].given && !wanted[i].present) appendBytes(frames, newFrame(i));
    if (frames.size() + kWalkPadding >= kSyncSafeLimit) return false;

    Bytes tag{'I', 'D', '3', file[3], file[4], 0};
    appendBytes(tag, syncSafe32(static_cast<std::uint32_t>(frames.size() + kWalkPadding)));
    appendBytes(tag, frames);
    tag.resize(tag.size() + kWalkPadding, 0);
    std::size_t restAt = kHeaderBytes + rawSize;
    return replaceFile(path, tag, file.data() + restAt, file.size() - restAt, mode);
}
