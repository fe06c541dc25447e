/*
 * Raises or lowers luma and chroma samples along tone curves inside a soft mask of the mouth
 * opening, one face after another, writing straight into the bound image. For a face, the work
 * record and its lip analysis give a crop plan, luma and Cr crops give an opening mask, and that
 * mask is turned back upright, blurred and stretched into a weight map. The map and the
 * strength-mixed curves then go to a blend that follows the pixel format. Crops, mask and map live
 * in pixels reduced by the plan's step, so the region is multiplied by that step before blending.
 */
#include "facelib/beautifier/FbTeethWhitening.h"

#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbMouth.h"
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Signed differences curve[i] - i of one or two curves, built on the stack so that the
// caller's tables are only read.
struct DiffTable {
  // Differences run from -255 to 255, so they need a signed type wider than a byte.
  int16_t d[256];
  explicit DiffTable(const uint8_t curve[256]) {
    for (int i = 0; i < 256; ++i) d[i] = (int16_t)(curve[i] - i);
  }
};

// Moves a sample towards its curve value by w/256 of the distance, with w in 0..255. For a sample
// of 100 with curve value 180 and w = 255, 80 * 255 >> 8 is 79, giving 179. A weight of 0 leaves
// the sample alone, and since the result lies between the sample and its curve value it cannot
// leave the byte range.
inline void Update(uint8_t* v, const DiffTable& t, uint32_t w) {
  // Floor division by 256 (arithmetic shift): never past the curve value.
  *v = (uint8_t)(*v + ((t.d[*v] * (int32_t)w) >> 8));
}

// One run of samples a rule walks: cols x rows samples from origin, neighbouring
// samples step bytes apart, bytes (1 or 2) updated per sample through diff[0], diff[1].
struct Target {
  uint8_t* origin;
  int64_t stride;
  // Read by the nearest walk alone; the cell walk takes its extent from the mask size times the
  // cell size.
  int64_t cols, rows;
  int32_t step;
  int32_t bytes;
  // Borrowed pointers: the tables must outlive the walk. With bytes = 1 just the first is used.
  const DiffTable* diff[2];
};

// The nearest rule's steps and its rounding of 16.16 positions.
struct NearestSteps {
  // Mask columns and rows advanced per image sample, in 16.16 fixed point.
  int64_t sx, sy;
};
// Columns advance by mw / width, while rows are spaced so that the last image row lands on the
// last mask row. With mh = 10 and a height of 19, sy is 589825 / 18 = 32768, half a mask row, and
// row 18 reads mask row 9.
NearestSteps StepsOf(const int32_t rect[4], uint32_t mw, uint32_t mh) {
  NearestSteps s;
  s.sx = ((int64_t)mw << 16) / rect[2];
  // A rectangle one row high reads mask row 0 throughout.
  s.sy = rect[3] > 1 ? (((int64_t)mh << 16) - 65535) / (rect[3] - 1) : 0;
  return s;
}
// Rounds a 16.16 position to the nearest integer, halves upwards: 32768 gives 1.
inline int64_t Round16(int64_t t) { return ((t >> 15) + 1) >> 1; }
// Rounding can step one past the end, so the index is capped. With mw = 4 over 8 columns, column 7
// sits at 3.5, rounds to 4 and is brought back to 3. There is no lower cap because positions start
// at 0 and grow.
inline int64_t MaskIndex(int64_t v, uint32_t n) { return std::min<int64_t>(v, (int64_t)n - 1); }

// colMul, rowMul: 2 for the half-size chroma planes (mask column 2 round(i sx)).
void NearestWalk(const Target& t, const NearestSteps& s, int32_t colMul, int32_t rowMul,
                 const uint8_t* mask, uint32_t mw, uint32_t mh) {
  // Mask rows are taken as mw bytes apart with no padding. The multiplier is applied after
  // rounding, so a halved plane reads even mask columns or rows, apart from the capped last one.
  for (int64_t j = 0; j < t.rows; ++j) {
    const uint8_t* m = mask + MaskIndex(rowMul * Round16(j * s.sy), mh) * mw;
    uint8_t* row = t.origin + j * t.stride;
    for (int64_t i = 0; i < t.cols; ++i) {
      const uint32_t w = m[MaskIndex(colMul * Round16(i * s.sx), mw)];
      uint8_t* v = row + i * t.step;
      for (int32_t b = 0; b < t.bytes; ++b) Update(v + b, *t.diff[b], w);
    }
  }
}

