// The mouth opening of a mouth crop and the inner-lip landmarks placed from it.
#include "facelib/analysis/FbMouth.h"

#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbSpline.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Rounded division by 1024 of the analysis code: halves up, with the edge moved by
// one unit for negative values.
inline int32_t Rnd10(int64_t v) { return (int32_t)((((v + (v < 0 ? 1 : 0)) >> 9) + 1) >> 1); }
// Same scheme with 16 fraction bits, for products with the sine and cosine tables: 98304 (1.5)
// gives 2, while -98304 (-1.5) gives -1.
inline int32_t Rnd16(int64_t v) { return (int32_t)((((v + (v < 0 ? 1 : 0)) >> 15) + 1) >> 1); }

// pathLength must be positive because the contours are resampled from that many entries, and
// faceWidthAtStep because it is the divisor of the scaling. The opening columns are not tested
// here; when they come out reversed, the column loops of the mask function simply do not run.
bool LipFieldsUsable(const FbFaceAnalysis* lips) {
  return lips && lips->upperLip && lips->lowerLip && lips->lipGap && lips->pathLength > 0 &&
         lips->faceWidthAtStep > 0;
}

}  // namespace

int32_t FbMouthOpeningMask(FbBeautifier* fb, const FbBox* faceBox, const FbSize* region,
                           const uint8_t* luma, const uint8_t* cr, const FbFaceAnalysis* lips,
                           uint8_t* mask, int32_t* upper, int32_t* lower) {
  if (!mask || !region) return SFB_ERR_BAD_ARGUMENT;
  const int32_t w = region->w, h = region->h;
  if (w < 0 || h < 0) return SFB_ERR_BAD_ARGUMENT;
  // The mask is cleared before the remaining arguments and the memory are checked, so a caller
  // that gets one of those later errors still holds an all-zero mask. The sign test has to come
  // first, since a negative size would turn into a huge size_t.
  std::memset(mask, 0, (size_t)w * (size_t)h);
  if (w == 0 || h == 0) return SFB_ERR_BAD_ARGUMENT;
  if (!fb || !faceBox || !luma || !cr || !LipFieldsUsable(lips)) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  const size_t plane = (size_t)w * h;

  // All work arrays before the first sample is read.
  FbHeapBlock smoothBlock = FbHeapBlock::Array<uint8_t>(heap, plane);
  FbHeapBlock rowsBlock = FbHeapBlock::Array<int32_t>(heap, 3 * (uint64_t)w);
  FbHeapBlock colBlock = FbHeapBlock::Array<int32_t>(heap, (uint64_t)h);
  // Half height of the edge kernel, about a twentieth of the crop: h = 100 gives k = 5 and 11
  // taps. Below h = 9 it is 0, the single tap is 0 and every row's response is 0.
  const int32_t k = (h + 11) / 20;
  FbHeapBlock kernelBlock = FbHeapBlock::Array<int32_t>(heap, 2 * (uint64_t)k + 1);
  if (!smoothBlock || !rowsBlock || !colBlock || !kernelBlock) return SFB_ERR_NO_MEMORY;
  uint8_t* S = smoothBlock.bytes();
  int32_t* A = rowsBlock.as<int32_t>();  // lip line
  int32_t* B = A + w;                    // top limit
  int32_t* C = B + w;                    // bottom limit
  int32_t* col = colBlock.as<int32_t>();
  int32_t* kernel = kernelBlock.as<int32_t>();

  // Cr smoothed down the columns over five rows.
  std::memset(S, 128, plane);
  // The average needs two rows on either side, so the two top and two bottom rows keep the neutral
  // 128 and add nothing to the edge sums below.
  for (int32_t r = 2; r <= h - 3; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t i = -2; i <= 2; ++i) sum += cr[(size_t)(r + i) * w + c];
      S[(size_t)r * w + c] = (uint8_t)(sum / 5);
    }

  // The lip analysis' contours at this crop's scale.
  const int64_t num = faceBox->w, den = lips->faceWidthAtStep;
  // Scales a row by the ratio of the two face widths, with 64-bit products and truncation: row 30
  // with widths 200 and 150 becomes 40. The clamp makes the result a valid row index, on which the
  // unchecked indexing below depends.
  auto toRow = [&](int32_t v) { return (int32_t)std::clamp<int64_t>(v * num / den, 0, h - 1); };
  // Resampling fits the number of columns to w; the row values themselves are still in the scale
  // of the lip analysis until toRow converts them.
  FbResampleProfile(lips->lipGap, lips->pathLength, A, w);
  FbResampleProfile(lips->upperLip, lips->pathLength, B, w);
  FbResampleProfile(lips->lowerLip, lips->pathLength, C, w);
  for (int32_t c = 0; c < w; ++c) {
    A[c] = toRow(A[c]);
    B[c] = toRow(B[c]);
    C[c] = toRow(C[c]);
  }
  const int32_t c0 = (int32_t)std::clamp<int64_t>(lips->openLeft * num / den, 0, w - 1);
  const int32_t c1 = (int32_t)std::clamp<int64_t>(lips->openRight * num / den, 0, w - 1);

  // The taps sum to zero: rows below the centre count +1 and rows above it -1, so an evenly red
  // stretch gives 0 whatever its level.
  for (int32_t j = 0; j < 2 * k + 1; ++j) kernel[j] = j < k ? -1 : j == k ? 0 : 1;
  const bool both = upper && lower;
  // Start every column on the lip line, so that the caller gets defined boundaries even when the
  // scanned column range is empty.
  if (both)
    for (int32_t c = 0; c < w; ++c) upper[c] = lower[c] = A[c];

  for (int32_t c = c0; c <= c1; ++c) {
    // Rows closer than k to the top or bottom have no full kernel window and keep this raw offset
    // from neutral; the loop below replaces the others with the edge response.
    for (int32_t r = 0; r < h; ++r) col[r] = cr[(size_t)r * w + c] - 128;
    // A rise of redness downward is positive.
    if (h - k > k)
      for (int32_t r = k; r <= h - k - 1; ++r) {
        int32_t sum = 0;
        for (int32_t j = 0; j < 2 * k + 1; ++j)
          sum += kernel[j] * (S[(size_t)(r - k + j) * w + c] - 128);
        col[r] = sum;
      }
    int32_t u = A[c];
    if (B[c] > A[c]) {
      u = B[c];
    } else {
      int32_t lowest = col[A[c]];
      for (int32_t r = B[c]; r < A[c]; ++r)
        if (col[r] <= lowest) {
          lowest = col[r];
          u = r;
        }
    }
    // The lower boundary is the strongest rise of redness from the line down to just above the
    // bottom limit. It must exceed the response at u, and the first such maximum wins; if no row
    // does, the boundary stays on the line. When the limits cross so that l < u, the column gets
    // no mask pixels although its boundaries are still reported.
    int32_t l = A[c];
    if (A[c] > C[c]) {
      l = C[c];
    } else {
      int32_t highest = col[u];
      for (int32_t r = A[c]; r < C[c]; ++r)
        if (col[r] > highest) {
          highest = col[r];
          l = r;
        }
    }
    if (both) {
      upper[c] = u;
      lower[c] = l;
    }
    for (int32_t r = u; r <= l; ++r) mask[(size_t)r * w + c] = 1;
  }
  // Columns outside the scan repeat the boundary of the nearest scanned column, so the profiles
  // have no jump at the ends when the caller resamples them.
  if (both && c0 <= c1) {
    for (int32_t c = 0; c < c0; ++c) {
      upper[c] = upper[c0];
      lower[c] = lower[c0];
    }
    for (int32_t c = c1 + 1; c < w; ++c) {
      upper[c] = upper[c1];
      lower[c] = lower[c1];
    }
  }

  // Teeth: keep what is not redder than the lip line's reddest sample and not
  // darker than the mouth's floor.
  int64_t lumaSum = 0;
  // Both references come from the unsmoothed samples on the lip line: the sum gives its mean
  // brightness, the maximum the redness limit for the whole mask.
  int32_t lineCr = 0;
  for (int32_t c = c0; c <= c1; ++c) {
    lumaSum += luma[(size_t)A[c] * w + c];
    lineCr = std::max<int32_t>(lineCr, cr[(size_t)A[c] * w + c]);
  }
  // Compares the mean with 80 without dividing: over 10 columns a sum of 790 lowers the floor to
  // 50, while 800 leaves it at 60. An empty range also takes 60.
  const int32_t floor = c1 >= c0 && lumaSum < 80 * (int64_t)(c1 - c0 + 1) ? 50 : 60;
  int64_t ones = 0;
  for (size_t i = 0; i < plane; ++i) {
    if (!mask[i]) continue;
    if (cr[i] > lineCr || luma[i] < floor)
      mask[i] = 0;
    else
      ++ones;
  }
  return ones > 8 ? SFB_OK : SFB_PARTIAL;
}

