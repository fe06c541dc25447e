/*
 * Runs the requested effects over one image after turning the caller's faces into work records.
 * Each face is copied, scaled to working pixels if needed, checked and filtered; survivors are
 * packed into fb->work. Region analysis, the landmark check and mouth analysis then fill in what
 * the sections may read, so they must come before the effect loop. The sections share everything
 * through the beautifier and run in table order. Analysis records made here are released at the
 * end, while those already held by the beautifier are left alone.
 */
#include "facelib/beautifier/FbApply.h"

#include "facelib/analysis/FbMouth.h"
#include "facelib/analysis/FbRegionAnalysis.h"
#include "facelib/beautifier/FbBlemish.h"
#include "facelib/beautifier/FbBlush.h"
#include "facelib/beautifier/FbCatchlight.h"
#include "facelib/beautifier/FbDarkCircles.h"
#include "facelib/beautifier/FbDeflash.h"
#include "facelib/beautifier/FbEyeEnhance.h"
#include "facelib/beautifier/FbEyeEnlarge.h"
#include "facelib/beautifier/FbEyeliner.h"
#include "facelib/beautifier/FbEyeshadow.h"
#include "facelib/beautifier/FbFaceSlim.h"
#include "facelib/beautifier/FbLipSharpen.h"
#include "facelib/beautifier/FbLipstick.h"
#include "facelib/beautifier/FbMascara.h"
#include "facelib/beautifier/FbSkinToning.h"
#include "facelib/beautifier/FbSmoothSkin.h"
#include "facelib/beautifier/FbTeethWhitening.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"

#include <algorithm>
#include <cstring>

// The effect sections in their fixed order. An effect whose section is not part of
// the library yet has no function here; when it is requested its status says that
// it was not applied (97).
const FbSection FbPipelineSections[FB_EFFECT_COUNT] = {
    {FB_EFFECT_CATCHLIGHT, true, FbCatchlight},
    {FB_EFFECT_EYESHADOW, true, FbEyeshadow},
    {FB_EFFECT_LIPSTICK, true, FbApplyLipstick},
    {FB_EFFECT_LIP_LINER, true, FbApplyLipLiner},
    {FB_EFFECT_LIP_SHARPEN, true, FbSharpenLips},
    {FB_EFFECT_EYELINER, true, FbEyeliner},
    {FB_EFFECT_MASCARA, true, FbMascara},
    {FB_EFFECT_DARK_CIRCLES, true, FbRemoveDarkCircles},
    {FB_EFFECT_EYE_ENLARGE, true, FbEnlargeEyes},
    {FB_EFFECT_TEETH_WHITENING, true, FbWhitenTeeth},
    {FB_EFFECT_DEFLASH, false, FbDeflash},
    {FB_EFFECT_EYE_ENHANCE, true, FbEnhanceEyes},
    {FB_EFFECT_BLEMISH, false, FbRemoveBlemishes},
    {FB_EFFECT_SKIN_SMOOTHING, false, FbSmoothSkin},
    {FB_EFFECT_SKIN_TONING, false, FbSkinToning},
    {FB_EFFECT_BLUSH, true, FbBlush},
    {FB_EFFECT_FACE_SLIM, true, FbFaceSlim},
};

// The region and mouth analysis of the preparation; the per-face analysis operation
// runs the same two.
const FbPipelineHooks FbPipelineRegionHooks = {FbAnalyzeFaceRegions, FbAnalyzeMouth};