// Floor of the base-2 logarithm; exact for the power-of-two cell sizes passed here, and 0 for a
// size of 1, which is a chroma cell when the step is 2.
int32_t Log2(uint32_t v) {
  int32_t l = 0;
  while ((2u << l) <= v) ++l;
  return l;
}

// The cell rule: cells of qx x qy samples (powers of two), cell (i, j) weighted between
// the mask corners of column i and row j, the last column flat to the right, the last
// band repeating the band above it.
void CellWalk(const Target& t, int32_t qx, int32_t qy, const uint8_t* mask, uint32_t mw,
              uint32_t mh) {
  // Dividing by qx * qy becomes a shift, which holds only while both are powers of two.
  const int32_t shift = Log2((uint32_t)qx) + Log2((uint32_t)qy);
  for (uint32_t j = 0; j < mh; ++j) {
    // The last band has no mask row below it, so it reuses the pair of rows above. A mask one row
    // high uses row 0 for both corners and is flat vertically.
    const uint32_t r0 = mh < 2 ? 0 : std::min(j, mh - 2);
    const uint32_t r1 = mh < 2 ? 0 : r0 + 1;
    for (uint32_t i = 0; i < mw; ++i) {
      const int32_t m00 = mask[r0 * mw + i], m10 = mask[r1 * mw + i];
      const int32_t m01 = i + 1 < mw ? mask[r0 * mw + i + 1] : m00;
      const int32_t m11 = i + 1 < mw ? mask[r1 * mw + i + 1] : m10;
      // A = qx qy times the bilinear weight at (column / qx, row / qy).
      int64_t A = (int64_t)qx * qy * m00;
      // d is the change of A per column in the current row, and cross is how much that change
      // itself grows per row. With 2 x 2 cells and corners 0, 100 on top and 100, 200 below, A
      // starts at 0 and d at 200, so the top row gets weights 0 and 50 and the next row 50 and
      // 100.
      int64_t d = (int64_t)qy * (m01 - m00);
      const int64_t cross = (m11 - m10) - (m01 - m00);
      uint8_t* cell = t.origin + (int64_t)j * qy * t.stride + (int64_t)i * qx * t.step;
      for (int32_t r = 0; r < qy; ++r) {
        uint8_t* v = cell + r * t.stride;
        for (int32_t c = 0; c < qx; ++c, v += t.step) {
          const uint32_t w = (uint32_t)(A >> shift);
          for (int32_t b = 0; b < t.bytes; ++b) Update(v + b, *t.diff[b], w);
          A += d;
        }
        // The inner loop has added qx * d to A, so this takes it back and moves down one row along
        // the left edge. It must run before d changes, or the wrong amount would be removed.
        A += (int64_t)qx * (m10 - m00) - (int64_t)qx * d;
        d += cross;
      }
    }
  }
}

// Sums are widened to 64 bits so that a large origin plus extent cannot wrap and pass. A null or
// empty rectangle fails.
bool RectInside(const GT_IMAGE* image, const int32_t rect[4]) {
  return rect && rect[0] >= 0 && rect[1] >= 0 && rect[2] >= 1 && rect[3] >= 1 &&
         (int64_t)rect[0] + rect[2] <= image->width && (int64_t)rect[1] + rect[3] <= image->height;
}

// The checks both routines and the inline paths share: -4 first, then the format.
int32_t CheckCall(const GT_IMAGE* image, const int32_t rect[4], const void* curve,
                  const uint8_t* mask, uint32_t mw, uint32_t mh) {
  if (!image || !FbImageUsable(image) || !RectInside(image, rect) || !curve || !mask || mw == 0 ||
      mh == 0)
    return SFB_ERR_BAD_ARGUMENT;
  return SFB_OK;
}

// Nearest picks one mask entry per sample; Cell interpolates between mask entries spread p samples
// apart.
enum class Rule { Nearest, Cell };

