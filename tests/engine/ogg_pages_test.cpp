#include "engine/ogg_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using engine::backend::oggPageBefore;
using engine::backend::parseOggPage;

struct Page {
    std::uint32_t serial;
    std::int64_t granule;
    std::string body;
    bool last = false;
};

// Pages laid end to end as a file holds them; starts[i] is where page i begins.
struct Bytes {
    std::vector<std::uint8_t> data;
    std::vector<std::int64_t> starts;
};

Bytes lay(const std::vector<Page>& pages) {
    Bytes out;
    for (const Page& p : pages) {
        out.starts.push_back(static_cast<std::int64_t>(out.data.size()));
        std::vector<std::uint8_t> head = {'O', 'g', 'g', 'S', 0, static_cast<std::uint8_t>(p.last ? 4 : 0)};
        for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(p.granule) >> (8 * i)));
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(p.serial >> (8 * i)));
        head.insert(head.end(), 8, 0);  // sequence number and checksum
        std::vector<std::uint8_t> lacing;
        std::size_t left = p.body.size();
        for (; left >= 255; left -= 255) lacing.push_back(255);
        lacing.push_back(static_cast<std::uint8_t>(left));
        head.push_back(static_cast<std::uint8_t>(lacing.size()));
        out.data.insert(out.data.end(), head.begin(), head.end());
        out.data.insert(out.data.end(), lacing.begin(), lacing.end());
        out.data.insert(out.data.end(), p.body.begin(), p.body.end());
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

}  // namespace
