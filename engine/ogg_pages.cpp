#include "engine/ogg_pages.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace engine::backend {
namespace {

std::uint64_t littleEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, no
// reflection, starting from 0: the page checksum, carried on over data.
std::uint32_t oggCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

constexpr std::size_t kHeaderBytes = 27;

}  // namespace

std::optional<OggPage> parseOggPage(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                    std::int64_t pos) {
    constexpr std::size_t kHeader = kHeaderBytes;
    if (offset > size || size - offset < kHeader) return std::nullopt;
    const std::uint8_t* h = data + offset;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::nullopt;
    const std::size_t segments = h[26];
    if (size - offset - kHeader < segments) return std::nullopt;
    std::int64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[kHeader + i];
    OggPage page;
    page.pos = pos + static_cast<std::int64_t>(offset);
    page.end = page.pos + static_cast<std::int64_t>(kHeader + segments) + body;
    page.granule = static_cast<std::int64_t>(littleEndian(h + 6, 8));
    page.serial = static_cast<std::uint32_t>(littleEndian(h + 14, 4));
    page.sequence = static_cast<std::uint32_t>(littleEndian(h + 18, 4));
    page.last = (h[5] & 0x04) != 0;
    return page;
}

std::optional<OggPage> oggPageBefore(const std::uint8_t* data, std::size_t size, std::int64_t pos,
                                     std::int64_t before, std::uint32_t serial) {
    std::int64_t end = before;
    while (end > pos) {
        // The page that ends at `end`: its header is the last capture before it that measures up to it.
        std::optional<OggPage> found;
        for (std::int64_t at = end - pos - 27; at >= 0 && !found; --at) {
            auto page = parseOggPage(data, size, static_cast<std::size_t>(at), pos);
            if (page && page->end == end) found = page;
        }
        if (!found) return std::nullopt;
        if (found->serial == serial && found->granule >= 0) return found;
        end = found->pos;
    }
    return std::nullopt;
}

bool oggPageChecksumOk(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) return false;
    const auto stated = static_cast<std::uint32_t>(littleEndian(data + 22, 4));
    const std::uint8_t zero[4] = {};  // the checksum field counts as zero
    std::uint32_t crc = oggCrc(0, data, 22);
    crc = oggCrc(crc, zero, sizeof zero);
    return oggCrc(crc, data + 26, size - 26) == stated;
}

std::optional<OggPage> OggPageChain::readHeader(std::int64_t pos) {
    std::uint8_t head[kHeaderBytes + 255];
    const int got = read_(pos, head, static_cast<int>(sizeof head));
    if (got <= 0) return std::nullopt;
    return parseOggPage(head, static_cast<std::size_t>(got), 0, pos);
}

bool OggPageChain::wholeAndChecked(const OggPage& page) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(page.end - page.pos));
    return read_(page.pos, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
           oggPageChecksumOk(bytes.data(), bytes.size());
}

int OggPageChain::missingBefore(std::int64_t pos) {
    // Pages between two packets' pages are few (a packet longer than a page
    // spans some); a walk that goes on longer has lost its way.
    constexpr int kMaxWalk = 64;
    if (last_ && last_->pos == pos) return 0;
    const std::optional<OggPage> page = readHeader(pos);
    if (!page) return 0;  // nothing to go by
    const std::optional<OggPage> before = std::exchange(last_, page);
    if (!before || before->serial != page->serial || page->sequence <= before->sequence) return 0;
    if (page->sequence == before->sequence + 1) return 0;
    // Pages in between that the demuxer read whole carry packets' middles:
    // missing are those that are not there, or that it dropped.
    std::uint32_t reached = before->sequence;
    std::int64_t at = before->end;
    for (int i = 0; i < kMaxWalk && at < pos; ++i) {
        const std::optional<OggPage> between = readHeader(at);
        if (!between) break;
        if (between->serial == page->serial) {
            if (between->sequence != reached + 1 || !wholeAndChecked(*between)) break;
            reached = between->sequence;
        }
        at = between->end;
    }
    return static_cast<int>(page->sequence - reached - 1);
}

}  // namespace engine::backend