// p of the cell rule, or 0 when the mask does not fit the rectangle as the rule needs.
int32_t CellStep(const int32_t rect[4], uint32_t mw, uint32_t mh) {
  // The cell side is the rectangle width over the mask width, rounded down. A 40 x 24 mask on a
  // 160 x 96 rectangle gives 4, and 24 * 4 = 96 still fits the height. Values below 2 are refused
  // because subsampled chroma halves the side and needs at least 1 left. Rounding down also keeps
  // mw * p within the width; columns beyond that stay unchanged.
  const int64_t p = rect[2] / (int64_t)mw;
  if (p < 2 || (p & (p - 1)) != 0 || (int64_t)mh * p > rect[3]) return 0;
  return (int32_t)p;
}

// Channel 0..2 of a planar layout, or the luma of NV12.
int32_t BlendChannel(Rule rule, uint8_t channel, GT_IMAGE* image, const int32_t rect[4],
                     const uint8_t curve[256], const uint8_t* mask, uint32_t mw, uint32_t mh) {
  // Every check comes before the first write, so an error from here leaves the plane untouched.
  // None depends on which of the three planar channels is asked for, so a planar image that passes
  // for luma passes for chroma too.
  int32_t rc = CheckCall(image, rect, curve, mask, mw, mh);
  if (rc != SFB_OK) return rc;
  if (channel > 2) return SFB_ERR_UNSUPPORTED;
  const uint32_t format = image->format;
  const bool planar = format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
                      format == GT_FORMAT_YUV420_PLANAR;
  if (!planar && !(format == GT_FORMAT_NV12 && channel == 0)) return SFB_ERR_UNSUPPORTED;
  if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  const FbSampleAt& at = channel == 0 ? f->luma : channel == 1 ? f->cb : f->cr;
  // Luma is never subsampled; chroma takes the format's shifts, so origin and cell size below
  // shrink together and a mask cell covers the same image area in each plane.
  const int xs = channel == 0 ? 0 : f->xShift, ys = channel == 0 ? 0 : f->yShift;
  const GT_PLANE& plane = image->plane[at.plane];
  const DiffTable diff(curve);
  Target t{};
  t.stride = plane.stride;
  t.step = at.step;
  t.bytes = 1;
  t.diff[0] = t.diff[1] = &diff;
  const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  if (rule == Rule::Cell) {
    const int32_t p = CellStep(rect, mw, mh);
    if (p == 0) return SFB_ERR_BAD_ARGUMENT;
    const int64_t ox = x >> xs, oy = y >> ys;
    t.origin = plane.data + oy * t.stride + ox * at.step + at.offset;
    // With 4:2:2 chroma and p = 4, a cell is 2 samples wide and 4 high, so the two sides can
    // differ.
    CellWalk(t, p >> xs, p >> ys, mask, mw, mh);
    return SFB_OK;
  }
  // Nearest: full-size planes on the even-aligned rectangle; subsampled ones from the
  // halved origin with halved extents.
  const int64_t ox = xs ? x >> 1 : x & ~1ll, oy = ys ? y >> 1 : y & ~1ll;
  t.cols = xs ? w >> 1 : w & ~1ll;
  t.rows = ys ? h >> 1 : h & ~1ll;
  t.origin = plane.data + oy * t.stride + ox * at.step + at.offset;
  // Steps come from the full-size rectangle even for halved planes; the multiplier of 2 makes up
  // for the halved sample positions.
  NearestWalk(t, StepsOf(rect, mw, mh), xs ? 2 : 1, ys ? 2 : 1, mask, mw, mh);
  return SFB_OK;
}

