/*
 * Smooths skin in the bound image in two stages that FbSmoothSkin runs in order. MaskStage
 * resamples the image into an analysis copy, marks skin in a mask, groups the marks into regions
 * and appends a work record for a surviving region. FilterStage picks a smoothing resolution and
 * calls SmoothRegion for the chosen records, which builds a smoothed plane and a gain plane for a
 * crop and hands them to kernels working on the luma rows in place. The stages talk only through
 * the beautifier, so the second depends on the mask, analysis copy and records left by the first.
 */
#include "facelib/beautifier/FbSmoothSkin.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbComponents.h"
#include "facelib/retouch/FbDeflashSupport.h"
#include "facelib/retouch/FbEigen.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbResample.h"
#include "facelib/retouch/FbSmoothKernels.h"
#include "facelib/retouch/FbSmoothSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Appending regions stops at this many work records in total, faces included; it is also the array
// size when no work array exists yet.
constexpr int32_t kMaxRecords = 100;

// Drops a 10-bit fraction, rounding halves up: 1536 (1.5) gives 2, 1535 gives 1.
int32_t Round10(int64_t v) { return (int32_t)((v + 512) >> 10); }
// Rounds to nearest for non-negative operands, so 7 / 2 gives 4; a zero divisor yields 0 instead
// of trapping.
int32_t RoundDiv(int64_t a, int64_t b) { return b ? (int32_t)((a + b / 2) / b) : 0; }

// Region records appended by MaskStage are zero-filled and so have isFace clear; they don't pass
// here.
bool KeptFace(const FbWorkFace& w) { return w.isFace && w.inUse; }

uint8_t* Row(const GT_IMAGE& im, int32_t y) {
  return im.plane[0].data + (size_t)y * im.plane[0].stride;
}

// The list's components as an array (largest first, stable among equals), with the
// flags and fields skin smoothing keeps beside them.
struct Region {
  // Borrowed from the component list, so it is valid only while the owning Regions object lives.
  FbComponent* c;
  bool kept;
  // Corners are inclusive, so a width is x1 - x0 + 1. Merging widens them beyond the component's
  // own box.
  int32_t x0, y0, x1, y1;
  uint32_t count;
  // The largest number of this region's pixels found inside one kept face's box; link names that
  // face.
  uint32_t overlap;
  int32_t link;  // work record index, -1 none
};

// Owns a component list and the sorted array built over it, and releases both together. The list
// is circular with list_ as its head, so a walk ends on meeting that address again. One object
// serves one Find call, because items_ is assigned without freeing an earlier array.
class Regions {
 public:
  explicit Regions(FbHeap* heap) : heap_(heap) { FbComponentListInit(&list_); }
  ~Regions() {
    FbHeapFree(heap_, items_);
    FbReleaseComponents(heap_, &list_);
  }
  // 0, 97 (none), -3, -4.
  int32_t Find(FbBeautifier* fb, const GT_IMAGE* plane, const int32_t* rect, uint8_t value) {
    const int32_t rc = FbFindComponents(fb, plane, &list_, rect, value);
    if (rc != SFB_OK) return rc;
    n_ = 0;
    for (FbComponentLink* l = list_.next; l != &list_; l = l->next) ++n_;
    items_ = FbHeapAllocArray<Region>(heap_, (uint64_t)n_);
    if (!items_) return SFB_ERR_NO_MEMORY;
    int32_t i = 0;
    for (FbComponentLink* l = list_.next; l != &list_; l = l->next) {
      FbComponent* c = FbComponentOf(l);
      items_[i++] = Region{c, false, c->x1, c->y1, c->x2, c->y2, c->count, 0, -1};
    }
    // Callers rely on this order: they read only regions[0].count to decide whether at least one
    // region is large enough.
    std::stable_sort(items_, items_ + n_,
                     [](const Region& a, const Region& b) { return a.count > b.count; });
    return SFB_OK;
  }
  int32_t size() const { return n_; }
  Region& operator[](int32_t i) { return items_[i]; }

 private:
  FbHeap* heap_;
  FbComponentLink list_;
  Region* items_ = nullptr;
  int32_t n_ = 0;
};

