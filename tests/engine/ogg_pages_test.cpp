#include "engine/ogg_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using engine::backend::oggPageBefore;
using engine::backend::OggPageChain;
using engine::backend::parseOggPage;

struct Page {
    std::uint32_t serial;
    std::int64_t granule;
    std::string body;
    bool last = false;
    std::uint32_t sequence = 0;
    bool damaged = false;  // its checksum does not match
    bool continued = false;  // its first packet began on the page before
};

// CRC-32, polynomial 0x04C11DB7, over a page with its checksum field zero.
std::uint32_t checksum(const std::vector<std::uint8_t>& page) {
    std::uint32_t crc = 0;
    for (std::uint8_t byte : page) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Pages laid end to end as a file holds them; starts[i] is where page i begins.
struct Bytes {
    std::vector<std::uint8_t> data;
    std::vector<std::int64_t> starts;
};

Bytes lay(const std::vector<Page>& pages) {
    Bytes out;
    for (const Page& p : pages) {
        out.starts.push_back(static_cast<std::int64_t>(out.data.size()));
        std::vector<std::uint8_t> page = {'O', 'g', 'g', 'S', 0,
                                          static_cast<std::uint8_t>((p.last ? 4 : 0) | (p.continued ? 1 : 0))};
        for (int i = 0; i < 8; ++i) page.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(p.granule) >> (8 * i)));
        for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(p.serial >> (8 * i)));
        for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(p.sequence >> (8 * i)));
        page.insert(page.end(), 4, 0);  // the checksum, below
        std::vector<std::uint8_t> lacing;
        std::size_t left = p.body.size();
        for (; left >= 255; left -= 255) lacing.push_back(255);
        lacing.push_back(static_cast<std::uint8_t>(left));
        page.push_back(static_cast<std::uint8_t>(lacing.size()));
        page.insert(page.end(), lacing.begin(), lacing.end());
        page.insert(page.end(), p.body.begin(), p.body.end());
        const std::uint32_t crc = checksum(page) ^ (p.damaged ? 1u : 0u);
        for (int i = 0; i < 4; ++i) page[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        out.data.insert(out.data.end(), page.begin(), page.end());
    }
    return out;
}

TEST(OggPages, ReadsAHeaderAndRefusesWhatIsNotOne) {
    const Bytes b = lay({{7, 1234, std::string(600, 'x'), true}});
    auto page = parseOggPage(b.data.data(), b.data.size(), 0, 100);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pos, 100);
    EXPECT_EQ(page->end, 100 + static_cast<std::int64_t>(b.data.size()));
    EXPECT_EQ(page->granule, 1234);
    EXPECT_EQ(page->serial, 7u);
    EXPECT_TRUE(page->last);
    EXPECT_FALSE(parseOggPage(b.data.data(), 26, 0, 0)) << "a cut header";
    EXPECT_FALSE(parseOggPage(b.data.data(), 28, 0, 0)) << "a cut segment table";
    EXPECT_FALSE(parseOggPage(b.data.data(), b.data.size(), 1, 0)) << "no capture there";
    std::vector<std::uint8_t> version = b.data;
    version[4] = 1;
    EXPECT_FALSE(parseOggPage(version.data(), version.size(), 0, 0)) << "an unknown version";
}

// Walking back from the last page (index `from`) to the page a seek should
// start from instead: expected is the index of that page, -1 for none.
struct BeforeCase {
    const char* name;
    std::vector<Page> pages;
    std::size_t windowFrom;  // index of the first page whose bytes are at hand
    int expected;
    friend void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }
};

// The bytes of a page of stream 1 with an empty body: what a header inside
// another page's body may look like.
std::string pageInABody() {
    const Bytes b = lay({{1, 150, ""}});
    return std::string(b.data.begin(), b.data.end());
}

class OggPageBeforeTest : public ::testing::TestWithParam<BeforeCase> {};

TEST_P(OggPageBeforeTest, FindsThePageToStartFrom) {
    const BeforeCase& c = GetParam();
    const Bytes b = lay(c.pages);
    const std::int64_t windowPos = b.starts[c.windowFrom] + (c.windowFrom == 0 ? 0 : -3);  // and a page's tail
    const std::size_t offset = static_cast<std::size_t>(windowPos);
    const std::int64_t before = b.starts.back();
    auto page = oggPageBefore(b.data.data() + offset, static_cast<std::size_t>(before) - offset, windowPos, before,
                              c.pages.back().serial);
    if (c.expected < 0) {
        EXPECT_FALSE(page) << "found the page at " << page->pos;
        return;
    }
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pos, b.starts[static_cast<std::size_t>(c.expected)]);
    EXPECT_EQ(page->granule, c.pages[static_cast<std::size_t>(c.expected)].granule);
}