// The Cb,Cr pairs of NV12 (after its luma): both bytes of a pair take one weight.
void BlendPairPlane(Rule rule, GT_IMAGE* image, const int32_t rect[4], const DiffTable& cb,
                    const DiffTable& cr, const uint8_t* mask, uint32_t mw, uint32_t mh) {
  // Makes no checks of its own: the luma call must have succeeded first, which also guarantees a
  // cell step of at least 2.
  const GT_PLANE& plane = image->plane[1];
  Target t{};
  t.stride = plane.stride;
  t.step = 2;
  t.bytes = 2;
  t.diff[0] = &cb;
  t.diff[1] = &cr;
  // A pair covers two pixels and takes two bytes, so the byte offset equals x rounded down to
  // even.
  t.origin = plane.data + (int64_t)(rect[1] >> 1) * t.stride + (rect[0] & ~1);
  if (rule == Rule::Cell) {
    // Counted in pairs, the cell side is half the luma side in both directions.
    const int32_t q = CellStep(rect, mw, mh) >> 1;
    CellWalk(t, q, q, mask, mw, mh);
    return;
  }
  t.cols = rect[2] >> 1;
  t.rows = rect[3] >> 1;
  NearestWalk(t, StepsOf(rect, mw, mh), 2, 2, mask, mw, mh);
}

// YUYV and UYVY: pairs of pixels {Y0, Y1, Cb, Cr} at the format's offsets.
struct PackedPair {
  const FbFormatInfo* f;
  const DiffTable* diff[3];
  // The two luma samples have their own weights, while the shared Cb and Cr take that of the first
  // pixel.
  void Apply(uint8_t* pair, uint32_t w0, uint32_t w1) const {
    Update(pair + f->luma.offset, *diff[0], w0);
    Update(pair + f->luma.offset + f->luma.step, *diff[0], w1);
    Update(pair + f->cb.offset, *diff[1], w0);
    Update(pair + f->cr.offset, *diff[2], w0);
  }
};

// Writes without reporting errors, so the caller must already have checked the image and the cell
// fit.
void BlendPacked(Rule rule, GT_IMAGE* image, const int32_t rect[4], const PackedPair& px,
                 const uint8_t* mask, uint32_t mw, uint32_t mh) {
  const GT_PLANE& plane = image->plane[0];
  const int64_t x0 = rect[0] & ~1;
  if (rule == Rule::Cell) {
    // p x p cells of luma samples from (x & ~1, y); p is even, so pairs never straddle
    // two cells.
    const int32_t p = CellStep(rect, mw, mh), L = Log2((uint32_t)p);
    for (uint32_t j = 0; j < mh; ++j) {
      const uint32_t r0 = mh < 2 ? 0 : std::min(j, mh - 2), r1 = mh < 2 ? 0 : r0 + 1;
      for (uint32_t i = 0; i < mw; ++i) {
        const int32_t m00 = mask[r0 * mw + i], m10 = mask[r1 * mw + i];
        const int32_t m01 = i + 1 < mw ? mask[r0 * mw + i + 1] : m00;
        const int32_t m11 = i + 1 < mw ? mask[r1 * mw + i + 1] : m10;
        // Same interpolation as the cell walk, with square cells. It is written out because A has
        // to advance twice per pair, giving w0 for the first pixel and w1 for the second.
        int64_t A = (int64_t)p * p * m00, d = (int64_t)p * (m01 - m00);
        const int64_t cross = (m11 - m10) - (m01 - m00);
        for (int32_t r = 0; r < p; ++r) {
          uint8_t* row = plane.data + ((int64_t)rect[1] + (int64_t)j * p + r) * plane.stride;
          // Two bytes per pixel; x0 and p are even, so the pointer lands on the start of a pair.
          uint8_t* pair = row + (x0 + (int64_t)i * p) * 2;
          for (int32_t c = 0; c < p; c += 2, pair += 4) {
            const uint32_t w0 = (uint32_t)(A >> (2 * L));
            A += d;
            const uint32_t w1 = (uint32_t)(A >> (2 * L));
            A += d;
            px.Apply(pair, w0, w1);
          }
          A += (int64_t)p * (m10 - m00) - (int64_t)p * d;
          d += cross;
        }
      }
    }
    return;
  }
  const NearestSteps s = StepsOf(rect, mw, mh);
  const int64_t y0 = rect[1] & ~1, rows = rect[3] & ~1, pairs = rect[2] >> 1;
  for (int64_t j = 0; j < rows; ++j) {
    const uint8_t* m = mask + MaskIndex(Round16(j * s.sy), mh) * mw;
    uint8_t* pair = plane.data + (y0 + j) * plane.stride + x0 * 2;
    // Holds the 16.16 mask column of the pair's first pixel; the second lies one sx further, and
    // the next pair two.
    int64_t acc = 0;
    for (int64_t k = 0; k < pairs; ++k, pair += 4, acc += 2 * s.sx)
      px.Apply(pair, m[MaskIndex(Round16(acc), mw)], m[MaskIndex(Round16(acc + s.sx), mw)]);
  }
}