namespace {

// Equal to kFbMeshSlots, so each slot a template mesh can name exists in a work record's landmark
// block.
constexpr int32_t kWorkSlots = 250;        // slots of a work record's landmark block
constexpr int32_t kSpareWorkRecords = 100;

// Position and size are rounded separately, so the far edge can move by a pixel: at factor 512
// (one half), x = 1 and w = 1 both stay 1, giving an edge at 2 rather than 1.
FbBox ScaleBox(const FbBox& b, int32_t fx, int32_t fy) {
  return {FbScaleValue(b.x, fx), FbScaleValue(b.y, fy), FbScaleValue(b.w, fx),
          FbScaleValue(b.h, fy)};
}

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

// The three buffers of each record go before the array that holds their pointers. Clearing
// fb->analyses matters for a later run too, since AnalyzeRegions declines to work while it is set.
void ReleaseAnalyses(FbBeautifier* fb) {
  FbHeap* heap = fb->heap;
  if (fb->analyses) {
    for (int32_t i = 0; i < fb->analysisCount; ++i) {
      FbHeapFree(heap, fb->analyses[i].upperLip);
      FbHeapFree(heap, fb->analyses[i].lowerLip);
      FbHeapFree(heap, fb->analyses[i].lipGap);
    }
    FbHeapFree(heap, fb->analyses);
  }
  fb->analyses = nullptr;
  fb->analysisCount = 0;
  fb->regionsDone = fb->regionsOk = 0;
}

// Region analysis of the work records when the beautifier holds no analysis
// records; true when the pipeline made records of its own.
bool AnalyzeRegions(FbBeautifier* fb, int32_t n, const FbPipelineHooks& hooks) {
  if (!hooks.analyzeFaceRegions || fb->analyses || n <= 0 || fb->workCount <= 0) return false;
  FbHeap* heap = fb->heap;
  uint32_t faceBytes, recordBytes;
  if (!FbArrayBytes<FbFace>((uint64_t)fb->workCount, &faceBytes) ||
      !FbArrayBytes<FbFaceAnalysis>((uint64_t)n, &recordBytes))
    return false;
  auto* faces = static_cast<FbFace*>(FbHeapAlloc(heap, faceBytes));
  auto* records = static_cast<FbFaceAnalysis*>(FbHeapAlloc(heap, recordBytes));
  if (!faces || !records) {
    FbHeapFree(heap, faces);
    FbHeapFree(heap, records);
    return false;
  }
  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  int32_t count = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse) continue;
    // The copy still points at the work record's landmark block, which is why only the faces array
    // is freed after the analysis. Just the four boxes are converted to image pixels.
    FbFace f = w.face;
    f.box = ScaleBox(w.face.box, fx, fy);
    f.eye1 = ScaleBox(w.face.eye1, fx, fy);
    f.eye2 = ScaleBox(w.face.eye2, fx, fy);
    f.further = ScaleBox(w.face.further, fx, fy);
    faces[count++] = f;
  }
  // ReleaseAnalyses frees pointers in all n records, and n can exceed the number of faces
  // analysed, so untouched records must hold null pointers.
  std::memset(records, 0, (size_t)recordBytes);
  fb->analyses = records;
  fb->analysisCount = n;
  const int32_t rc = hooks.analyzeFaceRegions(fb, &fb->bound, faces, count, 0);
  fb->regionsDone = 1;
  fb->regionsOk = rc == SFB_OK ? 1 : 0;
  FbHeapFree(heap, faces);
  // True even if the analysis failed: the result is in regionsOk, while the return value tells the
  // caller that the records are its own to release.
  return true;
}

// The bounds check uses the landmarks as they lie in the image; the eye order and mouth position
// checks use the upright copy, so a tilted head is not judged by its tilt. Without that copy the
// landmarks count as unusable.
bool LandmarksUsable(FbBeautifier* fb, const FbWorkFace& w) {
  SFB_POINT* upright = nullptr;
  if (FbUprightLandmarks(fb->heap, &w.face, &upright) != SFB_OK) return false;
  const bool ok = FbCheckLandmarksInImage(w.face.landmarks, fb->boundWidth, fb->boundHeight) &&
                  FbCheckEyeLandmarkOrder(upright) && FbCheckMouthBelowEyes(upright);
  FbHeapFree(fb->heap, upright);
  return ok;
}

// The work record of one accepted face (already in working-image pixels).
void MakeWorkRecord(FbBeautifier* fb, const FbFace& face, int32_t index, int32_t ax, int32_t ay) {
  FbWorkFace& w = fb->work[index];
  std::memset(&w, 0, sizeof(w));
  w.face = face;
  // Drops the pointer shared with the caller's face. If the block allocation fails, the record
  // stays in use with no landmarks and a slot count of 0.
  w.face.landmarks = nullptr;
  w.face.slotCount = 0;
  auto* block = FbHeapAllocZeroed<SFB_POINT>(fb->heap, kWorkSlots);
  if (block) {
    // The copy never runs past the block, whatever slot count the face claims.
    const int32_t slots = face.landmarks ? std::clamp(face.slotCount, 0, kWorkSlots) : 0;
    if (slots > 0) std::memcpy(block, face.landmarks, (size_t)slots * sizeof(SFB_POINT));
    w.face.landmarks = block;
    w.face.slotCount = kWorkSlots;
  }
  w.inUse = 1;
  w.recordSize = 520;
  w.isFace = 1;
  // The id is the position among accepted faces: if the second of three faces is dropped, the
  // third gets id 1.
  if (fb->idsAssigned) w.face.id = index;
  w.box = w.face.box;
  w.analysisBox = ScaleBox(w.box, ax, ay);
}

}  // namespace

// v * f / 1024 to nearest, halves away from zero. Taking 1 from a negative product makes the floor
// shifts mirror the positive case: 1536 gives 2 and -1536 gives -2.
int32_t FbScaleValue(int32_t v, int32_t f) {
  const int64_t p = (int64_t)v * f;
  return (int32_t)((((p - (p < 0 ? 1 : 0)) >> 9) + 1) >> 1);
}

