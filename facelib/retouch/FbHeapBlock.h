// Allocation on the caller's FbHeap: the plain calls, array allocation whose byte
// size is counted in 64 bits before it reaches the heap's 32-bit size, and a scoped
// block that goes back to its heap when it leaves scope.
#pragma once

#include "facelib/facora.h"

#include <cstdint>
#include <cstring>

inline void* FbHeapAlloc(FbHeap* heap, uint32_t size) { return heap->ops->alloc(heap, size); }
inline void FbHeapFree(FbHeap* heap, void* block) { heap->ops->free(heap, block); }

// True when count elements of T fit the heap's 32-bit size; *bytes receives their
// size. A count that does not fit is refused before anything is multiplied in 32 bits.
template <class T>
constexpr bool FbArrayBytes(uint64_t count, uint32_t* bytes) {
  if (count > 0xFFFFFFFFull / sizeof(T)) return false;
  *bytes = (uint32_t)(count * sizeof(T));
  return true;
}

// count elements of T, or null (without asking the heap) when their byte size does
// not fit 32 bits. A count of 0 asks the heap for 0 bytes, as the heap decides.
template <class T>
T* FbHeapAllocArray(FbHeap* heap, uint64_t count) {
  uint32_t bytes = 0;
  if (!FbArrayBytes<T>(count, &bytes)) return nullptr;
  return static_cast<T*>(FbHeapAlloc(heap, bytes));
}

// The same, cleared to zero bytes.
template <class T>
T* FbHeapAllocZeroed(FbHeap* heap, uint64_t count = 1) {
  T* p = FbHeapAllocArray<T>(heap, count);
  if (p) std::memset(static_cast<void*>(p), 0, (size_t)count * sizeof(T));
  return p;
}

// A block of one heap that is freed when the scope ends, unless released. get() is
// null when the heap had no memory (or the size was refused).
class FbHeapBlock {
 public:
  FbHeapBlock(FbHeap* heap, uint32_t size) : heap_(heap), p_(FbHeapAlloc(heap, size)) {}
  ~FbHeapBlock() { FbHeapFree(heap_, p_); }
  FbHeapBlock(const FbHeapBlock&) = delete;
  FbHeapBlock& operator=(const FbHeapBlock&) = delete;

  // count elements of T, refused (null) like FbHeapAllocArray.
  template <class T>
  static FbHeapBlock Array(FbHeap* heap, uint64_t count) {
    return FbHeapBlock(heap, FbHeapAllocArray<T>(heap, count));
  }

  FbHeapBlock(FbHeapBlock&& o) noexcept : heap_(o.heap_), p_(o.p_) { o.p_ = nullptr; }

  void* get() const { return p_; }
  template <class T>
  T* as() const { return static_cast<T*>(p_); }
  uint8_t* bytes() const { return static_cast<uint8_t*>(p_); }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the block to the caller, who frees it on the same heap.
  void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  FbHeapBlock(FbHeap* heap, void* p) : heap_(heap), p_(p) {}
  FbHeap* heap_;
  void* p_;
};