// Half-open test: x = 10, w = 4 covers 10 to 13. A box of zero width or height contains nothing,
// so an absent eye or mouth box needs no special case.
bool Inside(const FbBox& b, int32_t x, int32_t y) {
  return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

bool SupportedAnalysisFormat(uint32_t f) {
  return f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY ||
         f == GT_FORMAT_YUV422_PLANAR || f == GT_FORMAT_NV12 || f == GT_FORMAT_YUV420_PLANAR;
}

// Y, Cb, Cr of the analysis copy.
struct AnalysisPixels {
  const GT_IMAGE* im;
  void Read(int32_t x, int32_t y, int32_t* Y, int32_t* cb, int32_t* cr) const {
    const GT_PLANE* p = im->plane;
    switch (im->format) {
      case GT_FORMAT_YUYV:
      case GT_FORMAT_UYVY: {
        const uint8_t* r = p[0].data + (size_t)y * p[0].stride;
        // Two pixels share four bytes. For x = 5 the group starts at byte 8: YUYV has its luma at
        // 10, Cb at 9 and Cr at 11, while UYVY has them at 11, 8 and 10.
        const size_t pair = (size_t)(x & ~1) * 2;
        const bool u = im->format == GT_FORMAT_UYVY;
        *Y = r[(size_t)x * 2 + (u ? 1 : 0)];
        *cb = r[pair + (u ? 0 : 1)];
        *cr = r[pair + (u ? 2 : 3)];
        return;
      }
      case GT_FORMAT_NV12: {
        *Y = p[0].data[(size_t)y * p[0].stride + x];
        // Chroma bytes are interleaved at half resolution both ways: pixel (5, 3) reads bytes 4
        // and 5 of chroma row 1.
        const uint8_t* c = p[1].data + (size_t)(y >> 1) * p[1].stride + (size_t)(x & ~1);
        *cb = c[0], *cr = c[1];
        return;
      }
      default: {
        // Family 1 reads chroma at full width, the others at half width; family 3 also halves the
        // rows.
        const int32_t sx = GT_FORMAT_FAMILY(im->format) == 1 ? 0 : 1;
        const int32_t sy = GT_FORMAT_FAMILY(im->format) == 3 ? 1 : 0;
        *Y = p[0].data[(size_t)y * p[0].stride + x];
        *cb = p[1].data[(size_t)(y >> sy) * p[1].stride + (x >> sx)];
        *cr = p[2].data[(size_t)(y >> sy) * p[2].stride + (x >> sx)];
      }
    }
  }
};

// ---- first stage: skin mask and regions ----

// Step B for one face: mouth box, chroma level, colour model, skin marks, holes.
int32_t ModelFace(FbBeautifier* fb, int32_t index, uint32_t wholeLevel, const GT_IMAGE* P) {
  // The model is learnt from this face's rectangle but applied to the whole analysis copy, so skin
  // outside the face box is marked too. Marks are only added here, so those of several faces
  // accumulate in one mask.
  FbWorkFace& wf = fb->work[index];
  const FbBox& wb = wf.face.box;
  if ((int64_t)wb.w * wb.h < 1) return SFB_OK;
  const int32_t roll = wf.face.roll;
  FbBox mb{0, 0, 0, 0};
  FbMouthBoxFromEyes(fb, &wf.face.eye1, &wf.face.eye2, roll, &mb);
  // Trims a sixteenth from each side of the mouth box: a width of 160 starts 10 further right and
  // becomes 140. A zero width means no box was found, and the empty box then excludes nothing.
  if (mb.w != 0) {
    mb.x += mb.w >> 4, mb.y += mb.h >> 4;
    mb.w -= mb.w >> 3, mb.h -= mb.h >> 3;
  }
  wf.mouthBox = mb;

  FbChromaSpread(fb, &wf);
  // The limit grows with the face's chroma spread: spread 0 gives 3, spread 20 gives 14, and from
  // 41 on it stays at 25. Taking the minimum with the whole-image level means a face can lower
  // that level but not raise it.
  const uint32_t lf = std::min<uint32_t>(25, ((uint32_t)std::max(0, wf.chromaSpread) * 53 + 345) / 100);
  FbSetChromaLevel(fb, std::min(wholeLevel, lf));
  const GT_IMAGE& a = fb->analysis;
  if (!SupportedAnalysisFormat(a.format)) return SFB_ERR_UNSUPPORTED;
  const int32_t aw = a.width, ah = a.height;

  const FbBox& fa = wf.analysisBox;
  // Colour is sampled from the middle three fifths of the box, as x, y, width, height. For the
  // four upright or quarter-turned rolls, unless bindState is 2, the sample also runs on to one
  // edge: at roll 0 only the top fifth is left out vertically, at 180 the bottom fifth, and at 90
  // and -90 the right and left fifths.
  int32_t r[4] = {fa.x + fa.w / 5, fa.y + fa.h / 5, fa.w - 2 * fa.w / 5, fa.h - 2 * fa.h / 5};
  if (fb->bindState != 2) {
    if (roll == 0) r[3] = 4 * fa.h / 5;
    else if (roll == 180) r[1] = fa.y, r[3] = 4 * fa.h / 5;
    else if (roll == 90) r[0] = fa.x, r[2] = 4 * fa.w / 5;
    else if (roll == -90) r[2] = 4 * fa.w / 5;
  }
  // Kept inside the analysis copy (a face box may reach past it by rounding).
  r[0] = std::max(0, r[0]), r[1] = std::max(0, r[1]);
  r[2] = std::min(r[2], aw - r[0]), r[3] = std::min(r[3], ah - r[1]);
  // Even values keep the rectangle on whole chroma pairs. Rounding down after the clamp can't push
  // it past the copy again.
  for (int32_t& v : r) v &= ~1;
  int32_t cov[9], mean[3];
  int32_t rc = FbColourCovariance(fb, r, cov, mean);
  if (rc != SFB_OK) return rc;
  int64_t m[9], vec[9], val[3];
  for (int k = 0; k < 9; ++k) m[k] = (int64_t)cov[k] << 9;
  FbEigenSym3(m, vec, val, 16);
  int32_t axes[9];
  for (int k = 0; k < 9; ++k) axes[k] = (int32_t)(vec[k] >> 9);

  // T is the luma floor for skin. The mean is in 1/128 units, so 12799 means just under 100 and
  // 7039 just under 55. Brighter faces use 60. Darker ones use 20 when the face's shorter side is
  // within 10 pixels of a third of the copy's, or when the mean is below 55 and bindState is not
  // 2.
  int32_t T = 60;
  if (mean[0] <= 12799) {
    const int32_t d = std::abs(std::min(aw, ah) / 3 - std::min(fa.w, fa.h));
    if (d < 10) T = 20;
    else T = mean[0] <= 7039 && fb->bindState != 2 ? 20 : 60;
  }
  // Eigenvalues come in ascending order: axis 0 is the narrowest.
  int32_t sA = 0, sB = 0;
  // The limits for the two narrowest axes are measured on this face's own sample, so the width of
  // the accepted colour range follows the face and is not a fixed constant.
  if ((rc = FbProjectionPercentile(fb, r, &sA, axes, mean, 0)) != SFB_OK) return rc;
  if ((rc = FbProjectionPercentile(fb, r, &sB, axes, mean, 1)) != SFB_OK) return rc;
  const int32_t L = (int32_t)fb->chromaLevel;
  const int32_t N = (fb->config.smoothType & 0xFF) == 3 ? 10 * L / 11 : L;

  const AnalysisPixels px{&a};
  // Distance from the mean colour along axis k, in 1/128 units. The axis is a column of the 3 x 3
  // matrix, hence the indices k, k + 3 and k + 6 for Y, Cb and Cr.
  auto Proj = [&](int k, int32_t Y, int32_t cb, int32_t cr) {
    return (((int64_t)axes[k] * ((Y << 7) - mean[0])) >> 7) +
           (((int64_t)axes[k + 3] * ((cb << 7) - mean[1])) >> 7) +
           (((int64_t)axes[k + 6] * ((cr << 7) - mean[2])) >> 7);
  };
  for (int32_t y = 0; y < ah; ++y) {
    uint8_t* mrow = Row(fb->skinMask, y);
    for (int32_t x = 0; x < aw; x += 2) {
      int32_t Y, cb, cr;
      px.Read(x, y, &Y, &cb, &cr);
      // Skips pairs whose chroma is close to neutral grey. With N = 20 both Cb and Cr must lie in
      // 109 to 147 to be skipped; one component outside that range is enough to go on to the
      // colour model.
      if (cb > 128 - N && cb < 128 + N && cr > 128 - N && cr < 128 + N) continue;
      // Luma is read per pixel, but both pixels are tested with the chroma of the pair's first
      // one, also for 4:4:4 copies.
      for (int32_t k = x; k < std::min(x + 2, aw); ++k) {
        int32_t Yk, cbk, crk;
        px.Read(k, y, &Yk, &cbk, &crk);
        if (Yk <= T || Yk >= 240) continue;
        // A pixel must be near the mean on both narrow axes. The widest axis is not tested, so
        // variation along the direction in which this face's colours differ most doesn't reject a
        // pixel.
        if (std::llabs(Proj(0, Yk, cb, cr)) <= sA && std::llabs(Proj(1, Yk, cb, cr)) <= sB)
          mrow[k] = 254;
      }
    }
  }
  // The beautifier holds one model, so with several kept faces the last one processed stays
  // stored.
  FbSkinModel& sm = fb->skinModel;
  sm.spread[0] = sA, sm.spread[1] = sB;
  std::memcpy(sm.axes, axes, sizeof axes);
  std::memcpy(sm.mean, mean, sizeof mean);
  sm.axis[0] = 0, sm.axis[1] = 1;

  if (!P) return SFB_OK;
  // The search window for holes reaches a quarter of the face size beyond one side and half beyond
  // the opposite one, turned with the roll. At roll 0, y = 40 and h = 40 give rows 30 to 99,
  // inclusive, if the copy is tall enough.
  int32_t x0 = fa.x, y0 = fa.y, x1 = fa.x + fa.w - 1, y1 = fa.y + fa.h - 1;
  if (roll == 0) y0 = std::max(fa.y - fa.h / 4, 0), y1 = std::min(ah - 1, y1 + fa.h / 2);
  else if (roll == -90) x0 = std::max(fa.x - fa.w / 4, 0), x1 = std::min(aw - 1, x1 + fa.w / 2);
  else if (roll == 90) x0 = std::max(fa.x - fa.w / 2, 0), x1 = std::min(aw - 1, x1 + fa.w / 4);
  else if (roll == 180) y0 = std::max(fa.y - fa.h / 2, 0), y1 = std::min(ah - 1, y1 + fa.h / 4);
  x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(aw - 1, x1), y1 = std::min(ah - 1, y1);
  if (x1 < x0 || y1 < y0) return SFB_OK;
  const int32_t e[4] = {x0, y0, x1, y1};
  Regions holes(fb->heap);
  rc = holes.Find(fb, &fb->skinMask, e, 0);
  // Only a memory failure is passed on. Other results, such as no unmarked area in the window,
  // just leave nothing to fill.
  if (rc == SFB_ERR_NO_MEMORY) return rc;
  if (rc != SFB_OK) return SFB_OK;
  // Factors from analysis to working coordinates, in which the eye and mouth boxes are held: 640
  // over 320 gives 2048, so x = 50 becomes 100.
  const int32_t fx = (int32_t)((int64_t)fb->workingWidth * 1024 / aw);
  const int32_t fy = (int32_t)((int64_t)fb->workingHeight * 1024 / ah);
  for (int32_t i = 0; i < holes.size(); ++i) {
    const Region& h = holes[i];
    // An unmarked area that reaches the window's border may be background running on outside, so
    // only areas enclosed by marked skin are filled.
    if (h.x0 <= x0 || h.y0 <= y0 || h.x1 >= x1 || h.y1 >= y1) continue;  // touches E
    for (int32_t y = h.y0; y <= h.y1; ++y) {
      uint8_t* mrow = Row(fb->skinMask, y);
      const uint8_t* prow = Row(*P, y);
      const int32_t wy = Round10((int64_t)y * fy);
      for (int32_t x = h.x0; x <= h.x1; ++x) {
        const int32_t wx = Round10((int64_t)x * fx);
        if (Inside(wf.face.eye1, wx, wy) || Inside(wf.face.eye2, wx, wy) || Inside(mb, wx, wy))
          continue;
        // The loop covers the hole's bounding box, not just its pixels, so the maximum is needed
        // to preserve marks already there. A hole pixel becomes skin only where the first colour
        // mask in P had it too.
        mrow[x] = std::max(mrow[x], prow[x]);
      }
    }
  }
  return SFB_OK;
}

// Returns SFB_OK when the filter stage may run and SFB_PARTIAL when too little skin or no usable
// region is left. In the finished mask 0 means no skin, 1 weak skin that gets half the gain, and
// higher values region skin.
int32_t MaskStage(FbBeautifier* fb) {
  FbHeap* heap = fb->heap;
  // Step A: the analysis copy and the first skin mask.
  if (fb->analysisOwned) FbFreeImage(heap, &fb->analysis);
  std::memset(&fb->analysis, 0, sizeof(fb->analysis));
  int32_t rc = FbResampleImage(heap, &fb->bound, (uint32_t)fb->analysisWidth,
                               (uint32_t)fb->analysisHeight, &fb->analysis);
  // Set before the result is checked, so that FbSmoothSkin also releases whatever a failed
  // resample left behind.
  fb->analysisOwned = 1;
  if (rc != SFB_OK) return rc;
  fb->analysisWidth = fb->analysis.width;
  fb->analysisHeight = fb->analysis.height;
  const int32_t aw = fb->analysisWidth, ah = fb->analysisHeight;
  const int64_t area = (int64_t)aw * ah;
  // The smallest region worth keeping scales with the copy: 75 pixels for 320 x 240, 18 for 160 x
  // 120.
  const int64_t minArea = area * 75 / 76800;
  const bool facesPassed = fb->faceCount > 0;
  bool anyKept = false;
  for (int32_t i = 0; i < fb->workCount; ++i) anyKept |= KeptFace(fb->work[i]);

  int32_t status = SFB_OK;
  if (!facesPassed) {
    status = FbSkinColourMask(fb);
  } else {
    rc = FbSkinColourMask(fb);
    if (rc == SFB_ERR_NO_MEMORY) return rc;
    GT_IMAGE P{};
    bool haveP = false;
    if (rc == SFB_OK) {
      if ((rc = FbAllocImage(heap, &P, (uint32_t)aw, (uint32_t)ah, GT_FORMAT_GRAY8)) != SFB_OK)
        return rc;
      haveP = true;
      // P receives the first colour mask with its skin area eroded. It outlives the clearing of
      // skinMask below and serves as the second opinion for filling holes and for weak marks.
      rc = FbDilateMaskValue(heap, fb->skinMask.plane[0].data, (uint32_t)aw, (uint32_t)ah,
                             P.plane[0].data, 1, 0, 254);
      bool failed = rc != SFB_OK;
      if (rc == SFB_ERR_NO_MEMORY) {
        FbFreeImage(heap, &P);
        return rc;
      }
      if (!failed) {
        Regions regions(heap);
        rc = regions.Find(fb, &P, nullptr, 254);
        if (rc == SFB_ERR_NO_MEMORY) {
          FbFreeImage(heap, &P);
          return rc;
        }
        failed = rc != SFB_OK || regions[0].count <= (uint64_t)minArea;
      }
      // S counts first-pass skin pixels and F the kept faces' box areas. On a 320 x 240 copy
      // bindState becomes 0 when the smaller is under 500 and the larger under 5000. Otherwise it
      // becomes 2 when S exceeds 5.5 times F: F = 2000 with S = 12000 passes the limit of 11000.
      // In other cases it keeps its value.
      int64_t S = 0, F = 0;
      for (int32_t y = 0; y < ah; ++y) {
        const uint8_t* p = Row(P, y);
        for (int32_t x = 0; x < aw; ++x) S += p[x] == 254;
      }
      for (int32_t i = 0; i < fb->workCount; ++i)
        if (KeptFace(fb->work[i]))
          F += (int64_t)fb->work[i].analysisBox.w * fb->work[i].analysisBox.h;
      const int64_t A1 = area * 500 / 76800, A2 = area * 5000 / 76800;
      if (std::min(F, S) < A1 && std::max(F, S) < A2) fb->bindState = 0;
      else if (S > RoundDiv(F * 5632, 1024)) fb->bindState = 2;
      // The face models start from an empty mask; the first pass survives only in P.
      for (int32_t y = 0; y < ah; ++y) std::memset(Row(fb->skinMask, y), 0, (size_t)aw);
      // A first mask without a sufficiently large region is discarded. The face models still run,
      // but without hole filling or weak marks.
      if (failed) {
        FbFreeImage(heap, &P);
        haveP = false;
      }
    }
    // Step B: the colour model of every kept face marks the skin of the whole copy.
    if (fb->skinMask.plane[0].data) {
      // Saved before the loop because ModelFace sets the level for its own face. Each face must be
      // limited by the whole-image level, not by its predecessor's.
      const uint32_t wholeLevel = fb->chromaLevel;
      for (int32_t i = 0; i < fb->workCount && status == SFB_OK; ++i)
        if (KeptFace(fb->work[i])) status = ModelFace(fb, i, wholeLevel, haveP ? &P : nullptr);
    } else {
      status = rc;
    }
    if (haveP) {
      if (fb->bindState != 2)
        for (int32_t y = 0; y < ah; ++y) {
          uint8_t* m = Row(fb->skinMask, y);
          const uint8_t* p = Row(P, y);
          for (int32_t x = 0; x < aw; ++x)
            if (m[x] == 0 && p[x] == 254) m[x] = 1;
        }
      FbFreeImage(heap, &P);
    }
  }

  // Step C.
  if (fb->progress && fb->progress(fb->progressUser, 1, 10) != 0 && status == SFB_OK)
    status = SFB_CANCELLED;
  if (status != SFB_OK) return status;

  // Step D: clean-up of the mask and the region records.
  int32_t largest = 0;
  for (int32_t i = 0; i < fb->workCount; ++i)
    if (KeptFace(fb->work[i]))
      largest = (int32_t)std::max<int64_t>(largest, (int64_t)fb->work[i].face.box.w *
                                                        fb->work[i].face.box.h);
  fb->largestFaceArea = largest;
  GT_IMAGE& mask = fb->skinMask;
  if (mask.width <= 0 || mask.height <= 0) return SFB_ERR_BAD_ARGUMENT;
  const int32_t mw = mask.width, mh = mask.height;
  GT_IMAGE K{};
  // K must be copied before the loop below erases the weak marks, because they are restored from
  // it once the regions are settled.
  if ((rc = FbCopyImage(heap, &mask, &K)) != SFB_OK) return rc;
  struct KGuard {
    FbHeap* h;
    GT_IMAGE* k;
    ~KGuard() { FbFreeImage(h, k); }
  } kGuard{heap, &K};
  int64_t C = 0;
  for (int32_t y = 0; y < mh; ++y) {
    uint8_t* m = Row(mask, y);
    for (int32_t x = 0; x < mw; ++x) {
      if (m[x] == 1) m[x] = 0;
      C += m[x] != 0;
    }
  }
  if (C <= 4) return SFB_PARTIAL;
  // Replaces each kept face's analysis box by a larger one for the overlap test, so this has to
  // come after ModelFace and the area sums, which need the original. Near-upright or upside-down
  // faces get double height and one and a half times the width: {100, 80, 40, 40} becomes {90, 60,
  // 60, 80}. For sideways faces the two proportions swap.
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!KeptFace(w)) continue;
    FbBox& b = w.analysisBox;
    const int32_t ar = std::abs(w.face.roll);
    FbBox n;
    if (ar < 46 || ar > 134) {
      n.y = std::max(b.y - b.h / 2, 0), n.h = std::min(2 * b.h, mh - 1 - n.y);
      n.x = std::max(b.x - b.w / 4, 0), n.w = std::min(b.w + b.w / 2, mw - 1 - n.x);
    } else {
      n.y = std::max(b.y - b.h / 4, 0), n.h = std::min(b.h + b.h / 2, mh - 1 - n.y);
      n.x = std::max(b.x - b.w / 2, 0), n.w = std::min(2 * b.w, mw - 1 - n.x);
    }
    b = n;
  }
  int32_t star = -1;
  int64_t starArea = -1;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!KeptFace(w)) continue;
    const int64_t a = (int64_t)w.face.box.w * w.face.box.h;
    if (a > starArea) star = i, starArea = a;
  }
  if (anyKept && star < 0) return SFB_PARTIAL;

  uint8_t* mp = mask.plane[0].data;
  const uint32_t type = fb->config.smoothType & 0xFF;
  // Type 3 shrinks the skin and then grows it back, which removes specks and thin bridges while
  // larger areas keep roughly their size.
  if (type == 3) {
    if ((rc = FbDilateMaskValue(heap, mp, mw, mh, mp, 1, 0, 254)) != SFB_OK) return rc;
    if ((rc = FbDilateMaskValue(heap, mp, mw, mh, mp, 1, 254, 0)) != SFB_OK) return rc;
  } else {
    // The factor is in 1/1024 units: about a fifth of the largest face's enlarged box, or twice
    // that box when bindState is 0. For 60 x 80 the skin is dilated below 961 pixels, or below
    // 9600 in the second case. Otherwise it is left alone when the largest face fills at most an
    // eighth of the working image, and eroded if it is larger or no face is kept.
    const int64_t k = fb->bindState != 0 ? 205 : 2048;
    const int64_t workingArea = (int64_t)fb->workingWidth * fb->workingHeight;
    int32_t how = 0;  // 1 dilate, 0 nothing, -1 erode
    if (anyKept && C < RoundDiv(k * fb->work[star].analysisBox.w * fb->work[star].analysisBox.h, 1024))
      how = 1;
    else if (anyKept && (int64_t)largest <= workingArea / 8)
      how = 0;
    else
      how = -1;
    if (how == 1 && (rc = FbDilateMaskValue(heap, mp, mw, mh, mp, 1, 254, 0)) != SFB_OK) return rc;
    if (how == -1 && (rc = FbDilateMaskValue(heap, mp, mw, mh, mp, 1, 0, 254)) != SFB_OK) return rc;
  }
  Regions regions(heap);
  rc = regions.Find(fb, &mask, nullptr, 254);
  if (rc == SFB_ERR_NO_MEMORY) return rc;
  if (rc != SFB_OK || regions[0].count <= (uint64_t)minArea) return SFB_PARTIAL;
  for (int32_t i = 0; i < regions.size(); ++i) regions[i].kept = regions[i].count > (uint64_t)minArea;
  const uint32_t mode = fb->config.smoothMode;
  if (anyKept) {
    int32_t left = 0;
    for (int32_t i = 0; i < regions.size(); ++i) {
      Region& r = regions[i];
      if (!r.kept) continue;
      for (int32_t f = 0; f < fb->workCount; ++f) {
        if (!KeptFace(fb->work[f])) continue;
        const FbBox& b = fb->work[f].analysisBox;
        uint32_t n = 0;
        for (uint32_t p = 0; p < r.count; ++p)
          n += Inside(b, r.c->pixels[2 * p], r.c->pixels[2 * p + 1]);
        // The strict comparison gives a tie to the earlier face record. In mode 1 a region without
        // one pixel in a face box is then dropped.
        if (n > r.overlap) r.overlap = n, r.link = f;
      }
      if (mode == 1 && r.overlap == 0) r.kept = false;
      left += r.kept;
    }
    if (left == 0) return SFB_PARTIAL;
  }
  // The mask is rebuilt from the pixels of kept regions alone, so dropped regions and specks
  // vanish from it.
  for (int32_t y = 0; y < mh; ++y) std::memset(Row(mask, y), 0, (size_t)mw);
  for (int32_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (!r.kept) continue;
    for (uint32_t p = 0; p < r.count; ++p)
      Row(mask, r.c->pixels[2 * p + 1])[r.c->pixels[2 * p]] = 2;
  }
  for (int32_t i = 0; i < regions.size(); ++i) {
    Region& a = regions[i];
    // Joins regions whose boxes overlap, so that no two remaining records start from overlapping
    // analysis boxes. Only boxes and counts are merged, not pixel lists. Overlap counts add up
    // when both regions point at the same face; otherwise the face with the larger overlap wins.
    // Every merge retires one region, so the restarts come to an end.
    for (int32_t j = 0; j < regions.size() && a.kept; ++j) {
      Region& b = regions[j];
      if (j == i || !b.kept) continue;
      if (b.x0 > a.x1 || a.x0 > b.x1 || b.y0 > a.y1 || a.y0 > b.y1) continue;
      a.x0 = std::min(a.x0, b.x0), a.y0 = std::min(a.y0, b.y0);
      a.x1 = std::max(a.x1, b.x1), a.y1 = std::max(a.y1, b.y1);
      a.count += b.count;
      if (b.overlap) {
        if (a.link == b.link) a.overlap += b.overlap;
        else if (b.overlap > a.overlap) a.overlap = b.overlap, a.link = b.link;
      }
      b.kept = false;
      j = -1;  // the grown box may now meet regions already passed
    }
  }
  if ((rc = FbDilateMaskValue(heap, mp, mw, mh, mp, 2, 0, 254)) != SFB_OK) return rc;
  for (int32_t y = 0; y < mh; ++y) {
    uint8_t* m = Row(mask, y);
    const uint8_t* k = Row(K, y);
    for (int32_t x = 0; x < mw; ++x)
      if (m[x] == 0 && k[x] != 0) m[x] = 1;
  }
  // Without a kept face, regions become records only when bit 0 of the flags is set.
  if (!anyKept && (fb->config.flags & 1) == 0) return SFB_OK;
  if (!fb->work) {
    fb->work = FbHeapAllocZeroed<FbWorkFace>(heap, kMaxRecords);
    if (!fb->work) return SFB_ERR_NO_MEMORY;
    fb->workCapacity = kMaxRecords;
    fb->workCount = 0;
  }
  const int32_t cap = std::min(kMaxRecords, fb->workCapacity > 0 ? fb->workCapacity : kMaxRecords);
  const int32_t fx = (int32_t)((int64_t)fb->workingWidth * 1024 / aw);
  const int32_t fy = (int32_t)((int64_t)fb->workingHeight * 1024 / ah);
  for (int32_t i = 0; i < regions.size() && fb->workCount < cap; ++i) {
    const Region& r = regions[i];
    if (!r.kept) continue;
    FbWorkFace& w = fb->work[fb->workCount++];
    std::memset(&w, 0, sizeof(w));
    w.recordSize = 520;
    w.analysisBox = FbBox{r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    const FbBox& ab = w.analysisBox;
    w.face.box = FbBox{Round10((int64_t)ab.x * fx), Round10((int64_t)ab.y * fy),
                       Round10((int64_t)ab.w * fx), Round10((int64_t)ab.h * fy)};
    w.box = w.face.box;
    // Flags a region when more than a sixteenth of it lies in a face box: 1600 pixels need an
    // overlap of at least 101. Mode 1 without kept faces flags it regardless, since there is no
    // face to overlap. FilterStage accepts only flagged records in that mode.
    w.smoothFlag = (r.count >> 4) < r.overlap || (mode == 1 && !anyKept && (fb->config.flags & 1));
    if (w.smoothFlag && r.link >= 0) {
      // The linked face's eye and mouth boxes travel with the region, so SmoothRegion can lower
      // the gain there. Without a link they stay empty.
      const FbWorkFace& f = fb->work[r.link];
      w.face.eye1 = f.face.eye1, w.face.eye2 = f.face.eye2, w.mouthBox = f.mouthBox;
      w.face.roll = f.face.roll;
    }
  }
  return SFB_OK;
}

