#pragma once
// The private memory pool of one JSON document.
//
// Zero-filled memory handed out by bumping a pointer through large blocks
// sorted into 20 size classes. A single freed allocation is never reused; a
// block is zeroed and offered again only when everything in it has been
// freed, and destroying the pool returns everything at once. Sizes are rounded
// up to 8 bytes, so every allocation is 8-byte aligned. One pool may be used
// from several threads; a thread that holds JsonPoolLock may allocate without
// paying for the lock each time (the parser does this for a whole reply).
// The parser itself takes its memory from a separate bump run (below).

#include <cstddef>
#include <cstdint>

struct JsonPool;

inline constexpr std::size_t kJsonPoolPageBytes = 4096;
inline constexpr std::size_t kJsonPoolMinBlockBytes = 8192;
inline constexpr int kJsonPoolClasses = 20;
// The block header is seven pointer-sized words, the allocation header two.
inline constexpr std::size_t kJsonPoolBlockHeaderBytes = 7 * sizeof(void*);
inline constexpr std::size_t kJsonPoolAllocHeaderBytes = 2 * sizeof(void*);
inline constexpr std::size_t kJsonPoolDefaultMinimumFree = 64;
// Blocks of one class list tried for a request before a new block is made.
inline constexpr int kJsonPoolMaxBlocksTried = 4;

// minimumFree <= 0 selects 64 bytes. Null when memory is refused.
JsonPool* jsonPoolCreate(int minimumFree = 0);
// n zero bytes, 8-byte aligned; null when memory is refused or the block for
// the request would not fit a 32-bit signed size.
void* jsonPoolAlloc(JsonPool* pool, std::size_t n);
// n zero bytes that are never freed on their own (they go with the pool, and
// keep their block from ever being recycled); they carry no allocation header.
// Node records are made this way.
void* jsonPoolAllocForever(JsonPool* pool, std::size_t n);
// Null pool or pointer does nothing; freeing the same allocation twice frees
// it once.
void jsonPoolFree(JsonPool* pool, void* p);
void jsonPoolDestroy(JsonPool* pool);

// The parser's memory: a run of large chunks it bumps through without a call
// into the pool for each node. Unlike everything above, these bytes are not
// zero-filled (the parser writes every field it uses) and are never freed on
// their own: they go with the pool. Use only while holding JsonPoolLock.
struct JsonPoolBumpRun {
    char* next = nullptr;
    char* end = nullptr;
};
JsonPoolBumpRun* jsonPoolBumpRun(JsonPool* pool);
// Starts a new chunk big enough for n bytes (n a multiple of 8) and takes them
// from it; null when memory is refused.
void* jsonPoolBumpRefill(JsonPool* pool, std::size_t n);
inline void* jsonPoolBump(JsonPool* pool, JsonPoolBumpRun* run, std::size_t n) {
    n = (n + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(run->end - run->next) >= n) {
        void* p = run->next;
        run->next += n;
        return p;
    }
    return jsonPoolBumpRefill(pool, n);
}
// n bytes from the bump run behind an allocation header that reads as
// already freed, so that jsonPoolFree of the pointer does nothing.
void* jsonPoolBumpFreeable(JsonPool* pool, JsonPoolBumpRun* run, std::size_t n);

// Holds the pool's lock for a batch of calls on this thread (re-entrant).
class JsonPoolLock {
public:
    explicit JsonPoolLock(JsonPool* pool);
    ~JsonPoolLock();
    JsonPoolLock(const JsonPoolLock&) = delete;
    JsonPoolLock& operator=(const JsonPoolLock&) = delete;

private:
    JsonPool* pool_;
};

// What the pool knows about the block that holds an allocation (for tests).
struct JsonPoolBlockInfo {
    int sizeClass = -1;       // 1..19, 0 for the block of a large request
    std::size_t totalBytes = 0;
    std::size_t usedBytes = 0;  // sum of (rounded n + allocation header) of live allocations
    std::size_t roomBytes = 0;  // end - next free
    bool inFullList = false;
    const void* block = nullptr;
};
JsonPoolBlockInfo jsonPoolBlockOf(JsonPool* pool, const void* p);
// The block at the front of a class list (0..19), or null.
const void* jsonPoolClassHead(JsonPool* pool, int sizeClass);
