/*
 * Runs the per-face analysis stages and stores their results in the analysis records, where the
 * effect mask tells which effects a record can serve. For each face a record is found or claimed,
 * then lips, eyes, catch-lights, cheeks and presence marks are handled in a fixed order, since the
 * catch-lights depend on valid eyes. A stage whose result is already marked in the record is not
 * repeated, so stale flags would keep old results in use. Lips that the redness analysis cannot
 * find are traced from fitted landmarks instead. The face contour stage runs once, after the loop,
 * because it looks up the records by the ids set there.
 */
#include "facelib/analysis/FbRegionAnalysis.h"

#include "facelib/analysis/FbEyeAnalysis.h"
#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbSkinContour.h"
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t Bit(FbEffect e) { return 1u << e; }

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

// The record of id, else the first free record (its id set); null when neither.
FbFaceAnalysis* TakeRecord(FbBeautifier* fb, uint32_t id) {
  if (!fb->analyses) return nullptr;
  // An existing record is preferred, so a face keeps its earlier results. Id 0 needs the extra
  // test: a free record may also carry 0, and it should be claimed by the second loop rather than
  // taken as a match.
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == id && !(id == 0 && FbAnalysisIsFree(fb->analyses[i])))
      return &fb->analyses[i];
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (FbAnalysisIsFree(fb->analyses[i])) {
      fb->analyses[i].id = id;
      return &fb->analyses[i];
    }
  return nullptr;
}

// The checks of the cheek, mark and eye stages, in their order.
int32_t CommonChecks(const GT_IMAGE* image, const FbFace& f, bool needImage, bool needLandmarks) {
  // The order decides the code: bad geometry or an unusable image is an error, while a missing eye
  // box or missing landmarks is only partial and lets other stages count.
  if (!FbCheckFaceGeometry(&f.box, &f.eye1, &f.eye2, image->width, image->height))
    return SFB_ERR_BAD_ARGUMENT;
  if (needImage && !FbImageUsable(image)) return SFB_ERR_BAD_ARGUMENT;
  if (Empty(f.eye1) || Empty(f.eye2)) return SFB_PARTIAL;
  if (needLandmarks && f.slotCount == 0) return SFB_PARTIAL;
  return SFB_OK;
}

// The face's fitted landmarks when they pass the checks that the mouth analysis
// asks of them.
bool LandmarksUsable(FbHeap* heap, const FbFace& f, int32_t W, int32_t H) {
  // The slot count is tested first because the later checks and the lip tracing read fixed slots.
  if (!f.landmarks || f.slotCount < 68) return false;
  SFB_POINT* upright = nullptr;
  if (FbUprightLandmarks(heap, &f, &upright) != SFB_OK) return false;
  // The bounds are tested on the landmarks as they lie in the image, the eye order and mouth
  // position on the upright copy. That copy belongs to this function and is freed whatever the
  // outcome.
  const bool ok = FbCheckLandmarksInImage(f.landmarks, W, H) && FbCheckEyeLandmarkOrder(upright) &&
                  FbCheckMouthBelowEyes(upright);
  FbHeapFree(heap, upright);
  return ok;
}

// Rounds to nearest with halves away from zero, for b > 0: 7 / 2 gives 4 and -7 / 2 gives -4.
int64_t DivRound(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

}  // namespace