// The first record in use with this id, or null. Free slots are passed over even when their id
// matches.
const FbFaceAnalysis* AnalysisOf(const FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id && !FbAnalysisIsFree(fb->analyses[i]))
      return &fb->analyses[i];
  return nullptr;
}

// An analysed mouth the opening segmentation can read.
bool MouthReadable(const FbFaceAnalysis* rec) {
  // Tests presence before the measurements, so a null record is simply unreadable. The opening
  // must have a positive width, with left strictly below right.
  return rec && rec->lipsPresent == 1 && rec->upperLip && rec->lowerLip && rec->lipGap &&
         rec->openLeft < rec->openRight && rec->pathLength > 0 && rec->faceWidthAtStep > 0;
}

FbBox ScaleBox(const FbBox& b, int32_t fx, int32_t fy) {
  return {FbScaleValue(b.x, fx), FbScaleValue(b.y, fy), FbScaleValue(b.w, fx),
          FbScaleValue(b.h, fy)};
}

// v / p in the crop's rounding: t = v 1024 / p (truncated), then t / 1024 to nearest.
int32_t Reduce(int32_t v, int32_t p) {
  // Halves round away from zero, so negative coordinates mirror positive ones: 5 / 2 gives 3 and
  // -5 / 2 gives -3. The extra 1 taken off a negative t is what makes the shifts do this.
  const int64_t t = ((int64_t)v * 1024) / p;
  return (int32_t)((((t - (t < 0 ? 1 : 0)) >> 9) + 1) >> 1);
}

// Chooses between the planar and packed Cr extraction; an unlisted format makes the face fail as
// unsupported.
bool CrCropFormat(uint32_t format, bool* packed) {
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR: *packed = false; return true;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: *packed = true; return true;
    default: return false;
  }
}