// ---- second stage: filter and blend ----

struct Plane {
  FbHeap* heap;
  GT_IMAGE im{};
  explicit Plane(FbHeap* h) : heap(h) {}
  ~Plane() { FbFreeImage(heap, &im); }
  int32_t Alloc(int32_t w, int32_t h) {
    const int32_t rc = FbAllocImage(heap, &im, (uint32_t)w, (uint32_t)h, GT_FORMAT_GRAY8);
    // The zero fill is relied on: SmoothRegion doesn't write the gain of the crop's border, which
    // must therefore already be 0.
    if (rc == SFB_OK)
      for (int32_t y = 0; y < h; ++y) std::memset(Row(im, y), 0, (size_t)w);
    return rc;
  }
};

struct Progress {
  FbBeautifier* fb;
  bool Stop(int64_t amount) const {
    return fb->progress && fb->progress(fb->progressUser, 1, (int32_t)amount) != 0;
  }
};

// The quadrant sums of the B x B block at (x, y) of a summed-area table.
struct Sums {
  // Both tables carry an extra zero row and column at the top and left, so blocks at the edge need
  // no special case. s sums values, q their squares.
  const uint32_t* s;
  const uint32_t* q;
  int32_t cols;  // entries per row (crop width + 1)
  void Box(int32_t x0, int32_t y0, int32_t n, uint32_t* sum, uint32_t* sq) const {
    const size_t a = (size_t)y0 * cols + x0, b = a + n, c = a + (size_t)n * cols, d = c + n;
    *sum = s[d] - s[b] - s[c] + s[a];
    *sq = q[d] - q[b] - q[c] + q[a];
  }
};

