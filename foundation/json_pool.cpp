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

}  // namespace

struct JsonPool {
    std::mutex mutex;
    std::atomic<std::uintptr_t> owner{0};
    int depth = 0;
    Block* classes[kJsonPoolClasses] = {};
    Block* full = nullptr;
    std::size_t minimumFree = kJsonPoolDefaultMinimumFree;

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
    }
    delete pool;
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