// One face: its result (0 whitened, 97 skipped, or an error that ends the section).
int32_t WhitenFace(FbBeautifier* fb, const FbWorkFace& work, const uint8_t curves[3][256]) {
  FbTeethPlan plan;
  // The plan is filled in only on success, so nothing reads it until the result has been checked.
  // A bad argument ends the section at once, while other failures wait until the mouth has been
  // tested.
  const int32_t planned = FbTeethPlanOf(fb, work, &plan);
  if (planned == SFB_ERR_BAD_ARGUMENT) return planned;
  const FbFaceAnalysis* rec = AnalysisOf(fb, work.face.id);
  if (!MouthReadable(rec)) return SFB_PARTIAL;
  // An empty eye box (the plan's 97) skips this face only.
  if (planned != SFB_OK) return planned;
  if (!work.inUse) return SFB_ERR_BAD_ARGUMENT;
  const GT_IMAGE* image = &fb->bound;
  const int32_t W = fb->boundWidth, H = fb->boundHeight, p = plan.step;
  // A mouth that reaches past the image edge is skipped rather than treated as an error, so the
  // other faces still get their turn.
  if (plan.size.w <= 0 || plan.size.h <= 0 || !FbImageUsable(image) ||
      !FbTeethMouthInside(plan, W, H))
    return SFB_PARTIAL;
  bool packed = false;
  if (!CrCropFormat(image->format, &packed)) return SFB_ERR_UNSUPPORTED;

  FbHeap* heap = fb->heap;
  // One byte per pixel of the reduced crop, filled by the opening segmentation.
  FbHeapBlock mask = FbHeapBlock::Array<uint8_t>(heap, (uint64_t)plan.size.w * plan.size.h);
  if (!mask) return SFB_ERR_NO_MEMORY;
  uint8_t *luma = nullptr, *cr = nullptr;
  // Each later step runs only if the one before succeeded, and both crops are released afterwards
  // whichever step failed.
  int32_t rc =
      FbExtractRotatedRegion(0, heap, image, &plan.centre, &plan.size, plan.degrees, p, &luma);
  if (rc == SFB_OK)
    rc = (packed ? FbExtractRotatedRegionPacked : FbExtractRotatedRegionPlanar)(
        2, heap, image, &plan.centre, &plan.size, plan.degrees, p, &cr);
  if (rc == SFB_OK)
    rc = FbMouthOpeningMask(fb, &plan.reducedFace, &plan.size, luma, cr, rec, mask.bytes(), nullptr,
                            nullptr);
  if (luma) FbHeapFree(heap, luma);
  if (cr) FbHeapFree(heap, cr);
  if (rc != SFB_OK) return rc;

  uint8_t* rot = nullptr;
  uint32_t rw = 0, rh = 0;
  // The crop was taken at the mouth's angle, so the mask is turned by the opposite angle to line
  // up with the image axes. The result has its own size, rw x rh, and must be freed here.
  rc = FbRotateMask(heap, mask.bytes(), plan.size.w, plan.size.h, -plan.degrees, &rot, &rw, &rh);
  if (rc != SFB_OK) return rc;
  GT_IMAGE weight{};
  int32_t region[4];
  rc = FbTeethWeightMap(fb, rot, rw, rh, plan, &weight, region);
  FbHeapFree(heap, rot);
  if (rc != SFB_OK) return rc;
  // Back to full-size pixels: with p = 4 the region {30, 40, 20, 12} becomes {120, 160, 80, 48},
  // from which the cell rule works out p = 4 again.
  const int32_t rect[4] = {region[0] * p, region[1] * p, region[2] * p, region[3] * p};
  // At a step of 1 the map matches the image pixel for pixel and the nearest rule reads it
  // directly; from 2 upwards weights are interpolated, which needs the step to be a power of two.
  rc = FbTeethBlendImage(&fb->bound, rect, curves, weight.plane[0].data, (uint32_t)weight.width,
                         (uint32_t)weight.height, p >= 2);
  FbFreeImage(heap, &weight);
  return rc;
}

}  // namespace

void FbTeethMixCurves(uint32_t strength, uint8_t out[3][256]) {
  // Strengths above 255 count as 255. The factor is out of 4096, so strength 0 gives the identity
  // and 255 gives 4080/4096 of the curve. At 128, an input of 180 whose curve value is 200 becomes
  // (200 + 180) / 2 = 190.
  const int32_t k = (int32_t)std::min<uint32_t>(strength, 255) * 16;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      out[c][i] = (uint8_t)((FbTeethCurves[c][i] * k + i * (4096 - k)) >> 12);
}

int32_t FbTeethBlendBilinear(uint8_t channel, GT_IMAGE* image, const int32_t rect[4],
                             const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth,
                             uint32_t maskHeight) {
  return BlendChannel(Rule::Cell, channel, image, rect, curve, mask, maskWidth, maskHeight);
}

int32_t FbTeethBlendNearest(uint8_t channel, GT_IMAGE* image, const int32_t rect[4],
                            const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth,
                            uint32_t maskHeight) {
  return BlendChannel(Rule::Nearest, channel, image, rect, curve, mask, maskWidth, maskHeight);
}