void MeanVar(uint32_t sum, uint32_t sq, int32_t n, int32_t* m, int32_t* v) {
  // Both divisions truncate, so the variance can come out high: a 4 x 4 block of eight 10s and
  // eight 11s has mean 10 and mean square 110, which gives 10 instead of 0.25.
  const int32_t area = n * n;
  *m = (int32_t)(sum / (uint32_t)area);
  *v = std::max<int32_t>(0, (int32_t)(sq / (uint32_t)area) - *m * *m);
}

// Full gain is 128 and applies while sigma does not exceed the noise level N; beyond it the gain
// falls as G / sigma. With G = 1280 and N = 10, sigma 11 gives 116 and sigma 20 gives 64, so
// strong detail is smoothed less.
int32_t GainOf(int32_t G, int32_t N, int32_t sigma) {
  if (sigma <= N) return 128;
  return std::min(128, G / std::max(1, sigma));
}

struct Setup {
  // Four resolutions are in play: W x H is the bound image, ww x wh the working size of face
  // boxes, aw x ah the analysis copy with the mask, and sw x sh the smoothing size of the crop
  // planes.
  int32_t W, H, ww, wh, aw, ah, sw, sh;
  int32_t scaleX, scaleY;  // image / smoothing, 10-bit
  uint32_t type, level, strength;
  const FbSmoothKernelSet* kernels;
  int32_t lumaOffset, lumaStep;
  int32_t processed;
};

