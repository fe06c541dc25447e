// A counting allocator for the tests: it tracks live blocks and bytes, and can be
// told to fail the n-th allocation from now on.
#pragma once

#include "facelib/facora.h"

#include <cstdlib>
#include <cstring>
#include <map>

struct CountingHeap {
  FbHeap base;
  std::map<void*, uint32_t> live;
  long allocations = 0;
  long failAt = -1;  // the allocation number (from 0) that fails, -1 = none
  int destroyed = 0;

  CountingHeap() : base{&kOps} {}
  FbHeap* heap() { return &base; }
  size_t liveBlocks() const { return live.size(); }

  static CountingHeap* Of(FbHeap* h) { return reinterpret_cast<CountingHeap*>(h); }
  static void Destroy(FbHeap* h) { Of(h)->destroyed++; }
  static void* Alloc(FbHeap* h, uint32_t size) {
    CountingHeap* c = Of(h);
    const long n = c->allocations++;
    if (n == c->failAt || size == 0) return nullptr;
    void* p = std::malloc(size);
    std::memset(p, 0xA5, size);  // fresh blocks are never zero by accident
    c->live[p] = size;
    return p;
  }
  static void Free(FbHeap* h, void* p) {
    if (!p) return;
    CountingHeap* c = Of(h);
    auto it = c->live.find(p);
    if (it == c->live.end()) std::abort();  // freed twice or never allocated here
    c->live.erase(it);
    std::free(p);
  }
  static constexpr FbHeapOps kOps = {Destroy, Alloc, Free};
};