int32_t FbTeethBlendImage(GT_IMAGE* image, const int32_t rect[4], const uint8_t curves[3][256],
                          const uint8_t* mask, uint32_t maskWidth, uint32_t maskHeight,
                          bool cellRule) {
  const Rule rule = cellRule ? Rule::Cell : Rule::Nearest;
  int32_t rc = CheckCall(image, rect, curves, mask, maskWidth, maskHeight);
  if (rc != SFB_OK) return rc;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV420_PLANAR:
      for (uint8_t c = 0; c < 3 && rc == SFB_OK; ++c)
        rc = BlendChannel(rule, c, image, rect, curves[c], mask, maskWidth, maskHeight);
      return rc;
    case GT_FORMAT_NV12:
      rc = BlendChannel(rule, 0, image, rect, curves[0], mask, maskWidth, maskHeight);
      // The interleaved chroma is touched only after luma has passed the shared checks.
      if (rc == SFB_OK)
        BlendPairPlane(rule, image, rect, DiffTable(curves[1]), DiffTable(curves[2]), mask,
                       maskWidth, maskHeight);
      return rc;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: {
      if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
      // Tested here because the packed blend cannot report a mask that does not fit.
      if (rule == Rule::Cell && CellStep(rect, maskWidth, maskHeight) == 0)
        return SFB_ERR_BAD_ARGUMENT;
      const DiffTable y(curves[0]), cb(curves[1]), cr(curves[2]);
      const PackedPair px{FbFormatInfoOf(image->format), {&y, &cb, &cr}};
      BlendPacked(rule, image, rect, px, mask, maskWidth, maskHeight);
      return SFB_OK;
    }
    default: return SFB_ERR_UNSUPPORTED;
  }
}

int32_t FbTeethPlanOf(const FbBeautifier* fb, const FbWorkFace& work, FbTeethPlan* plan) {
  if (!fb || !plan || fb->workingWidth <= 0 || fb->workingHeight <= 0) return SFB_ERR_BAD_ARGUMENT;
  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  // Works on a copy, so the work record keeps its boxes in working-size coordinates.
  FbFace face = work.face;
  face.box = ScaleBox(work.face.box, fx, fy);
  face.eye1 = ScaleBox(work.face.eye1, fx, fy);
  face.eye2 = ScaleBox(work.face.eye2, fx, fy);
  // The lip analysis measured the mouth on this same crop: its step, angle and centre.
  FbMouthCrop crop;
  const int32_t rc = FbMouthCropOf(&face, fb->boundWidth, fb->boundHeight, &crop);
  if (rc != SFB_OK) return rc;
  // Built aside and copied at the end, so a failure leaves the caller's plan as it was. Face and
  // eye boxes are in image pixels; centre, size and reduced face are in pixels divided by the
  // step.
  FbTeethPlan out;
  out.face = face.box;
  out.eye1 = face.eye1;
  out.eye2 = face.eye2;
  out.step = crop.step;
  out.degrees = crop.degrees;
  out.centre = crop.cropCentre;
  out.size = crop.cropSize;
  out.reducedFace = {Reduce(face.box.x, crop.step), Reduce(face.box.y, crop.step),
                     Reduce(face.box.w, crop.step), Reduce(face.box.h, crop.step)};
  *plan = out;
  return SFB_OK;
}

bool FbTeethMouthInside(const FbTeethPlan& plan, int32_t width, int32_t height) {
  const int32_t k = FbRotationIndex(plan.degrees);
  if (k < 0 || k >= (int32_t)FbCos5PercentTable.size() || plan.step <= 0) return false;
  const int64_t c = std::abs(FbCos5PercentTable[(size_t)k]);
  const int64_t s = std::abs(FbSin5PercentTable[(size_t)k]);
  // Width and height of the upright box around the turned crop, in hundredths because the tables
  // hold percentages. With c = 100 and s = 0, a 40 x 20 crop gives 4000 and 2000, so left is the
  // centre less 20. Absolute values are enough, since only the extent matters.
  const int64_t ew = c * plan.size.w + s * plan.size.h, eh = s * plan.size.w + c * plan.size.h;
  const int64_t left = plan.centre.x - ew / 200, top = plan.centre.y - eh / 200;
  const int64_t p = plan.step;
  // Compares the last covered pixel, scaled to full size: left 80, width 40 and p = 4 give 119 * 4
  // = 476, which must be below the image width.
  if (left < 0 || top < 0 || (left + ew / 100 - 1) * p >= width ||
      (top + eh / 100 - 1) * p >= height)
    return false;
  // The reduced centre against the reduced image.
  return plan.centre.x >= 0 && plan.centre.x < width / p && plan.centre.y >= 0 &&
         plan.centre.y < height / p;
}