// Writes the same record fields as the redness analysis, by projecting the outer-lip landmarks
// into the mouth crop and interpolating a row for each column. The record is changed only after
// all checks and allocations have succeeded.
int32_t FbLipContoursFromLandmarks(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                                   FbFaceAnalysis* rec) {
  if (!fb || !image || !face || !rec) return SFB_ERR_BAD_ARGUMENT;
  const int32_t W = image->width, H = image->height;
  if (!LandmarksUsable(fb->heap, *face, W, H)) return SFB_PARTIAL;
  FbMouthCrop crop;
  const int32_t rc = FbMouthCropOf(face, W, H, &crop);
  if (rc != SFB_OK) return rc;
  const int32_t w = crop.cropSize.w, h = crop.cropSize.h;
  // Two columns are the least that can hold left < right, and three rows the least that can hold
  // upper, gap and lower apart. The step must be positive because it is part of a divisor.
  if (w < 2 || h < 3 || crop.step <= 0) return SFB_PARTIAL;
  // Image pixels to crop samples: the inverse of the crop's turn about its centre.
  const int32_t k = FbRotationIndex(crop.degrees);
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  // Removes the 16-bit table scale and the sampling step in one division, so rounding happens
  // once. At step 2 without a turn, a point 10 pixels right of the centre lands in column w / 2 +
  // 5.
  const int64_t unit = (int64_t)65536 * crop.step;
  struct At {
    int32_t col, row;
  };
  const auto toCrop = [&](const SFB_POINT& p) {
    // The centre is rebuilt from step units, which can differ from crop.centre by the remainder
    // lost in the division.
    const int64_t u = p.x - (int64_t)crop.cropCentre.x * crop.step;
    const int64_t v = p.y - (int64_t)crop.cropCentre.y * crop.step;
    return At{(int32_t)DivRound(u * C - v * S, unit) + w / 2,
              (int32_t)DivRound(u * S + v * C, unit) + h / 2};
  };
  // One row per crop column along a line through the given landmarks, constant
  // beyond its ends.
  const auto trace = [&](std::initializer_list<int> slots, int32_t* rows) {
    std::vector<At> pts;
    for (int s : slots) pts.push_back(toCrop(face->landmarks[s]));
    // On a turned face the slots need not run from left to right in the crop, and the search below
    // needs ascending columns.
    std::sort(pts.begin(), pts.end(), [](const At& a, const At& b) { return a.col < b.col; });
    for (int32_t x = 0; x < w; ++x) {
      int32_t r;
      if (x <= pts.front().col) {
        r = pts.front().row;
      } else if (x >= pts.back().col) {
        r = pts.back().row;
      } else {
        // The search ends because x lies before the last point, and it leaves a.col < x <= b.col.
        // Between (10, 20) and (14, 26), column 11 gets 20 + round(6 / 4) = 22.
        size_t j = 1;
        while (pts[j].col < x) ++j;
        const At& a = pts[j - 1];
        const At& b = pts[j];
        r = b.col == a.col ? a.row : a.row + (int32_t)DivRound((int64_t)(b.row - a.row) * (x - a.col), b.col - a.col);
      }
      rows[x] = std::clamp(r, 0, h - 1);
    }
  };
  const At c1 = toCrop(face->landmarks[32]), c2 = toCrop(face->landmarks[38]);
  // Either corner may be the left one. If both are clamped to the same edge or share a column,
  // there is no opening to report.
  const int32_t left = std::clamp(std::min(c1.col, c2.col), 0, w - 1);
  const int32_t right = std::clamp(std::max(c1.col, c2.col), 0, w - 1);
  if (left >= right) return SFB_PARTIAL;

  FbHeap* heap = fb->heap;
  // All three arrays are obtained before the old ones are released, so running out of memory
  // leaves the record as it was.
  int32_t* upper = FbHeapAllocArray<int32_t>(heap, (uint64_t)w);
  int32_t* lower = FbHeapAllocArray<int32_t>(heap, (uint64_t)w);
  int32_t* gap = FbHeapAllocArray<int32_t>(heap, (uint64_t)w);
  if (!upper || !lower || !gap) {
    FbHeapFree(heap, upper);
    FbHeapFree(heap, lower);
    FbHeapFree(heap, gap);
    return SFB_ERR_NO_MEMORY;
  }
  // The three lines share the corner slots 32 and 38, so they meet at both ends of the mouth.
  trace({32, 33, 34, 35, 36, 37, 38}, upper);
  trace({32, 43, 42, 41, 40, 39, 38}, lower);
  trace({32, 44, 45, 46, 38}, gap);
  for (int32_t x = 0; x < w; ++x) {
    // The upper lip above the gap above the lower lip, wherever there is room.
    if (lower[x] < upper[x]) std::swap(lower[x], upper[x]);
    // Rows 10 and 12 force the gap to 11. With less than two rows between the lips, no row lies
    // strictly between them and the gap keeps its traced value.
    if (lower[x] - upper[x] >= 2) gap[x] = std::clamp(gap[x], upper[x] + 1, lower[x] - 1);
  }
  // The record owns its arrays; they must go back to the heap before the pointers are replaced.
  FbHeapFree(heap, rec->upperLip);
  FbHeapFree(heap, rec->lowerLip);
  FbHeapFree(heap, rec->lipGap);
  rec->upperLip = upper;
  rec->lowerLip = lower;
  rec->lipGap = gap;
  rec->pathLength = w;
  rec->openLeft = left;
  rec->openRight = right;
  // The face width in crop units, the reference by which later users rescale these rows and
  // columns: 300 pixels at step 2 gives 150.
  rec->faceWidthAtStep = FbRnd10(((int64_t)face->box.w * 1024) / crop.step);
  rec->lipsPresent = 1;
  return SFB_OK;
}

