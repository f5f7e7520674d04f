#include "foundation/json_pool.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Block {
    Block* next;
    Block** backLink;  // the pointer that points at this block
    std::size_t sizeClass;
    std::size_t capacity;
    char* nextFree;
    char* end;
    std::size_t usedBytes;
};
static_assert(sizeof(Block) == kJsonPoolBlockHeaderBytes);

struct AllocHeader {
    Block* block;  // null once freed, so a second free is recognised
    std::size_t size;
};
static_assert(sizeof(AllocHeader) == kJsonPoolAllocHeaderBytes);

char* dataStart(Block* b) { return reinterpret_cast<char*>(b) + sizeof(Block); }

std::uintptr_t selfId() {
    static thread_local char marker;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

void unlinkBlock(Block* b) {
    *b->backLink = b->next;
    if (b->next) b->next->backLink = b->backLink;
    b->next = nullptr;
    b->backLink = nullptr;
}

void pushFront(Block** head, Block* b) {
    b->next = *head;
    if (*head) (*head)->backLink = &b->next;
    *head = b;
    b->backLink = head;
}

// Blocks of the smallest size are kept for the next document instead of going
// back to the heap, which would hand them to the kernel and fault them in
// again at the next reply. A kept block is zeroed up to the highest byte it
// handed out (everything beyond was never written), so it is again all zero.
class BlockCache {
public:
    void* take(std::size_t total) {
        if (total == kJsonPoolMinBlockBytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ > 0) return blocks_[--count_];
        }
        return std::calloc(1, total);
    }
    void give(Block* b) {
        std::size_t total = static_cast<std::size_t>(b->end - reinterpret_cast<char*>(b));
        if (total == kJsonPoolMinBlockBytes) {
            std::size_t dirty = static_cast<std::size_t>(b->nextFree - reinterpret_cast<char*>(b));
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ < kMaxBlocks) {
                std::memset(b, 0, dirty);
                blocks_[count_++] = b;
                return;
            }
        }
        std::free(b);
    }

private:
    static constexpr std::size_t kMaxBlocks = 4096;  // 32 MiB
    std::mutex mutex_;
    void* blocks_[kMaxBlocks] = {};
    std::size_t count_ = 0;
};

BlockCache& blockCache() {
    static BlockCache* cache = new BlockCache;  // lives to the end of the process
    return *cache;
}

// Chunks of the bump run: they start small, so that a small document stays
// small, and double up to 1 MiB. Emptied chunks are kept for the next document
// like the blocks above, so that a steady stream of replies neither returns
// memory to the kernel nor faults it in again.
struct Chunk {
    Chunk* next;
    std::size_t bytes;
};
constexpr std::size_t kFirstChunkBytes = 16 * 1024;
constexpr int kChunkSizes = 7;  // 16 KiB .. 1 MiB

class ChunkCache {
public:
    Chunk* take(int sizeIndex) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Chunk* c = free_[sizeIndex]) {
                free_[sizeIndex] = c->next;
                keptBytes_ -= c->bytes;
                return c;
            }
        }
        std::size_t bytes = kFirstChunkBytes << sizeIndex;
        auto* c = static_cast<Chunk*>(std::malloc(bytes));
        if (c) c->bytes = bytes;
        return c;
    }
    // Chunks of another size (one large text) go straight back to the heap.
    void give(Chunk* c) {
        int index = sizeIndexOf(c->bytes);
        if (index >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (keptBytes_ + c->bytes <= kMaxKeptBytes) {
                c->next = free_[index];
                free_[index] = c;
                keptBytes_ += c->bytes;
                return;
            }
        }
        std::free(c);
    }

private:
    static int sizeIndexOf(std::size_t bytes) {
        for (int i = 0; i < kChunkSizes; ++i)
            if (bytes == kFirstChunkBytes << i) return i;
        return -1;
    }
    static constexpr std::size_t kMaxKeptBytes = 32u << 20;
    std::mutex mutex_;
    Chunk* free_[kChunkSizes] = {};
    std::size_t keptBytes_ = 0;
};

ChunkCache& chunkCache() {
    static ChunkCache* cache = new ChunkCache;  // lives to the end of the process
    return *cache;
}

}  // namespace

