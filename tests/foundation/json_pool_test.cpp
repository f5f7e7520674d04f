/*
 * Checks the node memory pool. It covers how a request size picks a block's size class, 8-byte
 * alignment, when a block stops being offered, and how emptied blocks are zeroed and reused. It
 * also checks that double frees and null arguments are tolerated and that threads using one pool
 * never get the same bytes. Later tests cover permanent allocations that pin their block, reuse of
 * blocks from a destroyed pool, and bump runs taken under JsonPoolLock, whose memory jsonPoolFree
 * leaves alone. jsonPoolBlockOf and jsonPoolClassHead expose block state so each case can be
 * checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/json_pool.h"

namespace {

// Each block spends a block header, and each allocation in it an allocation header.
constexpr std::size_t kOverhead = kJsonPoolBlockHeaderBytes + kJsonPoolAllocHeaderBytes;
// The largest request that still fits a two-page (class 1) block.
constexpr std::size_t kLargestClass1 = kJsonPoolMinBlockBytes - kOverhead;
// From here on a request is large and gets a block of its own.
constexpr std::size_t kFirstLarge = 20 * kJsonPoolPageBytes - kOverhead + 8;

class JsonPoolTest : public testing::Test {
protected:
    // Each test gets its own pool, destroyed in TearDown.
    void SetUp() override { pool_ = jsonPoolCreate(); }
    void TearDown() override { jsonPoolDestroy(pool_); }
    JsonPool* pool_ = nullptr;
};

bool allZero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST_F(JsonPoolTest, SizeClassesAndAlignment) {
    struct Case {
        std::size_t n;
        int sizeClass;
        std::size_t total;
    };
    // The 8192 total of a two-page class 1 block implies 4096-byte pages, and in these cases class
    // n takes n + 1 pages. One byte past class 1 moves to class 2 at 12288 bytes, class 19 is 20
    // pages, and the first large request gets class 0 in its own 21-page block of 86016 bytes. A
    // zero-byte request still gets a class 1 block, and new memory reads as zero.
    for (Case c : {Case{0, 1, 8192}, Case{1, 1, 8192}, Case{kLargestClass1, 1, 8192},
                   Case{kLargestClass1 + 1, 2, 12288}, Case{kFirstLarge - 8, 19, 81920}, Case{kFirstLarge, 0, 86016}}) {
        void* p = jsonPoolAlloc(pool_, c.n);
        ASSERT_NE(p, nullptr) << c.n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << c.n;
        JsonPoolBlockInfo info = jsonPoolBlockOf(pool_, p);
        EXPECT_EQ(info.sizeClass, c.sizeClass) << c.n;
        EXPECT_EQ(info.totalBytes, c.total) << c.n;
        EXPECT_TRUE(allZero(p, c.n)) << c.n;
    }
}

TEST_F(JsonPoolTest, OddSizesStayAligned) {
    for (std::size_t n : {1, 3, 5, 7, 9, 13}) {
        void* p = jsonPoolAlloc(pool_, n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
        // usedBytes stays a multiple of 8, so each request is rounded up to whole words.
        EXPECT_EQ(jsonPoolBlockOf(pool_, p).usedBytes % 8, 0u);
    }
}

// Fills the first block of the pool so that exactly `room` bytes are left.
const void* leaveRoom(JsonPool* pool, std::size_t room) {
    void* a = jsonPoolAlloc(pool, 8);
    JsonPoolBlockInfo first = jsonPoolBlockOf(pool, a);
    // Asks for exactly what leaves room bytes, counting this request's own allocation header; the
    // checks below confirm both requests came from the same block.
    void* b = jsonPoolAlloc(pool, first.roomBytes - room - kJsonPoolAllocHeaderBytes);
    JsonPoolBlockInfo after = jsonPoolBlockOf(pool, b);
    EXPECT_EQ(after.block, first.block);
    EXPECT_EQ(after.roomBytes, room);
    return first.block;
}

TEST_F(JsonPoolTest, ExactFitIsNotTaken) {
    const std::size_t n = 200;
    // Room equal to n plus its header would fit exactly, yet the request goes to another block, so
    // a block needs strictly more room than that.
    const void* block = leaveRoom(pool_, n + kJsonPoolAllocHeaderBytes);
    EXPECT_NE(jsonPoolBlockOf(pool_, jsonPoolAlloc(pool_, n)).block, block);
}

TEST_F(JsonPoolTest, BlockWithLittleRoomMovesToTheFullList) {
    const void* block = leaveRoom(pool_, 216);
    // 216 - 152 - 48 = 16 bytes of allocation header; a block left with only 48 bytes moves to the
    // full list.
    void* d = jsonPoolAlloc(pool_, 152);
    JsonPoolBlockInfo info = jsonPoolBlockOf(pool_, d);
    ASSERT_EQ(info.block, block);
    EXPECT_EQ(info.roomBytes, 48u);
    EXPECT_TRUE(info.inFullList);
    // It is not offered again: the next small request opens a new block.
    EXPECT_NE(jsonPoolBlockOf(pool_, jsonPoolAlloc(pool_, 8)).block, block);
}

TEST_F(JsonPoolTest, EmptiedBlockIsZeroedAndOfferedFirst) {
    auto* a = static_cast<char*>(jsonPoolAlloc(pool_, 100));
    auto* b = static_cast<char*>(jsonPoolAlloc(pool_, 100));
    const void* block = jsonPoolBlockOf(pool_, a).block;
    std::memset(a, 0x5A, 100);
    std::memset(b, 0x5A, 100);
    jsonPoolFree(pool_, a);
    // Freed bytes are not handed out again while the block has live data.
    auto* c = static_cast<char*>(jsonPoolAlloc(pool_, 100));
    EXPECT_NE(c, a);
    jsonPoolFree(pool_, b);
    jsonPoolFree(pool_, c);
    // With all three freed the block is empty; it is zeroed and goes to the head of class list 1.
    EXPECT_EQ(jsonPoolClassHead(pool_, 1), block);
    auto* again = static_cast<char*>(jsonPoolAlloc(pool_, 300));
    // A 300-byte request starts at a again, and the zeroing covers the bytes b had used too.
    EXPECT_EQ(again, a);
    EXPECT_TRUE(allZero(again, 300));
}

TEST_F(JsonPoolTest, DoubleFreeNeverZeroesLiveData) {
    auto* a = static_cast<char*>(jsonPoolAlloc(pool_, 64));
    auto* b = static_cast<char*>(jsonPoolAlloc(pool_, 64));
    std::memset(b, 0x77, 64);
    jsonPoolFree(pool_, a);
    jsonPoolFree(pool_, a);  // would otherwise drop the count to zero and wipe b
    EXPECT_EQ(b[0], 0x77);
    EXPECT_EQ(b[63], 0x77);
    // usedBytes still counts b alone, so the second free of a changed nothing.
    EXPECT_EQ(jsonPoolBlockOf(pool_, b).usedBytes, 64 + kJsonPoolAllocHeaderBytes);
}

TEST_F(JsonPoolTest, LargeBlocksServeOneAllocationAndAreReused) {
    // A large request gets a block of its own, which goes straight to the full list.
    void* big = jsonPoolAlloc(pool_, kFirstLarge + 4000);
    JsonPoolBlockInfo info = jsonPoolBlockOf(pool_, big);
    EXPECT_EQ(info.sizeClass, 0);
    EXPECT_TRUE(info.inFullList);
    const void* block = info.block;
    jsonPoolFree(pool_, big);
    // Once freed, the large block heads class list 0, where later large requests look.
    EXPECT_EQ(jsonPoolClassHead(pool_, 0), block);
    // A small request never looks at class list 0.
    void* small = jsonPoolAlloc(pool_, 10);
    EXPECT_NE(jsonPoolBlockOf(pool_, small).block, block);
    // A large request that fits reuses the emptied block.
    void* again = jsonPoolAlloc(pool_, kFirstLarge);
    EXPECT_EQ(jsonPoolBlockOf(pool_, again).block, block);
    // Taking the block again removes it from the list.
    EXPECT_EQ(jsonPoolClassHead(pool_, 0), nullptr);
}

TEST_F(JsonPoolTest, RefusesHugeRequestsAndIgnoresNulls) {
    // A request of 2^31 bytes is refused with null.
    EXPECT_EQ(jsonPoolAlloc(pool_, std::size_t{1} << 31), nullptr);
    EXPECT_EQ(jsonPoolAlloc(nullptr, 8), nullptr);
    // Free and destroy accept a null pool or a null pointer and do nothing.
    jsonPoolFree(nullptr, nullptr);
    jsonPoolFree(pool_, nullptr);
    jsonPoolDestroy(nullptr);
}

TEST_F(JsonPoolTest, ThreadsNeverShareMemory) {
    constexpr int kThreads = 4, kPerThread = 5000;
    std::vector<std::vector<std::pair<char*, std::size_t>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Sizes run from 8 to 307 bytes; each thread writes its own marker t + 1, and all
                // are checked after every thread has joined, so any overlap shows as a wrong byte.
                std::size_t n = 8 + (i * 37 + t) % 300;
                auto* p = static_cast<char*>(jsonPoolAlloc(pool_, n));
                std::memset(p, t + 1, n);
                got[t].emplace_back(p, n);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (auto [p, n] : got[t])
            for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], t + 1);
}

}  // namespace

namespace {

TEST(JsonPoolReuse, BlocksOfAnEndedPoolComeBackZeroed) {
    for (int round = 0; round < 3; ++round) {
        JsonPool* dirty = jsonPoolCreate();
        // Ordinary and permanent allocations are filled with nonzero bytes before the pool is
        // destroyed, so its blocks go back dirty.
        for (int i = 0; i < 200; ++i) std::memset(jsonPoolAlloc(dirty, 300), 0xAB, 300);
        for (int i = 0; i < 200; ++i) std::memset(jsonPoolAllocForever(dirty, 64), 0xCD, 64);
        jsonPoolDestroy(dirty);
        JsonPool* fresh = jsonPoolCreate();
        for (int i = 0; i < 400; ++i) {
            void* p = jsonPoolAlloc(fresh, 150);
            // Every allocation from the new pool must read as zero, whatever pool its block served
            // before.
            ASSERT_TRUE(allZero(p, 150));
            void* q = jsonPoolAllocForever(fresh, 64);
            ASSERT_TRUE(allZero(q, 64));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(q) % 8, 0u);
        }
        jsonPoolDestroy(fresh);
    }
}

TEST(JsonPoolReuse, PermanentAllocationsKeepTheirBlock) {
    JsonPool* pool = jsonPoolCreate();
    auto* a = static_cast<char*>(jsonPoolAlloc(pool, 100));
    auto* forever = static_cast<char*>(jsonPoolAllocForever(pool, 64));
    std::memset(forever, 0x11, 64);
    jsonPoolFree(pool, a);  // the block still holds the permanent allocation: not recycled
    EXPECT_EQ(forever[0], 0x11);
    EXPECT_EQ(forever[63], 0x11);
    // The block is not recycled, so a new request does not get a's old address.
    EXPECT_NE(jsonPoolAlloc(pool, 8), static_cast<void*>(a));
    jsonPoolDestroy(pool);
}

}  // namespace

namespace {

TEST(JsonPoolBump, AllocationsStayApartAcrossChunks) {
    JsonPool* pool = jsonPoolCreate();
    {
        // The pool lock is held for the whole scope in which the bump run is used.
        JsonPoolLock lock(pool);
        JsonPoolBumpRun* run = jsonPoolBumpRun(pool);
        std::vector<std::pair<unsigned char*, std::size_t>> got;
        // Small pieces through several chunks, and one larger than any chunk
        // in the middle, after which the run goes on where it was.
        for (std::size_t i = 0; i < 6000; ++i) {
            // Sizes run from 1 to 700 bytes, plus one 3 MiB piece at i = 3000.
            const std::size_t n = i == 3000 ? (3u << 20) : 1 + (i * 7919) % 700;
            auto* p = static_cast<unsigned char*>(jsonPoolBump(pool, run, n));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
            // The fill byte i % 251 stays below 256 and differs between neighbours, so an overlap
            // would change a first or last byte somewhere.
            std::memset(p, static_cast<int>(i % 251), n);
            got.emplace_back(p, n);
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            auto [p, n] = got[i];
            ASSERT_EQ(p[0], i % 251) << i;
            ASSERT_EQ(p[n - 1], i % 251) << i;
        }
    }
    jsonPoolDestroy(pool);
}

TEST(JsonPoolBump, FreeingAFreeableBumpAllocationDoesNothing) {
    JsonPool* pool = jsonPoolCreate();
    {
        JsonPoolLock lock(pool);
        JsonPoolBumpRun* run = jsonPoolBumpRun(pool);
        auto* a = static_cast<char*>(jsonPoolBumpFreeable(pool, run, 40));
        auto* b = static_cast<char*>(jsonPoolBumpFreeable(pool, run, 40));
        ASSERT_TRUE(a && b);
        std::memset(a, 0x21, 40);
        std::memset(b, 0x42, 40);
        // Freeing the freeable bump allocation twice changes nothing: its bytes and its
        // neighbour's stay as written.
        jsonPoolFree(pool, a);
        jsonPoolFree(pool, a);
        EXPECT_EQ(a[39], 0x21);
        EXPECT_EQ(b[0], 0x42);
        // jsonPoolBlockOf finds no ordinary block for bump memory.
        EXPECT_EQ(jsonPoolBlockOf(pool, a).block, nullptr);
        // The ordinary blocks are untouched by it.
        void* ordinary = jsonPoolAlloc(pool, 16);
        // The ordinary block's used count holds only this request, so the frees did not touch
        // ordinary block accounting.
        EXPECT_EQ(jsonPoolBlockOf(pool, ordinary).usedBytes, 16 + kJsonPoolAllocHeaderBytes);
        EXPECT_TRUE(allZero(ordinary, 16));
    }
    jsonPoolDestroy(pool);
}

}  // namespace
