/*
 * Records spaced seek points as packets arrive in order, and looks one up by a binary search on
 * sample.
 */
#include "engine/packet_index.h"

#include <algorithm>

namespace engine::backend {

void PacketIndex::add(std::int64_t sample, std::int64_t pos) {
    if (pos < 0) return;
    if (!wants(sample) || (!entries_.empty() && pos <= entries_.back().pos)) return;
    entries_.push_back({sample, pos});
}

std::optional<PacketIndex::Entry> PacketIndex::atOrBefore(std::int64_t sample) const {
    // With entries at samples 0, 4096 and 8192, sample 5000 stops at 8192 and yields 4096; a
    // sample below the first entry gives nullopt.
    auto after = std::upper_bound(entries_.begin(), entries_.end(), sample,
                                  [](std::int64_t s, const Entry& e) { return s < e.sample; });
    if (after == entries_.begin()) return std::nullopt;
    return *(after - 1);
}

std::optional<PacketIndex::Entry> PacketIndex::last() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.back();
}

}  // namespace engine::backend