struct JsonPool {
    std::mutex mutex;
    std::atomic<std::uintptr_t> owner{0};
    int depth = 0;
    Block* classes[kJsonPoolClasses] = {};
    Block* full = nullptr;
    std::size_t minimumFree = kJsonPoolDefaultMinimumFree;
    JsonPoolBumpRun run;
    Chunk* chunks = nullptr;
    int nextChunkSize = 0;  // index of the size of the next chunk

    void lock() {
        std::uintptr_t me = selfId();
        if (owner.load(std::memory_order_relaxed) == me) {
            ++depth;
            return;
        }
        mutex.lock();
        owner.store(me, std::memory_order_relaxed);
        depth = 1;
    }
    void unlock() {
        if (--depth == 0) {
            owner.store(0, std::memory_order_relaxed);
            mutex.unlock();
        }
    }
};

namespace {

struct Guard {
    JsonPool* p;
    explicit Guard(JsonPool* pool) : p(pool) { p->lock(); }
    ~Guard() { p->unlock(); }
};

void* take(Block* b, std::size_t n, bool withHeader = true) {
    if (!withHeader) {
        void* p = b->nextFree;
        b->usedBytes += n;
        b->nextFree += n;
        return p;
    }
    auto* h = reinterpret_cast<AllocHeader*>(b->nextFree);
    h->block = b;
    h->size = n;
    b->usedBytes += n + sizeof(AllocHeader);
    b->nextFree += n + sizeof(AllocHeader);
    return h + 1;
}

}  // namespace

JsonPool* jsonPoolCreate(int minimumFree) {
    auto* pool = new (std::nothrow) JsonPool;
    if (!pool) return nullptr;
    if (minimumFree > 0) pool->minimumFree = static_cast<std::size_t>(minimumFree);
    return pool;
}

namespace {

void* allocate(JsonPool* pool, std::size_t n, bool withHeader);

}  // namespace

void* jsonPoolAlloc(JsonPool* pool, std::size_t n) { return allocate(pool, n, true); }

void* jsonPoolAllocForever(JsonPool* pool, std::size_t n) { return allocate(pool, n, false); }

namespace {

void* allocate(JsonPool* pool, std::size_t n, bool withHeader) {
    if (!pool) return nullptr;
    constexpr std::size_t kOverhead = sizeof(Block) + sizeof(AllocHeader);
    if (n > static_cast<std::size_t>(INT_MAX)) return nullptr;
    n = (n + 7) & ~std::size_t{7};
    std::size_t total = (n + kOverhead + kJsonPoolPageBytes - 1) & ~(kJsonPoolPageBytes - 1);
    if (total > static_cast<std::size_t>(INT_MAX)) return nullptr;
    if (total < kJsonPoolMinBlockBytes) total = kJsonPoolMinBlockBytes;
    std::size_t sizeClass = total / kJsonPoolPageBytes - 1;
    const std::size_t need = n + (withHeader ? sizeof(AllocHeader) : 0);

    Guard guard(pool);
    if (sizeClass < kJsonPoolClasses) {
        for (std::size_t j = sizeClass; j < kJsonPoolClasses; ++j) {
            // Only the first few blocks of a list are tried. Blocks left with
            // a little room pile up behind the newer ones, and walking all of
            // them at every request made a large reply quadratic to parse.
            int tried = 0;
            for (Block* b = pool->classes[j]; b && tried < kJsonPoolMaxBlocksTried; b = b->next, ++tried) {
                if (static_cast<std::size_t>(b->end - b->nextFree) > need) {
                    void* p = take(b, n, withHeader);
                    if (static_cast<std::size_t>(b->end - b->nextFree) < pool->minimumFree) {
                        unlinkBlock(b);
                        pushFront(&pool->full, b);
                    }
                    return p;
                }
            }
        }
    } else {
        for (Block* b = pool->classes[0]; b; b = b->next) {
            if (b->capacity >= need) {
                unlinkBlock(b);
                pushFront(&pool->full, b);
                return take(b, n, withHeader);
            }
        }
        sizeClass = 0;
    }

    auto* b = static_cast<Block*>(blockCache().take(total));
    if (!b) return nullptr;
    b->sizeClass = sizeClass;
    b->capacity = total - sizeof(Block);
    b->nextFree = dataStart(b);
    b->end = reinterpret_cast<char*>(b) + total;
    void* p = take(b, n, withHeader);
    if (sizeClass != 0 && static_cast<std::size_t>(b->end - b->nextFree) >= pool->minimumFree)
        pushFront(&pool->classes[sizeClass], b);
    else
        pushFront(&pool->full, b);
    return p;
}

}  // namespace