// The return value covers the arguments and the preparation only. A failing effect neither stops
// the later ones nor changes it; its code goes to fb->status.
int32_t FbRunPipelineWith(FbBeautifier* fb, FbFace* faces, int32_t n,
                          const FbSection sections[FB_EFFECT_COUNT],
                          const FbPipelineHooks& hooks) {
  if (!fb || fb->workingWidth <= 0 || fb->workingHeight <= 0) return SFB_ERR_BAD_ARGUMENT;
  // 10-bit factors, 1024 meaning 1.0: an analysis width of 320 for a working width of 640 gives
  // 512, which takes x = 100 to 50.
  const int32_t ax = (int32_t)((int64_t)fb->analysisWidth * 1024 / fb->workingWidth);
  const int32_t ay = (int32_t)((int64_t)fb->analysisHeight * 1024 / fb->workingHeight);
  fb->faceCount = n;
  fb->facesPresent = n > 0 || (fb->config.flags & 1) ? 1 : 0;
  int32_t rc = SFB_OK;
  bool ownRegions = false;

  // Bit 0 of the flags lets a run without faces go on, for the effects that are not per face.
  if (n == 0 && (fb->config.flags & 1) == 0) return SFB_PARTIAL;
  if (n < 0) return SFB_PARTIAL;
  if (n > 0) {
    if (!faces) return SFB_ERR_BAD_ARGUMENT;
    fb->work = FbHeapAllocZeroed<FbWorkFace>(fb->heap, (uint64_t)n + kSpareWorkRecords);
    if (!fb->work) return SFB_ERR_NO_MEMORY;
    fb->workCapacity = n + kSpareWorkRecords;
    fb->workCount = 0;
    const int32_t ww = fb->workingWidth, wh = fb->workingHeight;
    const int32_t longer = std::max(ww, wh);
    for (int32_t i = 0; i < n; ++i) {
      FbFace f = faces[i];
      if (fb->workingOwned) {
        const int32_t fx = fb->scale[FB_SCALE_IMAGE_TO_WORKING_X];
        const int32_t fy = fb->scale[FB_SCALE_IMAGE_TO_WORKING_Y];
        f.box = ScaleBox(f.box, fx, fy);
        f.eye1 = ScaleBox(f.eye1, fx, fy);
        f.eye2 = ScaleBox(f.eye2, fx, fy);
        f.further = ScaleBox(f.further, fx, fy);
      }
      // One face outside the working image ends the whole apply.
      if (!FbCheckFaceGeometry(&f.box, &f.eye1, &f.eye2, ww, wh)) {
        rc = SFB_ERR_BAD_ARGUMENT;
        break;
      }
      // The geometry check comes first, so even a face too small to keep can end the run. With a
      // longer side of 1000 the limit is 62: a side of 61 is dropped.
      if (std::min(f.box.w, f.box.h) < longer / 16) continue;  // too small
      const FbBox& e1 = f.eye1;
      const FbBox& e2 = f.eye2;
      // One undersized eye box clears both, so the eyes are kept or lost as a pair; the face
      // itself stays. An empty box does not trigger this.
      if ((!Empty(e1) && std::min(e1.w, e1.h) < 16) || (!Empty(e2) && std::min(e2.w, e2.h) < 16))
        f.eye1 = f.eye2 = FbBox{0, 0, 0, 0};
      // Unless bit 1 is set, the face's longer side must reach a fifth of the image's: for 1000
      // pixels, 199 is dropped and 200 kept.
      if ((fb->config.flags & 2) == 0 && (int64_t)std::max(f.box.w, f.box.h) * 5 < longer)
        continue;  // distant face
      MakeWorkRecord(fb, f, fb->workCount, ax, ay);
      fb->workCount++;
    }
    // When every given face was dropped, no effect runs at all, not even those that need no face.
    if (rc == SFB_OK && fb->workCount == 0) rc = SFB_PARTIAL;
  }

  if (rc == SFB_OK) {
    ownRegions = AnalyzeRegions(fb, n, hooks);
    for (int32_t i = 0; i < fb->workCount; ++i)
      fb->work[i].landmarksUsable = LandmarksUsable(fb, fb->work[i]) ? 1 : 0;
    if (hooks.analyzeMouth && fb->workCount > 0)
      hooks.analyzeMouth(fb, fb->work, fb->workCount, fb->scale[FB_SCALE_WORKING_TO_IMAGE_X],
                         fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y]);

    for (int k = 0; k < (int)FB_EFFECT_COUNT; ++k) {
      const FbSection& s = sections[k];
      if (fb->config.strength[s.effect] == 0) continue;  // stays "not requested"
      int32_t status;
      if (!s.run) status = SFB_PARTIAL;
      else if (s.perFace && fb->workCount == 0) status = SFB_PARTIAL;
      else status = s.run(fb);
      // Stored under the effect's own number, not its place k in the table, as the two orders may
      // differ.
      if (fb->status) fb->status->status[s.effect] = status;
    }
  }
  if (ownRegions) ReleaseAnalyses(fb);
  return rc;
}

int32_t FbRunPipeline(FbBeautifier* fb, FbFace* faces, int32_t n) {
  return FbRunPipelineWith(fb, faces, n, FbPipelineSections, FbPipelineRegionHooks);
}