// Maps the centre of smoothing index i to an image position. Index i covers the positions from
// here up to, but not including, that of i + 1: at scale 2048 indices 0 and 1 map to 1 and 3, so
// index 0 covers 1 and 2.
int32_t ImagePos(int32_t i, int32_t scale) {
  return Round10(((int64_t)((i << 7) | 64) * scale) >> 7);
}

// Handles one record from the brightness gate to the kernels. The function itself writes the bound
// image only in step 11, so a failure before that leaves the region's pixels as they were, while a
// cancellation during it leaves the rows already done.
int32_t SmoothRegion(FbBeautifier* fb, const Setup& st, int32_t index) {
  FbHeap* heap = fb->heap;
  FbWorkFace& rec = fb->work[index];
  const GT_IMAGE& a = fb->analysis;
  const GT_IMAGE& mask = fb->skinMask;
  const Progress progress{fb};

  // Step 3: the luminance gate.
  {
    const int32_t fx = (int32_t)((int64_t)st.aw * 1024 / st.ww);
    const int32_t fy = (int32_t)((int64_t)st.ah * 1024 / st.wh);
    const FbBox& b = rec.face.box;
    // The lower clamp bounds keep at least one pixel in the rectangle, even for a box outside the
    // copy.
    const int32_t x0 = std::clamp(Round10((int64_t)b.x * fx), 0, st.aw - 1);
    const int32_t y0 = std::clamp(Round10((int64_t)b.y * fy), 0, st.ah - 1);
    const int32_t x1 = std::clamp(Round10((int64_t)(b.x + b.w) * fx), x0 + 1, st.aw);
    const int32_t y1 = std::clamp(Round10((int64_t)(b.y + b.h) * fy), y0 + 1, st.ah);
    const AnalysisPixels px{&a};
    int64_t all = 0, n = 0, skin = 0, ns = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        int32_t Y, cb, cr;
        px.Read(x, y, &Y, &cb, &cr);
        all += Y, ++n;
        if (Row(mask, y)[x] >= 2) skin += Y, ++ns;
      }
    const int32_t meanAll = (int32_t)std::min<int64_t>(255, n ? all / n : 0);
    const int32_t meanSkin = ns ? (int32_t)(skin / ns) : 0;
    // Takes the lower of seven eighths of the overall mean and the skin mean: 160 and 150 give
    // 140. Without skin pixels it is 0, so a record that is neither a face nor flagged is then
    // turned away.
    const int32_t Lr = std::min(meanAll - meanAll / 8, meanSkin);
    const int32_t G0 = fb->facesPresent ? 70 : 60;
    // Cleared before the gate and set to 1 after it. FilterStage uses it to tell a gated record
    // from a later SFB_PARTIAL.
    rec.smoothed = 0;
    if (!rec.isFace && !rec.smoothFlag && Lr < G0) return SFB_PARTIAL;

    // Step 4: geometry.
    FbBox e1 = rec.face.eye1, e2 = rec.face.eye2;
    if (std::abs(rec.face.roll) >= 136) std::swap(e1, e2);
    if (e1.x > e2.x && e1.w && e2.w) std::swap(e1, e2);
    const int64_t warea = (int64_t)st.ww * st.wh, barea = (int64_t)b.w * b.h;
    rec.sizeClass = barea >= warea / 4 ? 3 : barea >= warea / 25 ? 2 : 1;
    rec.smoothed = 1;
    FbBox box = b;
    if (st.type == 3) {
      box.x = std::max(0, box.x - 8), box.y = std::max(0, box.y - 8);
      box.w = std::min(box.w + 17, st.ww - box.x), box.h = std::min(box.h + 17, st.wh - box.y);
    }
    // The crop margin is two analysis pixels, measured in image pixels, plus 8: 1920 over 320
    // gives 20. It supplies neighbours for the block statistics and room for the blend window
    // beyond the face box.
    const int32_t M = std::max(RoundDiv(2LL * st.W, st.aw), RoundDiv(2LL * st.H, st.ah)) + 8;
    const int64_t sfx = (int64_t)st.sw * 1024 / st.ww, sfy = (int64_t)st.sh * 1024 / st.wh;
    const int32_t bx0 = (int32_t)((box.x * sfx) >> 10), by0 = (int32_t)((box.y * sfy) >> 10);
    const int32_t bx1 = (int32_t)(((int64_t)(box.x + box.w) * sfx) >> 10);
    const int32_t by1 = (int32_t)(((int64_t)(box.y + box.h) * sfy) >> 10);
    int32_t cx = std::max(0, (bx0 - (M + 2)) & ~1), cy = std::max(0, by0 - (M + 2));
    const int32_t cx1 = std::min(st.sw, bx1 + M + 2), cy1 = std::min(st.sh, by1 + M + 1);
    const int32_t cw = std::max(0, cx1 - cx) & ~1, ch = std::max(0, cy1 - cy) & ~1;
    if (cw == 0 || ch == 0) return SFB_ERR_BAD_ARGUMENT;
    fb->smoothCrop[0] = cx, fb->smoothCrop[1] = cy, fb->smoothCrop[2] = cw, fb->smoothCrop[3] = ch;
    Plane gain(heap);
    int32_t rc = gain.Alloc(cw, ch);
    if (rc != SFB_OK) return rc;
    FbFreeImage(heap, &fb->smoothImage);
    if ((rc = FbAllocImage(heap, &fb->smoothImage, (uint32_t)cw, (uint32_t)ch, GT_FORMAT_GRAY8)) !=
        SFB_OK)
      return rc;
    // The smoothed plane lives in the beautifier, not in a local, so this guard has to release and
    // clear it on each return below.
    struct ImageGuard {
      FbBeautifier* fb;
      ~ImageGuard() {
        FbFreeImage(fb->heap, &fb->smoothImage);
        std::memset(&fb->smoothImage, 0, sizeof(fb->smoothImage));
      }
    } imageGuard{fb};
    GT_IMAGE& smooth = fb->smoothImage;
    FbSetChromaLevel(fb, fb->chromaLevel);
    const int32_t T1 = fb->skinLine[0], T2 = fb->skinLine[1];
    const uint32_t k = st.type == 3 ? 384 : 1152;
    // Type 3 uses a third of the factor under the square root, so its G is about 1.7 times smaller
    // and detail lowers the gain sooner.
    const int32_t G = (int32_t)FbIntSqrt(k * FbSmoothingTable[st.strength]);
    fb->smoothGain[0] = fb->smoothGain[1] = G;
    const int32_t N = (G + 64) >> 7;

    // Step 5: the crop's luma at the smoothing scale and its summed-area tables (u32
    // sums wrap; every block difference taken from them stays exact).
    const int32_t cols = cw + 1;
    FbHeapBlock lumaBlock = FbHeapBlock::Array<uint8_t>(heap, (uint64_t)cw * ch);
    FbHeapBlock sumBlock = FbHeapBlock::Array<uint32_t>(heap, 2ull * cols * (ch + 1));
    if (!lumaBlock || !sumBlock) return SFB_ERR_NO_MEMORY;
    uint8_t* luma = lumaBlock.bytes();
    uint32_t* S1 = sumBlock.as<uint32_t>();
    uint32_t* S2 = S1 + (size_t)cols * (ch + 1);
    const GT_PLANE& bp = fb->bound.plane[0];
    FbHeapBlock colBlock = FbHeapBlock::Array<int32_t>(heap, (uint64_t)cw);
    if (!colBlock) return SFB_ERR_NO_MEMORY;
    int32_t* srcX = colBlock.as<int32_t>();
    for (int32_t i = 0; i < cw; ++i)
      srcX[i] = std::min(st.W - 1, (int32_t)(((int64_t)(cx + i) * st.scaleX) >> 10));
    std::memset(S1, 0, sizeof(uint32_t) * (size_t)cols);
    std::memset(S2, 0, sizeof(uint32_t) * (size_t)cols);
    for (int32_t j = 0; j < ch; ++j) {
      const int32_t sy = std::min(st.H - 1, (int32_t)(((int64_t)(cy + j) * st.scaleY) >> 10));
      const uint8_t* src = bp.data + (size_t)sy * bp.stride + st.lumaOffset;
      uint8_t* out = luma + (size_t)j * cw;
      uint32_t r1 = 0, r2 = 0;
      uint32_t* o1 = S1 + (size_t)(j + 1) * cols;
      uint32_t* o2 = S2 + (size_t)(j + 1) * cols;
      const uint32_t* p1 = o1 - cols;
      const uint32_t* p2 = o2 - cols;
      o1[0] = o2[0] = 0;
      for (int32_t i = 0; i < cw; ++i) {
        const uint32_t v = src[(size_t)srcX[i] * st.lumaStep];
        out[i] = (uint8_t)v;
        r1 += v, r2 += v * v;
        o1[i + 1] = p1[i + 1] + r1;
        o2[i + 1] = p2[i + 1] + r2;
      }
    }
    const Sums sums{S1, S2, cols};

    // Step 6: gain and smoothed value per pixel.
    const int64_t largestSmooth =
        (int64_t)fb->largestFaceArea * st.sw * st.sh / std::max<int64_t>(1, warea);
    // Larger faces get 16 x 16 blocks. With a 640 x 480 working size and 512 x 384 smoothing size,
    // a face of 40000 working pixels is 25600 smoothing pixels, above the limit of 19200.
    const int32_t B = largestSmooth > warea / 16 ? 16 : 8, hb = B / 2;
    auto ToSmooth = [&](const FbBox& w, FbBox* out) {
      *out = FbBox{(int32_t)((w.x * sfx) >> 10) - cx, (int32_t)((w.y * sfy) >> 10) - cy,
                   (int32_t)((w.w * sfx) >> 10), (int32_t)((w.h * sfy) >> 10)};
    };
    const bool features = e1.w || e2.w;
    FbBox fbx[3];
    ToSmooth(e1, &fbx[0]);
    ToSmooth(e2, &fbx[1]);
    ToSmooth(rec.mouthBox, &fbx[2]);
    const int32_t fmx = (int32_t)((int64_t)st.aw * 1024 / st.sw);
    const int32_t fmy = (int32_t)((int64_t)st.ah * 1024 / st.sh);
    const int64_t records = std::max(1, st.processed);
    const int64_t R = std::max<int64_t>(1, ((int64_t)ch * st.scaleY) >> 10);
    for (int32_t j = 0; j < ch; ++j) {
      uint8_t* grow = Row(gain.im, j);
      uint8_t* srow = Row(smooth, j);
      const uint8_t* lrow = luma + (size_t)j * cw;
      // Nine border rows and columns keep the original luma and zero gain. The widest block
      // reaches 8 pixels from its centre, so inside this frame no block leaves the tables.
      if (j < 9 || j >= ch - 9) {
        std::memcpy(srow, lrow, (size_t)cw);
      } else {
        const int32_t my = std::min(st.ah - 1, Round10((int64_t)(cy + j) * fmy));
        const int32_t iy = std::min(st.H - 1, (int32_t)(((int64_t)(cy + j) * st.scaleY) >> 10));
        const uint8_t* mrow = Row(mask, my);
        for (int32_t i = 0; i < cw; ++i) {
          if (i < 9 || i >= cw - 9) {
            srow[i] = lrow[i];
            continue;
          }
          uint32_t s8, q8;
          sums.Box(i - hb, j - hb, B, &s8, &q8);
          int32_t m, v;
          MeanVar(s8, q8, B, &m, &v);
          const int32_t mx = std::min(st.aw - 1, Round10((int64_t)(cx + i) * fmx));
          const uint8_t mv = mrow[mx];
          // Non-skin gets no gain but still stores the block mean, because the post-filters below
          // mix neighbouring values of the smoothed plane.
          if (mv == 0) {
            grow[i] = 0;
            srow[i] = (uint8_t)m;
            continue;
          }
          uint8_t yc[3];
          fb->adapters.readPixel(&fb->bound, srcX[i], iy, yc);
          // A pixel that fails the skin colour test at full resolution is demoted to weak skin,
          // whatever the coarser mask says.
          const int32_t c = FbSkinColourTest(yc[0], yc[1], yc[2], T1, T2) ? mv : 1;
          // From a variance of 1025 on, the result is averaged with the central 4 x 4 block, so
          // the pixel's closest surroundings weigh more in busy areas.
          if (B == 8 && 64 * v >= 65600) {
            uint32_t s4, q4;
            sums.Box(i - 2, j - 2, 4, &s4, &q4);
            int32_t m4, v4;
            MeanVar(s4, q4, 4, &m4, &v4);
            m = (m + m4) / 2, v = (v + v4) / 2;
          }
          int32_t sigma = FbSmoothSigma(v);
          int32_t g = GainOf(G, N, sigma);
          int32_t value = m;
          // Gains in this range suggest an edge in the block. Of its four halves, top, bottom,
          // left and right, the one whose quadrants have the closest sums is chosen.
          if (g >= 1 && g <= 82) {
            // Two neighbouring quadrants of the block: the pair that differs least lies
            // on one side of an edge.
            uint32_t qs[4], qq[4];
            sums.Box(i - hb, j - hb, hb, &qs[0], &qq[0]);
            sums.Box(i, j - hb, hb, &qs[1], &qq[1]);
            sums.Box(i - hb, j, hb, &qs[2], &qq[2]);
            sums.Box(i, j, hb, &qs[3], &qq[3]);
            static constexpr int kPairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
            int best = 0;
            int64_t bestDiff = INT64_MAX;
            for (int p = 0; p < 4; ++p) {
              const int64_t d = std::llabs((int64_t)qs[kPairs[p][0]] - qs[kPairs[p][1]]);
              if (d < bestDiff) bestDiff = d, best = p;
            }
            int32_t ma, va, mb2, vb;
            MeanVar(qs[kPairs[best][0]], qq[kPairs[best][0]], hb, &ma, &va);
            MeanVar(qs[kPairs[best][1]], qq[kPairs[best][1]], hb, &mb2, &vb);
            // Variance of two equal halves taken together: the mean of their variances plus the
            // squared half difference of their means. Means 100 and 104 with variances of 6 give 6
            // + 4 = 10. The half is used only if it is calmer than the whole block, so this step
            // doesn't lower the gain.
            const int32_t v2 = (va + vb) / 2 + (ma - mb2) * (ma - mb2) / 4;
            const int32_t s2 = FbSmoothSigma(v2);
            if (s2 < sigma) {
              value = (ma + mb2) / 2;
              g = GainOf(G, N, s2);
            }
          }
          // From g = 100, weak skin gets 50, type 3 gets 75, and type 1 on mask value 254 gets 88.
          // Only the first matching rule applies.
          if (c == 0 || c == 1) g >>= 1;
          else if (st.type == 3) g -= g >> 2;
          else if (st.type == 1 && c == 254) g -= g >> 3;
          // Eyes and mouth keep more detail: a gain of 128 drops to 115 inside a box and to 122 in
          // the 3-pixel ring around it. The first box that matches ends the search, so reductions
          // don't add up. Without an eye box the mouth box is ignored too.
          if (features) {
            for (const FbBox& f : fbx) {
              if (f.w <= 0 || f.h <= 0) continue;
              if (Inside(f, i, j)) {
                g -= std::min(g >> 3, 13);
                break;
              }
              if (Inside(FbBox{f.x - 3, f.y - 3, f.w + 6, f.h + 6}, i, j)) {
                g -= std::min(g >> 3, 6);
                break;
              }
            }
          }
          grow[i] = (uint8_t)std::clamp(g, 0, 128);
          srow[i] = (uint8_t)std::clamp(value, 0, 255);
        }
      }
      if (progress.Stop((int64_t)j * 90 / (records * R))) return SFB_CANCELLED;
    }

    // Step 7: post-filters.
    if (st.type == 1 || st.type == 2) {
      if (2 * st.ww / st.sw <= 4 && std::min(cw, ch) >= 65 &&
          (rc = FbBoxMean4x4(fb, &gain.im)) != SFB_OK)
        return rc;
      if ((rc = FbBoxMean4x4(fb, &smooth)) != SFB_OK) return rc;
    } else {
      const uint32_t n = std::min(cw, ch) >= 221 ? 12 : 6;
      if ((rc = FbFramedBoxBlur(fb, &gain.im, n)) != SFB_OK) return rc;
      if ((rc = FbBoxFilter(fb, &smooth, nullptr, n, 1)) != SFB_OK) return rc;
      // Fades the gain towards the crop's edges so that the effect has no visible border. The
      // plane is 255 inside a 25-pixel frame and is then blurred; at least 51 pixels are needed
      // for that inner area to exist. If its memory can't be had, the fade is skipped and the
      // region is still smoothed.
      if (cw >= 51 && ch >= 51) {
        Plane feather(heap);
        if (feather.Alloc(cw, ch) == SFB_OK) {
          for (int32_t y = 25; y < ch - 25; ++y) std::memset(Row(feather.im, y) + 25, 255, (size_t)cw - 50);
          if ((rc = FbBoxFilter(fb, &feather.im, nullptr, 25, 2)) != SFB_OK) return rc;
          for (int32_t y = 0; y < ch; ++y) {
            uint8_t* g = Row(gain.im, y);
            const uint8_t* f = Row(feather.im, y);
            for (int32_t x = 0; x < cw; ++x) g[x] = (uint8_t)((g[x] * f[x]) >> 8);
          }
        }
      }
    }

    // Step 8: brightness limits.
    const int32_t L = std::clamp(Lr, 60, 200);
    // The clip tables are shared by all regions, so they are rebuilt for this region's brightness
    // before its kernels run.
    FbSmoothBuildClipTables(Lr, st.strength);

    // Step 10: blend window and column spans.
    const int32_t mxg = 8 + RoundDiv(2LL * st.sw, st.aw), myg = 8 + RoundDiv(2LL * st.sh, st.ah);
    const int32_t rbx0 = (int32_t)((b.x * sfx) >> 10), rby0 = (int32_t)((b.y * sfy) >> 10);
    const int32_t rbx1 = (int32_t)(((int64_t)(b.x + b.w) * sfx) >> 10);
    const int32_t rby1 = (int32_t)(((int64_t)(b.y + b.h) * sfy) >> 10);
    // The right and bottom margins of the window equal the crop's less one, so the
    // crop's evening can take that one away: there the window ends with the crop.
    const int32_t wx0 = std::max(0, rbx0 - mxg), wy0 = std::max(0, rby0 - myg);
    const int32_t wx1 = std::min({st.sw - 1, cx + cw - 1, rbx1 + mxg});
    const int32_t wy1 = std::min({st.sh - 1, cy + ch - 1, rby1 + myg});
    // The kernels index the gain and smoothed planes relative to the crop, so a window reaching
    // outside it would read beyond the planes.
    if (wx0 < cx || wy0 < cy || wx1 >= cx + cw || wy1 >= cy + ch || wx1 < wx0 || wy1 < wy0)
      return SFB_ERR_FAILED;
    if (ImagePos(wy0, st.scaleY) >= st.H) return SFB_PARTIAL;
    uint32_t* spans = fb->columnSpans;
    int32_t ncols = 0;
    const int32_t firstX = ImagePos(wx0, st.scaleX);
    if (firstX >= st.W) return SFB_PARTIAL;
    // Stores how many image columns each smoothing column covers. At scale 1536 the positions 1,
    // 2, 4, 5 give widths 1, 2, 1, so fractional scales alternate without gaps. The last width is
    // cut at the image edge.
    for (int32_t i = wx0; i <= wx1; ++i) {
      const int32_t p0 = ImagePos(i, st.scaleX);
      if (p0 >= st.W) break;
      const int32_t p1 = std::min(st.W, ImagePos(i + 1, st.scaleX));
      spans[ncols++] = (uint32_t)(p1 - p0);
    }

    // Step 11: the kernels, one smoothing row at a time.
    const int32_t rows = wy1 - wy0 + 1;
    const FbSmoothKernel kernel = st.kernels->kernel[st.level - 1];
    const int32_t stride = (int32_t)bp.stride;
    const int32_t S = (int32_t)gain.im.plane[0].stride;
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t sy = wy0 + r;
      const int32_t y0 = ImagePos(sy, st.scaleY);
      if (y0 >= st.H) break;
      const int32_t y1 = std::min(st.H, ImagePos(sy + 1, st.scaleY));
      const int32_t h = y1 - y0;
      const uint8_t* g = Row(gain.im, sy - cy) + (wx0 - cx);
      const uint8_t* s = Row(smooth, sy - cy) + (wx0 - cx);
      uint8_t* img = bp.data + (size_t)y0 * stride + (size_t)firstX * st.lumaStep + st.lumaOffset;
      const bool last = r == rows - 1;
      // A smoothing row that maps to no image row has nothing to blend and is skipped.
      if (h > 0) {
        if (last) st.kernels->blend(g, s, img, fb->bound.format, ncols, h, spans, stride, S, L);
        else kernel(g, s, img, fb->bound.format, ncols, h, spans, stride, S, L);
      }
      const int64_t amount = last ? (int64_t)(rows - 1) * 90 / (rows * records)
                                  : (180 + 90LL * r) / (records * rows);
      if (progress.Stop(amount)) return SFB_CANCELLED;
      if (y1 >= st.H) break;
    }
  }
  return SFB_OK;
}