namespace {

// Outer-lip pairs, upper slot first. Pair p yields inner slots 62 + p and 65 + p, so the order of
// the rows fixes which slot is filled.
constexpr int32_t kPairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
constexpr int32_t kCornerA = 32, kCornerB = 38;
// 68 slots: a face with fewer has no room for the inner lip and is skipped.
constexpr int32_t kNeededSlots = FB_INNER_LIP_FIRST_SLOT + FB_INNER_LIP_SLOTS;

// Position and size are rounded separately, each at 10 bits: x = 101 with sx = 512 is 50.5 and
// becomes 51.
FbBox ScaleBox(const FbBox& b, int32_t sx, int32_t sy) {
  return {Rnd10((int64_t)b.x * sx), Rnd10((int64_t)b.y * sy), Rnd10((int64_t)b.w * sx),
          Rnd10((int64_t)b.h * sy)};
}

const FbFaceAnalysis* RecordOf(const FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id) return &fb->analyses[i];
  return nullptr;
}

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

// The opening path: the inner-lip slots that the segmented opening places. Leaves
// the slots as they are when any step fails.
void PlaceFromOpening(FbBeautifier* fb, const FbFace& scaled, const FbFaceAnalysis* rec,
                      SFB_POINT* lm) {
  // Everything here is measured on the bound image, so the face passed in must already have its
  // boxes scaled to it.
  const GT_IMAGE* image = &fb->bound;
  const int32_t W = fb->boundWidth, H = fb->boundHeight;
  if (!FbCheckFaceGeometry(&scaled.box, &scaled.eye1, &scaled.eye2, W, H)) return;
  if (!FbImageUsable(image) || Empty(scaled.eye1) || Empty(scaled.eye2)) return;
  // An empty or reversed opening ends the path here, before any crop is made; the caller then
  // relies on its splines alone.
  if (!rec || rec->lipsPresent != 1 || !rec->upperLip || !rec->lowerLip || !rec->lipGap ||
      rec->openLeft >= rec->openRight)
    return;
  FbMouthCrop crop;
  if (FbMouthCropOf(&scaled, W, H, &crop) != SFB_OK) return;
  if (crop.cropCentre.x < 0 || crop.cropCentre.x >= W || crop.cropCentre.y < 0 ||
      crop.cropCentre.y >= H)
    return;
  const int32_t cw = crop.cropSize.w, ch = crop.cropSize.h, w = crop.size.w;
  if (cw < 1 || ch < 1 || w < 1) return;

  // Scratch first, then the two crops.
  FbHeap* heap = fb->heap;
  // The blocks release themselves, so the returns up to here need no cleanup. One block holds four
  // profiles: two of cw entries at crop scale, then two of w entries at image scale.
  FbHeapBlock cropMask = FbHeapBlock::Array<uint8_t>(heap, (uint64_t)cw * ch);
  FbHeapBlock rows = FbHeapBlock::Array<int32_t>(heap, 2 * (uint64_t)cw + 2 * (uint64_t)w);
  FbHeapBlock points = FbHeapBlock::Array<FbPoint>(heap, 2 * (uint64_t)w);
  if (!cropMask || !rows || !points) return;
  uint8_t* luma = nullptr;
  uint8_t* cr = nullptr;
  int32_t rc = FbExtractRotatedRegion(0, heap, image, &crop.cropCentre, &crop.cropSize,
                                      crop.degrees, crop.step, &luma);
  // Channel 0 was the luma and channel 2 is the Cr, both cut with the same centre, size, angle and
  // step so that one index addresses the same spot in both. The packed and planar formats need
  // different samplers.
  if (rc == SFB_OK) {
    if (image->format == GT_FORMAT_YUYV || image->format == GT_FORMAT_UYVY)
      rc = FbExtractRotatedRegionPacked(2, heap, image, &crop.cropCentre, &crop.cropSize,
                                        crop.degrees, crop.step, &cr);
    else if (image->format == GT_FORMAT_YUV444_PLANAR || image->format == GT_FORMAT_YUV422_PLANAR ||
             image->format == GT_FORMAT_NV12 || image->format == GT_FORMAT_NV21 ||
             image->format == GT_FORMAT_YUV420_PLANAR)
      rc = FbExtractRotatedRegionPlanar(2, heap, image, &crop.cropCentre, &crop.cropSize,
                                        crop.degrees, crop.step, &cr);
    else
      rc = SFB_ERR_UNSUPPORTED;
  }
  if (rc == SFB_OK) {
    int32_t* upper = rows.as<int32_t>();
    int32_t* lower = upper + cw;
    int32_t* upperFull = lower + cw;
    int32_t* lowerFull = upperFull + w;
    // Only the width matters to the mask function: the face width in crop units, for example 600
    // pixels at step 2 gives 300.
    const FbBox regionBox = {0, 0, Rnd10(((int64_t)scaled.box.w * 1024) / crop.step), 0};
    rc = FbMouthOpeningMask(fb, &regionBox, &crop.cropSize, luma, cr, rec, cropMask.bytes(), upper,
                            lower);
    // A partial result, with eight or fewer mask pixels, counts as a closed mouth and leaves the
    // slots untouched.
    if (rc == SFB_OK) {
      // Rows go back to image pixels before the columns are stretched from cw to w, so the
      // interpolation works at the finer unit.
      for (int32_t i = 0; i < cw; ++i) {
        upper[i] *= crop.step;
        lower[i] *= crop.step;
      }
      FbResampleProfile(upper, cw, upperFull, w);
      FbResampleProfile(lower, cw, lowerFull, w);
      const int32_t cx = crop.centre.x, cy = crop.centre.y;
      const int32_t x0 = cx - w / 2, y0 = cy - crop.size.h / 2;
      // Index of the nearest 5-degree table entry, wrapped to 0..71: 13 degrees gives 15 / 5 = 3,
      // and -8 gives 354 / 5 = 70, that is 350 degrees.
      const int32_t k = ((crop.degrees + 362) % 360 + 360) % 360 / 5;
      const int64_t Cs = FbCos5Table[k], Sn = FbSin5Table[k];
      FbPoint* up = points.as<FbPoint>();
      FbPoint* lo = up + w;
      // Turns a point of the upright mouth box about the mouth centre back into the image, so the
      // boundaries follow the tilt of the face.
      auto turn = [&](int32_t x, int32_t y) {
        const int64_t dx = x - cx, dy = y - cy;
        return FbPoint{Rnd16(Cs * dx - Sn * dy) + cx, Rnd16(Sn * dx + Cs * dy) + cy};
      };
      for (int32_t i = 0; i < w; ++i) {
        up[i] = turn(x0 + i, upperFull[i] + y0);
        lo[i] = turn(x0 + i, lowerFull[i] + y0);
      }
      for (int32_t p = 0; p < 3; ++p)
        FbInnerLipPoint(lm, kPairs[p][0], kPairs[p][1], w, up, lo, &lm[FB_INNER_LIP_FIRST_SLOT + p],
                        &lm[FB_INNER_LIP_FIRST_SLOT + 3 + p]);
    }
  }
  // The crops are plain heap pointers, unlike the blocks above; every path after the first
  // extraction has to reach these two lines, so do not return in between.
  FbHeapFree(heap, luma);
  FbHeapFree(heap, cr);
}

}  // namespace

