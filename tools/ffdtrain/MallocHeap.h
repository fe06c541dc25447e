// An FbHeap over malloc for the landmark tools and benchmark.
#pragma once

#include "facelib/facora.h"

#include <cstdlib>

inline FbHeap MallocHeap() {
  static const FbHeapOps ops = {
      [](FbHeap*) {}, [](FbHeap*, uint32_t n) -> void* { return std::malloc(n); },
      [](FbHeap*, void* p) { std::free(p); }};
  return FbHeap{&ops};
}