int32_t FbCheekBoxes(const FbFace* face, int32_t width, int32_t height, int32_t cheek[2][4]) {
  const FbBox& b0 = face->eye1;
  const FbBox& b1 = face->eye2;
  int32_t deg = 0;
  uint32_t d = 0;
  FbBoxAngleDistance(&b0, &b1, face->roll, &deg, &d);
  const int32_t k = FbRotationIndex(deg);
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  // Offsets in 10-bit fractions of the eye distance: about 0.6 down the face and 0.25 sideways. A
  // distance of 200 gives 120 and 50.
  const int64_t a = FbRnd10(614 * (int64_t)d), q = FbRnd10(256 * (int64_t)d);
  const int64_t A = FbRnd16(a * S), B = FbRnd16(q * C), Cc = FbRnd16(a * C), E = FbRnd16(q * S);
  const int64_t cx0 = b0.x + b0.w / 2, cy0 = b0.y + b0.h / 2;
  const int64_t cx1 = b1.x + b1.w / 2, cy1 = b1.y + b1.h / 2;
  // Each cheek box is its eye box, size unchanged, moved along the face's own axes. With level
  // eyes and the distances above, the first moves 50 left and 120 down, the second 50 right and
  // 120 down.
  const int64_t raw[2][4] = {{cx0 - b0.w / 2 - B + A, cy0 - b0.h / 2 + E + Cc, b0.w, b0.h},
                             {cx1 - b1.w / 2 + B + A, cy1 - b1.h / 2 - E + Cc, b1.w, b1.h}};
  // Collected locally first, so the caller's boxes stay untouched when either one falls outside
  // the image.
  int32_t out[2][4];
  for (int i = 0; i < 2; ++i) {
    // Blush reads these boxes: keep them inside the image.
    const int64_t x0 = std::max<int64_t>(raw[i][0], 0), y0 = std::max<int64_t>(raw[i][1], 0);
    const int64_t x1 = std::min<int64_t>(raw[i][0] + raw[i][2], width);
    const int64_t y1 = std::min<int64_t>(raw[i][1] + raw[i][3], height);
    if (x1 <= x0 || y1 <= y0) return SFB_PARTIAL;
    out[i][0] = (int32_t)x0;
    out[i][1] = (int32_t)y0;
    out[i][2] = (int32_t)(x1 - x0);
    out[i][3] = (int32_t)(y1 - y0);
  }
  std::copy(&out[0][0], &out[0][0] + 8, &cheek[0][0]);
  return SFB_OK;
}