int32_t FilterStage(FbBeautifier* fb) {
  Setup st{};
  st.W = fb->boundWidth, st.H = fb->boundHeight;
  st.ww = fb->workingWidth, st.wh = fb->workingHeight;
  st.aw = fb->analysisWidth, st.ah = fb->analysisHeight;
  st.type = fb->config.smoothType & 0xFF;
  st.level = fb->config.level;
  st.strength = fb->config.strength[FB_EFFECT_SKIN_SMOOTHING];
  // SmoothRegion uses level - 1 as an index into the kernel set, so the range must be enforced
  // here.
  if (st.type < 1 || st.type > 3 || st.level < 1 || st.level > 3) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t f = fb->bound.format;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  const bool planar = f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR ||
                      f == GT_FORMAT_NV12 || f == GT_FORMAT_YUV420_PLANAR;
  if (!packed && !planar) return SFB_ERR_BAD_ARGUMENT;
  const bool typeA = st.type == 1;
  st.kernels = &FbSmoothKernelTable[packed ? (typeA ? FB_SMOOTH_PACKED_A : FB_SMOOTH_PACKED_B)
                                           : (typeA ? FB_SMOOTH_PLANAR_A : FB_SMOOTH_PLANAR_B)];
  // Packed formats have luma in every second byte, starting at byte 1 for UYVY.
  st.lumaStep = packed ? 2 : 1;
  st.lumaOffset = f == GT_FORMAT_UYVY ? 1 : 0;
  if (st.W <= 0 || st.H <= 0 || st.ww <= 0 || st.wh <= 0 || st.aw <= 0 || st.ah <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  FbSmoothingSize(fb, &st.sw, &st.sh);
  if (st.sw <= 0 || st.sh <= 0) return SFB_ERR_BAD_ARGUMENT;
  // Image pixels per smoothing pixel with a 10-bit fraction: 1920 over 1024 gives 1920, that is
  // 1.875.
  st.scaleX = (int32_t)(((int64_t)st.W << 10) / st.sw);
  st.scaleY = (int32_t)(((int64_t)st.H << 10) / st.sh);
  fb->smoothSize[0] = st.sw, fb->smoothSize[1] = st.sh;
  fb->smoothScale[0] = st.scaleX, fb->smoothScale[1] = st.scaleY;

  const uint32_t mode = fb->config.smoothMode;
  auto Chosen = [&](const FbWorkFace& w) {
    // Mode 2 takes the region records and skips the faces themselves; mode 1 takes only flagged
    // records. Other modes choose nothing, and the stage ends as SFB_PARTIAL.
    return (mode == 2 && !w.isFace) || (mode == 1 && w.smoothFlag == 1);
  };
  // Counted before the loop because SmoothRegion divides its progress amounts by this number.
  for (int32_t i = 0; i < fb->workCount; ++i) st.processed += Chosen(fb->work[i]);
  if (st.processed == 0) return SFB_PARTIAL;

  // One span per smoothing column: the apply's scratch row has room for every image
  // column; without it (a direct call) the table is taken here.
  fb->columnSpans = reinterpret_cast<uint32_t*>(fb->scratchRow);
  // Takes a single entry when the scratch row is used, so the block object can exist in both
  // cases. It must outlive the loop, since columnSpans may point into it.
  FbHeapBlock spanBlock = FbHeapBlock::Array<uint32_t>(fb->heap, fb->scratchRow ? 1 : (uint64_t)st.sw + 1);
  if (!fb->columnSpans) fb->columnSpans = spanBlock.as<uint32_t>();
  if (!fb->columnSpans) return SFB_ERR_NO_MEMORY;

  bool smoothedAny = false;
  int32_t result = SFB_OK;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    if (!Chosen(fb->work[i])) continue;
    const int32_t rc = SmoothRegion(fb, st, i);
    if (rc == SFB_OK) {
      smoothedAny = true;
    } else if (rc == SFB_PARTIAL && !fb->work[i].smoothed) {
      // gated off: not smoothed, not an error
    } else {
      // An SFB_PARTIAL from a record that had passed the gate also lands here and ends the loop,
      // as an error does.
      result = rc;
      break;
    }
  }
  // The table may belong to spanBlock, which is freed on return, so the pointer must not stay
  // behind.
  fb->columnSpans = nullptr;
  if (result != SFB_OK) return result;
  return smoothedAny ? SFB_OK : SFB_PARTIAL;
}

}  // namespace