// A header in a body is not taken: only one that measures up to the next page
// is. A page on which no packet ends (granule -1) and the pages of
// another stream are passed over.
INSTANTIATE_TEST_SUITE_P(
    Walks, OggPageBeforeTest,
    ::testing::Values(
        BeforeCase{"the_page_before", {{1, 100, "a"}, {1, 200, std::string(300, 'b')}, {1, 300, "c", true}}, 0, 1},
        BeforeCase{"past_a_page_where_no_packet_ends",
                   {{1, 100, "a"}, {1, 200, "b"}, {1, -1, std::string(700, 'c')}, {1, 300, "d", true}},
                   0,
                   1},
        BeforeCase{"past_another_stream", {{1, 100, "a"}, {2, 900, "b"}, {1, 300, "c", true}}, 0, 0},
        BeforeCase{"past_a_header_in_a_body", {{1, 100, "a"}, {1, 200, pageInABody() + "tail"}, {1, 300, "c", true}}, 0, 1},
        BeforeCase{"none_in_the_bytes_at_hand", {{1, 100, "a"}, {1, -1, "b"}, {1, 300, "c", true}}, 1, -1},
        BeforeCase{"none_before_the_first", {{1, 300, "c", true}}, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Which pages of a stream went missing between the pages two packets in a
// row began on (the demuxer gives a packet's page): the pages' numbers say,
// except that pages between that the demuxer read whole only carry the middle
// of a long packet. `packetPages` are the indices of the pages packets began
// on, in order; expected is what the chain says for each.
struct ChainCase {
    const char* name;
    std::vector<Page> pages;
    std::vector<std::size_t> packetPages;
    std::vector<int> expected;
    friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class OggPageChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(OggPageChainTest, TellsThePagesMissing) {
    const ChainCase& c = GetParam();
    const Bytes b = lay(c.pages);
    OggPageChain chain([&](std::int64_t pos, std::uint8_t* buffer, int size) {
        if (pos < 0 || pos >= static_cast<std::int64_t>(b.data.size())) return 0;
        const std::size_t n = std::min(static_cast<std::size_t>(size), b.data.size() - static_cast<std::size_t>(pos));
        std::copy_n(b.data.begin() + pos, n, buffer);
        return static_cast<int>(n);
    });
    std::vector<int> missing;
    for (std::size_t page : c.packetPages) missing.push_back(chain.missingBefore(b.starts[page]));
    EXPECT_EQ(missing, c.expected);
}

// Page numbers run on per stream. Pages that are not in `pages` at all (the
// number skips) or whose checksum is wrong (the demuxer drops them) are
// missing; whole pages between, of the stream or of another, are not.
INSTANTIATE_TEST_SUITE_P(
    Chains, OggPageChainTest,
    ::testing::Values(
        ChainCase{"pages_in_a_row", {{1, 100, "a", false, 5}, {1, 200, "b", false, 6}, {1, 300, "c", false, 7}},
                  {0, 0, 1, 2}, {0, 0, 0, 0}},
        ChainCase{"a_number_skipped", {{1, 100, "a", false, 5}, {1, 300, "c", false, 7}}, {0, 1}, {0, 1}},
        ChainCase{"a_page_with_a_wrong_checksum",
                  {{1, 100, "a", false, 5}, {1, 200, "b", false, 6, true, true}, {1, 300, "c", false, 7}},
                  {0, 2},
                  {0, 1}},
        ChainCase{"a_page_with_a_packet_s_middle",
                  {{1, 100, "a", false, 5}, {1, -1, std::string(300, 'b'), false, 6, false, true},
                   {1, 300, "c", false, 7, false, true}},
                  {0, 2},
                  {0, 0}},
        ChainCase{"another_stream_s_page_between",
                  {{1, 100, "a", false, 5}, {2, 900, "x", false, 40}, {1, 200, "b", false, 6}},
                  {0, 2},
                  {0, 0}},
        ChainCase{"two_missing_among_others",
                  {{1, 100, "a", false, 5}, {2, 900, "x", false, 40}, {1, 400, "d", false, 8}},
                  {0, 2},
                  {0, 2}},
        ChainCase{"numbers_that_go_back_start_afresh",
                  {{1, 100, "a", false, 9}, {1, 200, "b", false, 3}},
                  {0, 1},
                  {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
