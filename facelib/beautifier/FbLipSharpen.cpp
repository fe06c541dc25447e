// Lip sharpening.
#include "facelib/beautifier/FbLipSharpen.h"

#include "facelib/beautifier/FbLipMasks.h"
#include "facelib/beautifier/FbLipstick.h"
#include "facelib/beautifier/FbLumaPatch.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstring>

namespace {

bool FaceUsable(const FbWorkFace& w) {
  const FbBox &a = w.face.eye1, &b = w.face.eye2;
  return w.inUse && w.landmarksUsable && w.face.slotCount != 0 && w.face.landmarks && a.w != 0 &&
         a.h != 0 && b.w != 0 && b.h != 0;
}

bool AnySet(const GT_IMAGE& g) {
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* row = g.plane[0].data + (size_t)y * g.plane[0].stride;
    for (int32_t x = 0; x < g.width; ++x)
      if (row[x]) return true;
  }
  return false;
}

// Sharpens one face; the images it makes are freed before it returns.
int32_t SharpenFace(FbBeautifier* fb, const FbWorkFace& w, const uint8_t* list, uint32_t type,
                    uint32_t boost) {
  FbHeap* heap = fb->heap;
  GT_IMAGE mask{}, crop{}, patch{};
  int32_t rect[4] = {0, 0, 0, 0};
  int32_t r = FbBuildLipMask(fb, &w, list, FB_OUTER_LIP_COUNT, &mask);
  if (r == SFB_OK) {
    FbLipBlendRect(fb->boundWidth, fb->boundHeight, w.face.landmarks, rect);
    // A mouth of no extent has nothing to sharpen.
    if (rect[2] == 0 || rect[3] == 0) r = SFB_PARTIAL;
  }
  if (r == SFB_OK) {
    // The rectangle in mask pixels.
    const int32_t s = fb->boundWidth / mask.width;
    const int32_t inMask[4] = {(rect[0] / s) & ~1, (rect[1] / s) & ~1, (rect[2] / s) & ~1,
                               (rect[3] / s) & ~1};
    // A rectangle narrower than two mask samples has no lip to sharpen.
    r = inMask[2] == 0 || inMask[3] == 0 ? SFB_PARTIAL : FbCropImage(heap, inMask, &mask, &crop);
  }
  // A mouth whose mask is empty under the rectangle would not change.
  if (r == SFB_OK && !AnySet(crop)) r = SFB_PARTIAL;
  // A window of one sample blurs nothing, and luma boosted against itself stays.
  const uint32_t window = FbLipSharpenWindow(type, (uint32_t)rect[2], (uint32_t)rect[3]);
  if (r == SFB_OK && window <= 1) r = SFB_PARTIAL;
  if (r == SFB_OK) r = FbBlurredLumaPatch(fb, rect, window, &patch);
  if (r == SFB_OK) {
    auto* curves = static_cast<uint8_t*>(FbHeapAlloc(heap, 3 * 256));
    if (!curves) {
      r = SFB_ERR_NO_MEMORY;
    } else {
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) curves[c * 256 + v] = (uint8_t)v;
      r = FbBlendCurvesMasked(&fb->bound, &patch, rect, curves, curves + 256, curves + 512,
                              crop.plane[0].data, (uint32_t)crop.width, (uint32_t)crop.height,
                              boost);
      FbHeapFree(heap, curves);
    }
  }
  FbFreeImage(heap, &mask);
  FbFreeImage(heap, &crop);
  FbFreeImage(heap, &patch);
  return r;
}

}  // namespace

uint32_t FbLipSharpenWindow(uint32_t type, uint32_t w, uint32_t h) {
  static constexpr uint32_t kDivisor[3] = {96, 48, 32};
  const uint32_t t = std::clamp<uint32_t>(type, 1, 3);
  return std::max(w, h) / kDivisor[t - 1];
}

uint32_t FbLipSharpenBoost(uint8_t strength) { return 209 - (strength * 60u) / 255; }

int32_t FbSharpenLips(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint8_t strength = fb->config.strength[FB_EFFECT_LIP_SHARPEN];
  if (strength == 0) return SFB_STATUS_NOT_REQUESTED;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  auto* list = static_cast<uint8_t*>(FbHeapAlloc(fb->heap, FB_OUTER_LIP_COUNT));
  if (!list) return SFB_ERR_NO_MEMORY;
  for (uint8_t i = 0; i < FB_OUTER_LIP_COUNT; ++i) list[i] = (uint8_t)(FB_OUTER_LIP_FIRST + i);
  // The stored type is clamped here, on a copy.
  const uint32_t type = fb->config.lipSharpenType;
  const uint32_t boost = FbLipSharpenBoost(strength);

  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!FaceUsable(w)) continue;
    const int32_t r = SharpenFace(fb, w, list, type, boost);
    if (r < 0 || status != SFB_OK) status = r;
  }
  FbHeapFree(fb->heap, list);
  return status;
}
