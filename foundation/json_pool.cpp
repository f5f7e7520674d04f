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

void* take(Block* b, std::size_t n) {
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

void* jsonPoolAlloc(JsonPool* pool, std::size_t n) {
    if (!pool) return nullptr;
    constexpr std::size_t kOverhead = sizeof(Block) + sizeof(AllocHeader);
    if (n > static_cast<std::size_t>(INT_MAX)) return nullptr;
    n = (n + 7) & ~std::size_t{7};
    std::size_t total = (n + kOverhead + kJsonPoolPageBytes - 1) & ~(kJsonPoolPageBytes - 1);
    if (total > static_cast<std::size_t>(INT_MAX)) return nullptr;
    if (total < kJsonPoolMinBlockBytes) total = kJsonPoolMinBlockBytes;
    std::size_t sizeClass = total / kJsonPoolPageBytes - 1;
    const std::size_t need = n + sizeof(AllocHeader);

    Guard guard(pool);
    if (sizeClass < kJsonPoolClasses) {
        for (std::size_t j = sizeClass; j < kJsonPoolClasses; ++j) {
            for (Block* b = pool->classes[j]; b; b = b->next) {
                if (static_cast<std::size_t>(b->end - b->nextFree) > need) {
                    void* p = take(b, n);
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
                return take(b, n);
            }
        }
        sizeClass = 0;
    }

    auto* b = static_cast<Block*>(std::calloc(1, total));
    if (!b) return nullptr;
    b->sizeClass = sizeClass;
    b->capacity = total - sizeof(Block);
    b->nextFree = dataStart(b);
    b->end = reinterpret_cast<char*>(b) + total;
    void* p = take(b, n);
    if (sizeClass != 0 && static_cast<std::size_t>(b->end - b->nextFree) >= pool->minimumFree)
        pushFront(&pool->classes[sizeClass], b);
    else
        pushFront(&pool->full, b);
    return p;
}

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
                std::free(b);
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
