/*
 * Runs one apply call from argument checks to cleanup and reduces the effects' separate outcomes
 * to one return code. FbApplyWith allocates a status block, binds the images, publishes the block
 * through fb->status and lets the pipeline run its sections. The setup steps form one else-if
 * chain, so the first failure skips the rest and still reaches the shared cleanup at the end. The
 * block then passes to the caller through statusOut or is destroyed.
 */
#include "facelib/beautifier/FbApply.h"

#include "facelib/beautifier/FbBind.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>

namespace {

const FbStatusOps kStatusOps = {FbStatusDestroy, FbStatusGet, FbStatusMask};

FbStatus* NewStatus(FbHeap* heap) {
  auto* s = static_cast<FbStatus*>(FbHeapAlloc(heap, sizeof(FbStatus)));
  if (!s) return nullptr;
  s->table = &kStatusOps;
  s->heap = heap;
  for (int32_t& v : s->status) v = SFB_STATUS_NOT_REQUESTED;
  return s;
}

bool Enabled(const FbBeautifier* fb, FbEffect e) { return fb->config.strength[e] != 0; }

// Face ids of one apply: all 0 means "number them by position"; otherwise they must
// differ.
int32_t CheckIds(FbBeautifier* fb, const FbFace* faces, int32_t n) {
  // One non-zero id is enough to make all ids count, and zero is then an ordinary value: 0, 5
  // passes but 0, 0, 5 is refused.
  bool allZero = true;
  for (int32_t i = 0; i < n && allZero; ++i) allZero = faces[i].id == 0;
  fb->idsAssigned = allZero ? 1 : 0;
  if (allZero) return SFB_OK;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (faces[i].id == faces[j].id) return SFB_ERR_BAD_ARGUMENT;
  return SFB_OK;
}

}  // namespace

void FbStatusDestroy(FbStatus* status) {
  if (!status || !status->heap) return;
  FbHeapFree(status->heap, status);
}

int32_t FbStatusGet(FbStatus* status, uint32_t bits) {
  if (!status || bits == 0) return SFB_ERR_BAD_ARGUMENT;
  // The highest set bit picks the entry, so bits 0x5 read status[2]. Zero was refused above
  // because __builtin_clz is undefined for it.
  const int top = 31 - __builtin_clz(bits);
  if (top > 16) return SFB_ERR_BAD_ARGUMENT;
  return status->status[top];
}

uint32_t FbStatusMask(FbStatus* status, int32_t value) {
  if (!status) return 0;
  uint32_t mask = 0;
  for (int n = 0; n < (int)FB_EFFECT_COUNT; ++n) {
    const int32_t s = status->status[n];
    // The values 100 and -100 are wildcards for the sign; as not requested is itself positive
    // (96), 100 selects those effects too.
    const bool match = value == 100 ? s > 0 : value == -100 ? s < 0 : s == value;
    if (match) mask |= 1u << n;
  }
  return mask;
}

int32_t FbApplyWith(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working,
                    GT_IMAGE* image, FbFace* faces, int32_t n, FbStatus** statusOut,
                    FbProgress progress, void* user, const FbSection* sections,
                    const FbPipelineHooks& hooks) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  // The caller's images are read and written as their formats say: a record whose
  // planes are missing or shorter than a row is refused before anything changes.
  if ((image && !FbImageRecordFits(image)) || (working && !FbImageRecordFits(working)))
    return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_APPLY;
  FbHeap* heap = fb->heap;
  int32_t rc = SFB_OK;
  bool bound = false;
  FbStatus* status = NewStatus(heap);
  if (!status) {
    rc = SFB_ERR_NO_MEMORY;
  } else if (!faces && n > 0) {
    rc = SFB_ERR_BAD_ARGUMENT;
  } else if (n > 0 && (rc = CheckIds(fb, faces, n)) != SFB_OK) {
  } else if ((rc = FbBindImages(fb, analysis, working, image, progress, user)) != SFB_OK) {
  } else {
    bound = true;
    fb->status = status;
    // Progress total in rows, at least one face's worth, plus 100: two faces at working height 600
    // give 1300.
    const int64_t total = (int64_t)std::max(n, 1) * fb->workingHeight + 100;
    if (fb->progress(fb->progressUser, 0, (int32_t)std::min<int64_t>(total, INT32_MAX)) != 0) {
      rc = SFB_CANCELLED;
    } else if (n == 0 && (fb->config.flags & 1) == 0) {
      // Without faces and with flag bit 0 clear, only the two skin effects are marked here; other
      // enabled effects keep their not-requested status.
      if (Enabled(fb, FB_EFFECT_SKIN_SMOOTHING))
        status->status[FB_EFFECT_SKIN_SMOOTHING] = SFB_PARTIAL;
      if (Enabled(fb, FB_EFFECT_SKIN_TONING)) status->status[FB_EFFECT_SKIN_TONING] = SFB_PARTIAL;
      rc = SFB_NOT_APPLIED;
    } else {
      fb->scratchRow =
          reinterpret_cast<uint8_t*>(FbHeapAllocArray<uint32_t>(heap, (uint64_t)fb->boundWidth));
      if (!fb->scratchRow) {
        rc = SFB_ERR_NO_MEMORY;
      } else {
        rc = FbRunPipelineWith(fb, faces, n, sections, hooks);
        if (rc == SFB_OK) {
          // Order decides when statuses differ: out of memory beats cancelled, which beats
          // partial.
          const int32_t* s = status->status;
          const auto any = [&](int32_t v) { return std::find(s, s + FB_EFFECT_COUNT, v) != s + FB_EFFECT_COUNT; };
          rc = any(SFB_ERR_NO_MEMORY) ? SFB_ERR_NO_MEMORY
               : any(SFB_CANCELLED)   ? SFB_CANCELLED
               : any(SFB_PARTIAL)     ? SFB_NOT_APPLIED
                                      : SFB_OK;
        }
      }
    }
  }
  // The closing call is made after failures too once the images are bound, and a non-zero answer
  // replaces whatever result was there.
  if (bound && fb->progress(fb->progressUser, 2, 0) != 0) rc = SFB_CANCELLED;
  if (fb->scratchRow) {
    FbHeapFree(heap, fb->scratchRow);
    fb->scratchRow = nullptr;
  }
  // Cleared before the block changes hands, so fb keeps no pointer to memory the caller may
  // destroy.
  fb->status = nullptr;
  if (statusOut) *statusOut = status;
  else FbStatusDestroy(status);
  FbReleaseWorkPlanes(fb);
  if (bound) FbUnbindNv21(fb, image, working);
  return rc;
}

int32_t FbApply(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working, GT_IMAGE* image,
                FbFace* faces, int32_t n, FbStatus** statusOut, FbProgress progress, void* user) {
  return FbApplyWith(fb, analysis, working, image, faces, n, statusOut, progress, user,
                     FbPipelineSections, FbPipelineRegionHooks);
}
