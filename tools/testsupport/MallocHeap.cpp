/*
 * Supplies the callback tables behind an FbHeap. The constructor picks one by mode: the plain
 * callbacks ignore the heap they are given, while the counting ones find their MallocHeap through
 * it and keep its records up to date.
 */
#include "tools/testsupport/MallocHeap.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace orcada::testsupport {

namespace {

void PlainDestroy(FbHeap*) {}
void* PlainAlloc(FbHeap*, uint32_t size) { return std::malloc(size); }
void PlainFree(FbHeap*, void* p) { std::free(p); }
const FbHeapOps kPlainOps = {PlainDestroy, PlainAlloc, PlainFree};

}  // namespace

// The counting callbacks reach their heap through the Link record that starts with
// the FbHeap they are given.
struct MallocHeapCallbacks {
  // The cast holds because `base` is the first member of a standard-layout Link, so both share one
  // address.
  static MallocHeap* Of(FbHeap* h) {
    static_assert(std::is_standard_layout_v<MallocHeap::Link>);
    return reinterpret_cast<MallocHeap::Link*>(h)->owner;
  }
  static void Destroy(FbHeap* h) { Of(h)->destroyed++; }
  static void* Alloc(FbHeap* h, uint32_t size) {
    MallocHeap* c = Of(h);
    // Counted before any refusal, so failed requests use up a number too: failAt 2 refuses the
    // third request.
    const long n = c->allocations++;
    if (n == c->failAt || size == 0) return nullptr;
    void* p = std::malloc(size);
    if (!p) return nullptr;
    std::memset(p, 0xA5, size);
    c->live[p] = size;
    return p;
  }
  static void Free(FbHeap* h, void* p) {
    if (!p) return;
    MallocHeap* c = Of(h);
    auto it = c->live.find(p);
    if (it == c->live.end()) std::abort();  // freed twice or never allocated here
    c->live.erase(it);
    std::free(p);
  }
};

namespace {
const FbHeapOps kCountingOps = {MallocHeapCallbacks::Destroy, MallocHeapCallbacks::Alloc,
                                MallocHeapCallbacks::Free};
}  // namespace

MallocHeap::MallocHeap(Mode mode)
    : link_{{mode == Mode::Counting ? &kCountingOps : &kPlainOps}, this} {}

}  // namespace orcada::testsupport
