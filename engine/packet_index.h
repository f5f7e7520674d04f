#pragma once
// Where the packets of a stream without times of its own (ADTS) lie: their
// byte positions and their positions in samples, as reading the stream in
// order from its start finds them. FFmpeg seeks in such a stream by guessing a
// byte from the bit rate and times what it finds from the guess, so after
// damage its times are not those of the decoding from the start; a seek to a
// byte this index holds starts reading where that reading went, and the
// positions it gives are the same.

#include <cstdint>
#include <optional>
#include <vector>

namespace engine::backend {

class PacketIndex {
public:
    struct Entry {
        std::int64_t sample;  // input sample where the packet's samples begin
        std::int64_t pos;     // byte where the packet begins
    };

    // entries: at least this many samples apart, so the index stays small.
    explicit PacketIndex(std::int64_t spacing) : spacing_(spacing) {}

    // Whether a packet at `sample` would be kept: far enough past the last one kept.
    bool wants(std::int64_t sample) const { return entries_.empty() || sample >= entries_.back().sample + spacing_; }
    // A packet read in order; kept when wanted and its byte is known (not -1).
    void add(std::int64_t sample, std::int64_t pos);
    // The last packet kept at or before `sample`.
    std::optional<Entry> atOrBefore(std::int64_t sample) const;
    std::optional<Entry> last() const;

private:
    std::int64_t spacing_;
    std::vector<Entry> entries_;  // by sample and by byte, both increasing
};

}  // namespace engine::backend
