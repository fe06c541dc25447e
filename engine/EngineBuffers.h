// Engine buffers: one allocator pair that serves memory from the host's buffer
// procedures while a host filter record is set and from the C heap otherwise,
// and a list that frees a group of such buffers at once.
#pragma once

#include <cstddef>
#include <vector>

// Sets the host filter record the engine allocates through; null switches back to
// the C heap. Exported entry of the engine.
extern "C" void _SetFilterRecord(void* filterRecord);

void SetFilterRecord(void* filterRecord);
void* GetFilterRecord();

// A block of `size` bytes, or null. Every block says how it was allocated, so
// DeallocBuffer releases it correctly whatever the filter record is by then.
unsigned char* AllocBuffer(int size);
void DeallocBuffer(unsigned char* block);

// A block of `size` bytes through the given host filter record (the C heap when
// it is null), or null. With `heapWhenRefused` a block the host cannot give
// comes from the heap instead. Released with DeallocBuffer like any other block.
unsigned char* AllocBufferVia(void* filterRecord, std::size_t size, bool heapWhenRefused);

// The bytes in front of every block (kept a multiple of 16 so blocks stay
// aligned). The last 12 of them hold the host's buffer identifier and the
// requested size for host blocks.
constexpr int kBufferHeaderBytes = 32;

class Allocator {
public:
    Allocator() = default;
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    ~Allocator();

    // AllocBuffer(size); the block is listed (and freed by the destructor) unless
    // `untracked` is set, in which case the caller releases it.
    unsigned char* AllocatePrivate(int size, bool untracked);

    std::size_t size() const { return blocks_.size(); }

private:
    std::vector<unsigned char*> blocks_;
};
