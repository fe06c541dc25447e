#include "engine/EngineBuffers.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "psplugin/host/FilterHost.h"

namespace {

// Written between engine calls only, read by the correction threads while they
// allocate; atomic so that a reader never sees a torn pointer.
std::atomic<FilterRecord*> g_FilterRecord{nullptr};

enum : uint32_t { kHeapBlock = 0x48454150u /* "HEAP" */, kHostBlock = 0x484F5354u /* "HOST" */ };

// Layout of the header in front of a block. The buffer identifier and the size
// sit in the 12 bytes right before the block.
struct Header {
    const BufferProcs* procs;  // host blocks: the procedures that own the buffer
    uint32_t kind;
    uint32_t unused[2];
    unsigned char id[8];  // BufferID, unaligned
    int32_t size;
};
static_assert(sizeof(Header) == kBufferHeaderBytes);
static_assert(offsetof(Header, id) == kBufferHeaderBytes - 12);
static_assert(sizeof(BufferID) == 8);

Header* headerOf(unsigned char* block) { return reinterpret_cast<Header*>(block - kBufferHeaderBytes); }

// A block from the host's buffer procedures, or null when the host has none to
// give (or the size is beyond what it can address).
unsigned char* hostBlock(FilterRecord* record, std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX - kBufferHeaderBytes)) return nullptr;
    const BufferProcs* procs = record->bufferProcs;
    if (procs == nullptr || procs->allocateProc == nullptr || procs->lockProc == nullptr ||
        procs->freeProc == nullptr) {
        std::fprintf(stderr, "engine: host filter record without buffer procedures\n");
        return nullptr;
    }
    const int32_t total = static_cast<int32_t>(size) + kBufferHeaderBytes;
    BufferID id = nullptr;
    if (procs->allocateProc(total, &id) != noErr || id == nullptr) return nullptr;
    auto* raw = reinterpret_cast<unsigned char*>(procs->lockProc(id, 1));
    if (raw == nullptr) {
        procs->freeProc(id);
        return nullptr;
    }
    Header h{};
    h.procs = procs;
    h.kind = kHostBlock;
    std::memcpy(h.id, &id, sizeof id);
    h.size = static_cast<int32_t>(size);
    std::memcpy(raw, &h, sizeof h);
    return raw + kBufferHeaderBytes;
}

}  // namespace

extern "C" void _SetFilterRecord(void* filterRecord) { SetFilterRecord(filterRecord); }

void SetFilterRecord(void* filterRecord) {
    g_FilterRecord.store(static_cast<FilterRecord*>(filterRecord), std::memory_order_release);
}

void* GetFilterRecord() { return g_FilterRecord.load(std::memory_order_acquire); }

unsigned char* AllocBuffer(int size) {
    // Refuse sizes that the header would push past what the host can address.
    if (size < 0 || size > INT_MAX - kBufferHeaderBytes) return nullptr;
    return AllocBufferVia(g_FilterRecord.load(std::memory_order_acquire), static_cast<std::size_t>(size), false);
}

unsigned char* AllocBufferVia(void* filterRecord, std::size_t size, bool heapWhenRefused) {
    // Refuse sizes that the header would push past what can be addressed.
    if (size > SIZE_MAX - kBufferHeaderBytes) return nullptr;

    auto* record = static_cast<FilterRecord*>(filterRecord);
    if (record != nullptr) {
        unsigned char* block = hostBlock(record, size);
        if (block != nullptr || !heapWhenRefused) return block;
    }

    auto* raw = static_cast<unsigned char*>(std::malloc(size + kBufferHeaderBytes));
    if (raw == nullptr) return nullptr;
    Header h{};
    h.kind = kHeapBlock;
    h.size = size > INT32_MAX ? -1 : static_cast<int32_t>(size);
    std::memcpy(raw, &h, sizeof h);
    return raw + kBufferHeaderBytes;
}

void DeallocBuffer(unsigned char* block) {
    if (block == nullptr) return;
    Header h;
    std::memcpy(&h, headerOf(block), sizeof h);
    if (h.kind == kHeapBlock) {
        std::free(block - kBufferHeaderBytes);
    } else if (h.kind == kHostBlock) {
        BufferID id;
        std::memcpy(&id, h.id, sizeof id);
        if (h.procs->unlockProc != nullptr) h.procs->unlockProc(id);
        h.procs->freeProc(id);
    } else {
        // Not a block of ours: leaking it is better than corrupting the heap.
        std::fprintf(stderr, "engine: DeallocBuffer of an unknown block %p ignored\n", static_cast<void*>(block));
    }
}

Allocator::~Allocator() {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) DeallocBuffer(*it);
    blocks_.clear();
}

unsigned char* Allocator::AllocatePrivate(int size, bool untracked) {
    unsigned char* block = AllocBuffer(size);
    if (block == nullptr || untracked) return block;
    try {
        blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        DeallocBuffer(block);
        return nullptr;
    }
    return block;
}