void FbSmoothingSize(const FbBeautifier* fb, int32_t* sw, int32_t* sh) {
  const int64_t W = fb->boundWidth, H = fb->boundHeight;
  int64_t D = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (w.isFace) D = std::max<int64_t>(D, std::max(w.face.box.w, w.face.box.h));
  }
  // Longest side of the largest face in image pixels. It is 0 without a face or a working width,
  // which selects the size by the image alone: 4000 x 3000 becomes 1024 x 768.
  const int64_t s = fb->workingWidth > 0 ? D * W / fb->workingWidth : 0;
  int64_t w, h;
  if (s == 0) {
    const int64_t longer = std::max(W, H);
    if (longer <= 1024) w = W, h = H;
    else if (W >= H) w = 1024, h = H * 1024 / W;
    else h = 1024, w = W * 1024 / H;
  } else {
    // Scale in 1/4096 that brings the face's longest side to about 222 pixels, but not below about
    // a fifth. For 1920 x 1080 and a 960-pixel face, f is 947 and the size 444 x 249, evened to
    // 444 x 248. The longer side is held between the analysis and working sizes, and the other
    // follows the aspect ratio.
    const int64_t f = std::max<int64_t>(909312 / s, 819);
    if (W > H) {
      w = std::clamp<int64_t>((f * W + 2048) / 4096, fb->analysisWidth, fb->workingWidth);
      h = H * w / W;
    } else {
      h = std::clamp<int64_t>((f * H + 2048) / 4096, fb->analysisHeight, fb->workingHeight);
      w = W * h / H;
    }
  }
  *sw = (int32_t)w & ~1;
  *sh = (int32_t)h & ~1;
}