int32_t FbTeethWeightMap(FbBeautifier* fb, const uint8_t* rot, uint32_t rw, uint32_t rh,
                         const FbTeethPlan& plan, GT_IMAGE* weight, int32_t region[4]) {
  if (!fb || !rot || !weight || !region || rw == 0 || rh == 0 || plan.step <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  // Top-left corner of the turned mask in the reduced image; negative when the mask sticks out
  // past the left or top edge.
  const int64_t x0 = plan.centre.x - (int64_t)rw / 2, y0 = plan.centre.y - (int64_t)rh / 2;
  const int64_t t = ((int64_t)std::max(rw, rh) * 1024) / 18;
  const int64_t b = ((t >> 9) + 1) >> 1;
  // Filter size: the longer side over 18, rounded to nearest, at least 5 and forced odd. A 120 x
  // 80 mask gives 7, and a side of 216 gives 12, raised to 13.
  const int64_t B = b <= 5 ? 5 : b | 1;
  const int64_t px = std::max<int64_t>(0, x0 - 2 * B), py = std::max<int64_t>(0, y0 - 2 * B);
  // The map adds 2B on each side as room for the blur, cut at the reduced image's edges. For 120 x
  // 80 with B = 7 it is 148 x 108 when nothing is cut.
  const int64_t pw = std::min<int64_t>(fb->boundWidth / plan.step - px, rw + 4 * B);
  const int64_t ph = std::min<int64_t>(fb->boundHeight / plan.step - py, rh + 4 * B);
  if (pw <= 0 || ph <= 0) return SFB_ERR_BAD_ARGUMENT;
  GT_IMAGE map{};
  int32_t rc = FbAllocImage(fb->heap, &map, (uint32_t)pw, (uint32_t)ph, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) return rc;
  uint8_t* data = map.plane[0].data;
  const int64_t stride = map.plane[0].stride;
  for (int64_t r = 0; r < ph; ++r) std::memset(data + r * stride, 0, (size_t)pw);
  // The turned mask at (x0 - px, y0 - py); what falls outside the map is dropped.
  const int64_t ox = x0 - px, oy = y0 - py;
  for (int64_t r = std::max<int64_t>(0, -oy); r < (int64_t)rh && oy + r < ph; ++r)
    for (int64_t c = std::max<int64_t>(0, -ox); c < (int64_t)rw && ox + c < pw; ++c)
      data[(oy + r) * stride + ox + c] = rot[r * rw + c] ? 255 : 0;
  const int32_t all[4] = {0, 0, (int32_t)pw, (int32_t)ph};
  rc = FbBoxFilter(fb, &map, all, (uint32_t)B, 4);
  if (rc != SFB_OK) {
    FbFreeImage(fb->heap, &map);
    return rc;
  }
  uint32_t m = 0;
  for (int64_t r = 0; r < ph; ++r)
    for (int64_t c = 0; c < pw; ++c) m = std::max<uint32_t>(m, data[r * stride + c]);
  // Blurring a small opening can pull its peak below 255, so values are stretched until the peak
  // is 255 again: with m = 180, a 90 becomes 127. An empty map has m = 0 and is left as it is,
  // which also avoids dividing by zero.
  if (m > 0)
    for (int64_t r = 0; r < ph; ++r)
      for (int64_t c = 0; c < pw; ++c)
        data[r * stride + c] = (uint8_t)(data[r * stride + c] * 255u / m);
  *weight = map;
  // From here the caller owns the map and must free it. The region stays in reduced pixels.
  region[0] = (int32_t)px;
  region[1] = (int32_t)py;
  region[2] = (int32_t)pw;
  region[3] = (int32_t)ph;
  return SFB_OK;
}

int32_t FbWhitenTeeth(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t s = fb->config.strength[FB_EFFECT_TEETH_WHITENING];
  if (s == 0) return SFB_STATUS_NOT_REQUESTED;
  if (!fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  uint8_t curves[3][256];
  // Mixed once, since the strength is the same for all faces.
  FbTeethMixCurves(s, curves);
  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const int32_t r = WhitenFace(fb, fb->work[i], curves);
    // A real error stops the loop, and faces already blended keep their new pixels.
    if (r != SFB_OK && r != SFB_PARTIAL) return r;
    // One whitened face is enough for success: results of 97, 0, 97 end as 0.
    status = status == SFB_OK ? SFB_OK : r;
  }
  return status;
}
