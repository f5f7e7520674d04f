#include "engine/ogg_pages.h"

#include <cstring>

namespace engine::backend {
namespace {

std::uint64_t littleEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

}  // namespace

std::optional<OggPage> parseOggPage(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                    std::int64_t pos) {
    constexpr std::size_t kHeader = 27;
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

}  // namespace engine::backend