int32_t FbSmoothSigma(int32_t v) {
  // Approximates the square root of the variance: a table up to 255, then three straight pieces
  // that avoid a real root per pixel. Variances 400, 4096 and 6000 give 19, 65 and 78, against
  // true roots of 20, 64 and 77.5.
  if (v <= 255) return (FbSqrtSeedTable[(size_t)std::max(0, v)] + 8) >> 4;
  if (v <= 1023) return ((5 * v) >> 8) + 12;
  if (v < 6000) return ((5 * v) >> 9) + 25;
  return ((5 * v) >> 10) + 49;
}

void FbSmoothBuildClipTables(int32_t Lr, uint32_t strength) {
  const int32_t L = std::clamp(Lr, 60, 200);
  const int32_t t = (int32_t)FbSmoothingTable[std::min<uint32_t>(strength, 255)];
  // Greater strength lowers both limits through Dm, which is 5 when the table value is 0.
  const int32_t Dm = (5 * (t >> 1) + 640 + 64) / 128;
  for (int32_t i = 0; i < 256; ++i) {
    // The limits are about 0.8 and 0.7 of the midpoint between the pixel value and the region's
    // brightness, at least 60 before Dm is taken off. For i = 100, L = 200 and Dm = 5 the midpoint
    // is 150 and the limits are 115 and 100.
    const int32_t mid = (i + L) >> 1;
    FbSmoothClipHigh[i] = (uint8_t)std::clamp(std::max(60, (mid * 102 + 64) / 128) - Dm, 0, 255);
    FbSmoothClipLow[i] = (uint8_t)std::clamp(std::max(60, (mid * 90 + 64) / 128) - Dm, 0, 255);
  }
}

// Runs the filter only after a fully successful mask stage, and releases the shared images on
// success, failure and cancellation alike. SFB_PARTIAL means that nothing was smoothed or that a
// region past the gate could not be finished.
int32_t FbSmoothSkin(FbBeautifier* fb) {
  if (!fb || !fb->heap) return SFB_ERR_BAD_ARGUMENT;
  int32_t rc = MaskStage(fb);
  if (rc == SFB_OK) rc = FilterStage(fb);
  // Everything the effect allocated goes; the records it appended stay.
  FbFreeImage(fb->heap, &fb->skinMask);
  std::memset(&fb->skinMask, 0, sizeof(fb->skinMask));
  FbFreeImage(fb->heap, &fb->smoothImage);
  std::memset(&fb->smoothImage, 0, sizeof(fb->smoothImage));
  // A copy that isn't owned is left to its holder, but the reference to it is cleared in both
  // cases.
  if (fb->analysisOwned) FbFreeImage(fb->heap, &fb->analysis);
  std::memset(&fb->analysis, 0, sizeof(fb->analysis));
  return rc;
}