int32_t FbAnalyzeFaceRegions(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n, uint32_t mode) {
  if (!fb || !image) return SFB_ERR_BAD_ARGUMENT;
  const bool all = mode != FB_REGIONS_APPLY;
  const auto on = [&](FbEffect e) { return all || fb->config.strength[e] != 0; };
  const bool slim = on(FB_EFFECT_FACE_SLIM);
  // Without faces the contour stage may still run, but the result is then an error or partial, not
  // success.
  if (n < 1 || !faces) {
    if (!all && !slim) return SFB_PARTIAL;
    const int32_t s = FbAnalyzeFaceContour(fb, image, nullptr, 0);
    return s < 0 ? s : SFB_PARTIAL;
  }

  int32_t status = SFB_PARTIAL;  // of the face loop
  int32_t firstError = 0;
  uint32_t counter = 1;
  for (int32_t i = 0; i < n; ++i) {
    const FbFace& f = faces[i];
    // Faces handed to the per-face analysis without ids are numbered 1, 2, ...; the
    // apply pipeline numbers its work records itself (0, 1, ...), and its effects
    // find the records by those numbers.
    const bool numbered = fb->idsAssigned && all;
    const uint32_t id = numbered ? counter : (uint32_t)f.id;
    FbFaceAnalysis* rec = TakeRecord(fb, id);
    if (!rec) continue;
    if (numbered) ++counter;

    // A reference into the record: the mask is rebuilt on every call, while the presence flags
    // persist between calls.
    uint32_t& mask = rec->effectMask;
    int32_t r;
    if (all) {
      mask = kFbSkinEffectBits;
      r = SFB_OK;
    } else {
      mask = 0;
      if (on(FB_EFFECT_SKIN_SMOOTHING)) mask |= Bit(FB_EFFECT_SKIN_SMOOTHING);
      if (on(FB_EFFECT_SKIN_TONING)) mask |= Bit(FB_EFFECT_SKIN_TONING);
      if (on(FB_EFFECT_BLEMISH)) mask |= Bit(FB_EFFECT_BLEMISH);
      if (on(FB_EFFECT_SKIN_SMOOTHING) && status > 0) status = SFB_OK;
      // In apply mode, without toning or blemish, a face starts from the status left by the
      // previous one, so that result carries over until a stage folds in its own.
      r = on(FB_EFFECT_SKIN_TONING) || on(FB_EFFECT_BLEMISH) ? SFB_OK : status;
    }
    const auto fold = [&](int32_t s) { r = FbFoldStatus(r, s); };

    // 1: lip contours.
    if (on(FB_EFFECT_TEETH_WHITENING) || on(FB_EFFECT_LIPSTICK)) {
      if (rec->lipsPresent) {
        // Only the teeth bit is set here, even when lipstick asked for the lips; lipstick gets its
        // bit from the presence marks below.
        mask |= Bit(FB_EFFECT_TEETH_WHITENING);
      } else {
        int32_t s = FbAnalyzeLipContours(fb, image, &f, rec);
        // Lips whose redness shows no line between them (a closed mouth of a small
        // face, pale lips) are taken from the fitted outer-lip landmarks.
        if (s == SFB_PARTIAL) s = FbLipContoursFromLandmarks(fb, image, &f, rec);
        fold(s);
        if (rec->lipsPresent) mask |= Bit(FB_EFFECT_TEETH_WHITENING);
      }
    }
    // 2 and 3: eye geometry, then the catch-light geometry.
    if (on(FB_EFFECT_EYE_ENLARGE) || on(FB_EFFECT_CATCHLIGHT)) {
      if (rec->eyesValid) {
        mask |= Bit(FB_EFFECT_EYE_ENLARGE);
      } else {
        int32_t s = CommonChecks(image, f, false, false);
        if (s == SFB_OK) s = FbAnalyzeEyeGeometry(fb, image, &f, rec);
        fold(s);
        if (rec->eyesValid) mask |= Bit(FB_EFFECT_EYE_ENLARGE);
      }
      if (rec->catchAnalysed) {
        // This part also runs when only eye enlarging is on, and it requires the eye geometry that
        // was just computed or kept from before.
        mask |= Bit(FB_EFFECT_CATCHLIGHT);
      } else if (rec->eyesValid == 1) {
        const int32_t s = FbAnalyzeCatchlights(fb, image, &f, rec);
        fold(s);
        if (s == SFB_OK) mask |= Bit(FB_EFFECT_CATCHLIGHT);
      }
    }
    // 4: cheek boxes.
    if (on(FB_EFFECT_BLUSH)) {
      if (rec->cheeksPresent) {
        mask |= Bit(FB_EFFECT_BLUSH);
      } else {
        int32_t s = CommonChecks(image, f, false, false);
        if (s == SFB_OK) s = FbCheekBoxes(&f, image->width, image->height, rec->cheek);
        if (s == SFB_OK) {
          // Set only once both boxes are valid, together with the face width they were measured
          // at.
          rec->cheeksPresent = 1;
          rec->faceWidthCheeks = f.box.w;
          mask |= Bit(FB_EFFECT_BLUSH);
        }
        fold(s);
      }
    }
    // 5 to 7: presence marks.
    struct Mark {
      FbEffect effect;
      uint32_t* present;
      int32_t* width;
      bool needImage, needLandmarks;
    };
    // These three effects need no measurement at this point: passing the checks is enough to set
    // the flag and note the face width. The last two columns say which checks apply.
    const Mark marks[3] = {
        {FB_EFFECT_MASCARA, &rec->mascaraPresent, &rec->faceWidthMascara, false, true},
        {FB_EFFECT_EYESHADOW, &rec->eyeshadowPresent, &rec->faceWidthEyeshadow, true, false},
        {FB_EFFECT_LIPSTICK, &rec->lipstickPresent, &rec->faceWidthLipstick, true, false}};
    for (const Mark& m : marks) {
      if (!on(m.effect)) continue;
      if (*m.present) {
        mask |= Bit(m.effect);
        continue;
      }
      const int32_t s = CommonChecks(image, f, m.needImage, m.needLandmarks);
      if (s == SFB_OK) {
        *m.present = 1;
        *m.width = f.box.w;
        mask |= Bit(m.effect);
      }
      fold(s);
    }
    // 8: the effects that need only the two eye boxes.
    if (!Empty(f.eye1) && !Empty(f.eye2)) {
      // These effects leave no flag in the record; their bits are worked out again from the eye
      // boxes on every call.
      uint32_t bits = 0;
      for (uint32_t e = 0; e < FB_EFFECT_COUNT; ++e)
        if ((kFbTwoEyeEffectBits >> e & 1) && on((FbEffect)e)) bits |= 1u << e;
      if (bits) {
        mask |= bits;
        if (r > 0) r = SFB_OK;  // an error of an earlier stage stays
      }
    }
    // A later face can succeed and overwrite status, so the first error is kept apart and put back
    // after the loop.
    if (r < 0 && firstError == 0) firstError = r;
    status = r;
  }
  if (firstError < 0) status = firstError;

  if (!all && !slim) return status;
  // The contour stage finds each face's record by id: with assigned ids it gets
  // faces that carry them.
  std::vector<FbFace> assigned;
  if (fb->idsAssigned && all) {
    assigned.assign(faces, faces + n);
    for (int32_t i = 0; i < n; ++i) assigned[(size_t)i].id = i + 1;
  }
  const int32_t contour =
      FbAnalyzeFaceContour(fb, image, assigned.empty() ? faces : assigned.data(), n);
  // Errors of the face loop come first, then contour errors. Otherwise one success is enough: a
  // loop result of 97 with a contour result of 0 gives 0, and so does the reverse.
  if (status < 0) return status;
  if (contour < 0) return contour;
  return status == SFB_OK ? SFB_OK : contour;
}