int32_t FbAnalyzeMouth(FbBeautifier* fb, FbWorkFace* faces, int32_t n, int32_t sx, int32_t sy) {
  if (!fb || !faces || n <= 0) return SFB_OK;
  for (int32_t f = 0; f < n; ++f) {
    FbWorkFace& work = faces[f];
    SFB_POINT* lm = work.face.landmarks;
    if (!work.landmarksUsable || !lm || work.face.slotCount < kNeededSlots) continue;
    // One non-zero coordinate in the six slots is enough to leave the face alone, so positions
    // that are already there are not overwritten.
    bool filled = false;
    for (int32_t s = 0; s < FB_INNER_LIP_SLOTS; ++s) {
      const SFB_POINT& p = lm[FB_INNER_LIP_FIRST_SLOT + s];
      filled = filled || p.x != 0 || p.y != 0;
    }
    if (filled) continue;

    // A shallow copy: the boxes are scaled, but the landmark pointer is shared with the work
    // record and its points are not scaled.
    FbFace scaled = work.face;
    scaled.box = ScaleBox(work.face.box, sx, sy);
    scaled.eye1 = ScaleBox(work.face.eye1, sx, sy);
    scaled.eye2 = ScaleBox(work.face.eye2, sx, sy);
    PlaceFromOpening(fb, scaled, RecordOf(fb, work.face.id), lm);

    // Knots: the corners and whatever the opening placed between them.
    FbPoint upperKnots[5], lowerKnots[5];
    int32_t nu = 0, nl = 0;
    upperKnots[nu++] = {lm[kCornerA].x, lm[kCornerA].y};
    lowerKnots[nl++] = {lm[kCornerA].x, lm[kCornerA].y};
    for (int32_t p = 0; p < 3; ++p) {
      const SFB_POINT& a = lm[FB_INNER_LIP_FIRST_SLOT + p];
      const SFB_POINT& b = lm[FB_INNER_LIP_FIRST_SLOT + 3 + p];
      // A zero in either coordinate marks a slot as not placed, so it does not become a knot.
      if (a.x != 0 && a.y != 0) upperKnots[nu++] = {a.x, a.y};
      if (b.x != 0 && b.y != 0) lowerKnots[nl++] = {b.x, b.y};
    }
    upperKnots[nu++] = {lm[kCornerB].x, lm[kCornerB].y};
    lowerKnots[nl++] = {lm[kCornerB].x, lm[kCornerB].y};

    // The spline needs an independent axis along which the corners lie apart. Corners (100, 200)
    // and (160, 210) differ by 60 and 10, so x is used; on a strongly tilted face, or on a tie, y
    // takes over.
    const bool byX = std::abs((int64_t)lm[kCornerA].x - lm[kCornerB].x) >
                     std::abs((int64_t)lm[kCornerA].y - lm[kCornerB].y);
    int64_t ux[6], uy[6], u2[6], lx[6], ly[6], l2[6];
    FbKnotsFromPoints(upperKnots, ux, uy, nu, byX ? 1 : 0);
    FbKnotsFromPoints(lowerKnots, lx, ly, nl, byX ? 1 : 0);
    int32_t rc = FbSplineSetup(fb, ux, uy, nu, u2);
    if (rc == SFB_OK) rc = FbSplineSetup(fb, lx, ly, nl, l2);
    // A failed setup ends the whole call, not just this face; faces handled earlier keep their
    // results.
    if (rc != SFB_OK) return rc;

    for (int32_t p = 0; p < 3; ++p) {
      const SFB_POINT& a = lm[kPairs[p][0]];
      const SFB_POINT& b = lm[kPairs[p][1]];
      // The curve is read halfway between the two outer-lip points of the pair: 126 and 130 give
      // 128. The sum is 64-bit so that it cannot overflow.
      const int32_t mid =
          byX ? (int32_t)(((int64_t)b.x + a.x) / 2) : (int32_t)(((int64_t)b.y + a.y) / 2);
      for (int32_t lowerSide = 0; lowerSide < 2; ++lowerSide) {
        SFB_POINT& slot = lm[FB_INNER_LIP_FIRST_SLOT + 3 * lowerSide + p];
        // Slots placed from the opening stay as they are; the curves only fill the gaps.
        if (slot.x != 0) continue;
        int64_t v = 0;
        if (lowerSide)
          FbSplineEval(lx, ly, l2, nl, mid, &v);
        else
          FbSplineEval(ux, uy, u2, nu, mid, &v);
        slot = byX ? SFB_POINT{mid, (int32_t)v} : SFB_POINT{(int32_t)v, mid};
      }
    }
  }
  return SFB_OK;
}