void jsonPoolFree(JsonPool* pool, void* p) {
    if (!pool || !p) return;
    Guard guard(pool);
    auto* h = static_cast<AllocHeader*>(p) - 1;
    Block* b = h->block;
    // A second free of the same allocation finds the mark of the first one and
    // must not touch a block that may hold live data again.
    if (!b || reinterpret_cast<char*>(h) < dataStart(b) || reinterpret_cast<char*>(h) >= b->nextFree) return;
    h->block = nullptr;
    b->usedBytes -= h->size + sizeof(AllocHeader);
    if (b->usedBytes == 0) {
        b->nextFree = dataStart(b);
        unlinkBlock(b);
        pushFront(&pool->classes[b->sizeClass], b);
        std::memset(dataStart(b), 0, b->capacity);
    }
}

void jsonPoolDestroy(JsonPool* pool) {
    if (!pool) return;
    {
        Guard guard(pool);
        auto freeList = [](Block* b) {
            while (b) {
                Block* next = b->next;
                blockCache().give(b);
                b = next;
            }
        };
        for (Block* head : pool->classes) freeList(head);
        freeList(pool->full);
        for (Chunk* c = pool->chunks; c;) {
            Chunk* next = c->next;
            chunkCache().give(c);
            c = next;
        }
    }
    delete pool;
}

JsonPoolBumpRun* jsonPoolBumpRun(JsonPool* pool) { return &pool->run; }

void* jsonPoolBumpRefill(JsonPool* pool, std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const std::size_t need = n + sizeof(Chunk);
    int index = pool->nextChunkSize;
    Chunk* c;
    if (need > kFirstChunkBytes << (kChunkSizes - 1)) {
        // A text larger than any chunk gets one of its own; the run goes on
        // in the chunk it was in.
        c = static_cast<Chunk*>(std::malloc(need));
        if (!c) return nullptr;
        c->bytes = need;
        c->next = pool->chunks;
        pool->chunks = c;
        return c + 1;
    }
    while (index < kChunkSizes - 1 && need > kFirstChunkBytes << index) ++index;
    c = chunkCache().take(index);
    if (!c) return nullptr;
    if (index < kChunkSizes - 1) pool->nextChunkSize = index + 1;
    c->next = pool->chunks;
    pool->chunks = c;
    char* data = reinterpret_cast<char*>(c + 1);
    pool->run.next = data + n;
    pool->run.end = reinterpret_cast<char*>(c) + c->bytes;
    return data;
}

void* jsonPoolBumpFreeable(JsonPool* pool, JsonPoolBumpRun* run, std::size_t n) {
    n = (n + 7) & ~std::size_t{7};
    auto* h = static_cast<AllocHeader*>(jsonPoolBump(pool, run, n + sizeof(AllocHeader)));
    if (!h) return nullptr;
    h->block = nullptr;
    h->size = n;
    return h + 1;
}

JsonPoolLock::JsonPoolLock(JsonPool* pool) : pool_(pool) {
    if (pool_) pool_->lock();
}
JsonPoolLock::~JsonPoolLock() {
    if (pool_) pool_->unlock();
}

JsonPoolBlockInfo jsonPoolBlockOf(JsonPool* pool, const void* p) {
    JsonPoolBlockInfo info;
    if (!pool || !p) return info;
    Guard guard(pool);
    const auto* h = static_cast<const AllocHeader*>(p) - 1;
    Block* b = h->block;
    if (!b) return info;
    info.sizeClass = static_cast<int>(b->sizeClass);
    info.totalBytes = static_cast<std::size_t>(b->end - reinterpret_cast<char*>(b));
    info.usedBytes = b->usedBytes;
    info.roomBytes = static_cast<std::size_t>(b->end - b->nextFree);
    for (Block* f = pool->full; f; f = f->next)
        if (f == b) info.inFullList = true;
    info.block = b;
    return info;
}

const void* jsonPoolClassHead(JsonPool* pool, int sizeClass) {
    if (!pool || sizeClass < 0 || sizeClass >= kJsonPoolClasses) return nullptr;
    Guard guard(pool);
    return pool->classes[sizeClass];
}
