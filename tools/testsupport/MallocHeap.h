// An FbHeap over malloc and free, for tests, tools and benchmarks.
//
// Plain (the default): the heap keeps nothing, so one heap serves any number of
// threads. Counting: every live block is recorded with its size, fresh blocks are
// filled with 0xA5 (never zero by accident), a zero-byte request and the allocation
// numbered `failAt` fail, and a free of a block the heap does not hold aborts. A
// counting heap serves one thread at a time.
#pragma once

#include "facelib/facora.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace orcada::testsupport {

class MallocHeap {
 public:
  enum class Mode { Plain, Counting };
  explicit MallocHeap(Mode mode = Mode::Plain);
  MallocHeap(const MallocHeap&) = delete;
  MallocHeap& operator=(const MallocHeap&) = delete;

  FbHeap* heap() { return &link_.base; }
  size_t liveBlocks() const { return live.size(); }

  // Counting mode only (a plain heap leaves them as they are).
  std::map<void*, uint32_t> live;  // block -> size
  long allocations = 0;            // allocations asked for so far
  long failAt = -1;                // the allocation number (from 0) that fails, -1 = none
  int destroyed = 0;               // calls of the destroy callback

 private:
  friend struct MallocHeapCallbacks;
  // What the callbacks receive: the FbHeap record first, then the way back.
  struct Link {
    FbHeap base;
    MallocHeap* owner;
  };
  Link link_;
};

// The counting form, as the tests use it.
class CountingHeap : public MallocHeap {
 public:
  CountingHeap() : MallocHeap(Mode::Counting) {}
};

}  // namespace orcada::testsupport
