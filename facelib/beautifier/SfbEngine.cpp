/*
 * Creates and destroys engines, supplies the default malloc-based heap and holds the method table
 * that leads to detection, analysis and processing. An engine remembers its heap and whether it
 * owns it; the beautifier and the face lists live on that same heap. Face lists must therefore be
 * freed before their engine is destroyed.
 */
#include "facelib/beautifier/SfbEngine.h"

#include "facelib/retouch/FbImage.h"

#include <cstdlib>
#include <cstring>

namespace {

// ---- the default allocator ----

// Blocks of the default allocator not yet freed (for the leak checks of the tests).
int64_t gDefaultHeapLive = 0;

void DefaultDestroy(FbHeap*) {}
void* DefaultAlloc(FbHeap*, uint32_t size) {
  const uint32_t block = SfbDefaultHeapBlockSize(size);
  void* p = block ? std::malloc(block) : nullptr;
  if (p) ++gDefaultHeapLive;
  return p;
}
// Null returns early so that the live count drops only for real blocks.
void DefaultFree(FbHeap*, void* block) {
  if (!block) return;
  --gDefaultHeapLive;
  std::free(block);
}
const FbHeapOps kDefaultHeapOps = {DefaultDestroy, DefaultAlloc, DefaultFree};
FbHeap gDefaultHeap = {nullptr};

const SfbEngineOps kEngineOps = {
    SfbDestroy,          SfbFreeFaceList,       SfbDetectFaces,  SfbProcessSimple,
    SfbAnalyzeFaces,       SfbGetFaceConfig, SfbProcess,      SfbSetRotation,
    SfbMeasureFaces, SfbExportState,        SfbImportState,
};

// With ownsHeap set, a failure in FbBeautifierCreate also destroys the heap, after everything on
// it has been freed. The method table and *out are set last, so a caller sees only a finished
// engine.
int32_t CreateOn(FbHeap* heap, uint32_t ownsHeap, _SFB_ENGINE** out) {
  auto* e = static_cast<_SFB_ENGINE*>(FbHeapAlloc(heap, sizeof(_SFB_ENGINE)));
  if (!e) return SFB_ERR_NO_MEMORY;
  std::memset(e, 0, sizeof(*e));
  e->heap = heap;
  e->initialConfig.size = sizeof(FbConfig);
  e->initialConfig.flags = 3;
  e->rotation = 0;
  e->ownsHeap = ownsHeap;
  const int32_t rc = FbBeautifierCreate(heap, &e->initialConfig, &e->beautifier);
  if (rc != SFB_OK) {
    if (e->beautifier) FbDestroy(e->beautifier);
    FbHeapFree(heap, e);
    if (ownsHeap) heap->ops->destroy(heap);
    return rc;
  }
  e->table = &kEngineOps;
  *out = e;
  return SFB_OK;
}

}  // namespace

uint32_t SfbDefaultHeapBlockSize(uint32_t size) {
  // Every block is at least 16 bytes larger than asked; a request so large that
  // the enlarged size cannot be counted is refused rather than served short.
  if (size == 0 || size > 0xFFFFFFFFu - 19) return 0;
  // Rounds down to a multiple of 4 after adding 19: 13 gives 32 and 1 gives 20.
  return (size + 19) & ~3u;
}

int64_t SfbDefaultHeapLiveBlocks() { return gDefaultHeapLive; }

FbHeap* SfbDefaultHeap() {
  gDefaultHeap.ops = &kDefaultHeapOps;
  return &gDefaultHeap;
}

bool SfbSlotBuilt(int slot) {
  return slot >= 0 && slot <= 10;
}

void SfbDestroy(_SFB_ENGINE* engine) {
  if (!engine) return;
  // Heap and ownership are read first, because the engine record holding them is freed before the
  // heap goes.
  FbHeap* heap = engine->heap;
  const uint32_t owns = engine->ownsHeap;
  FbDestroy(engine->beautifier);
  FbHeapFree(heap, engine);
  if (owns) heap->ops->destroy(heap);
}

// n must be the count delivered with the list, or blocks of the faces beyond it stay allocated.
void SfbFreeFaceList(_SFB_ENGINE* engine, SFB_FACE* faces, int32_t n) {
  if (!engine || !faces) return;
  engine->usage |= 1u << 0;
  FbHeap* heap = engine->heap;
  for (int32_t i = 0; i < n; ++i) {
    SFB_FACE& f = faces[i];
    if (f.landmarks) {
      FbHeapFree(heap, f.landmarks);
      f.landmarks = nullptr;
    }
    if (f.keyPoints) {
      FbHeapFree(heap, f.keyPoints);
      f.keyPoints = nullptr;
    }
    f.slotCount = 0;
  }
  FbHeapFree(heap, faces);
}

int32_t SfbSetRotation(_SFB_ENGINE* engine, int32_t degrees) {
  if (!engine) return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 6;
  // The range gives each whole-degree turn one value, so -180 is refused in favour of 180. A
  // refused call keeps the previous rotation.
  if (degrees < -179 || degrees > 180) return SFB_ERR_BAD_ARGUMENT;
  engine->rotation = degrees;
  return SFB_OK;
}

extern "C" FACORA_API int32_t SfbEngineCreate(_SFB_ENGINE** out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  return CreateOn(SfbDefaultHeap(), 1, out);
}

extern "C" FACORA_API int32_t SfbEngineCreate2(FbHeap* heap, _SFB_ENGINE** out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (!heap) return SFB_ERR_BAD_ARGUMENT;
  // The heap stays the caller's and has to outlive the engine.
  return CreateOn(heap, 0, out);
}

extern "C" FACORA_API int32_t FbHeapCreate(void*, uint32_t, FbHeap**) {
  return SFB_ERR_UNSUPPORTED;
}
