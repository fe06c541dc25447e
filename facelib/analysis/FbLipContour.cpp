// Lip contours from the Cr channel of a turned mouth crop.
#include "facelib/analysis/FbLipContour.h"

#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Rounds v / 2^s to the nearest integer with exact halves going up: for s = 10, 1536 (1.5) gives 2
// and -1536 (-1.5) gives -1. s must be at least 1, because the first shift is by s - 1.
inline int32_t Rnd(int64_t v, int s) {
  return (int32_t)((((v + (v < 0 ? 1 : 0)) >> (s - 1)) + 1) >> 1);
}

// The scratch of one contour analysis, all taken before the crop is read.
struct LipWork {
  int32_t* P = nullptr;              // row profile, h
  FbMouthCandidate* cand = nullptr;  // h
  uint8_t* S = nullptr;              // smoothed crop, w x h
  int32_t* gap = nullptr;            // w each: gap, upper, lower, ratio, upEdge, lowEdge
  int32_t* upper = nullptr;
  int32_t* lower = nullptr;
  int32_t* ratio = nullptr;
  int32_t* upEdge = nullptr;
  int32_t* lowEdge = nullptr;
  int32_t* V = nullptr;   // column profile, h
  // Allocated apart from the other scratch because ownership of these three arrays passes to the
  // record on success.
  int32_t* kept[3] = {};  // the contours handed to the record: upper, lower, gap
};

// Runs one contour analysis on a tightly packed w x h crop that stays the caller's. Allocate must
// succeed before Run, since every step writes into x_. The path arrays are shared by all
// candidates, so they hold only the result of the last Trace.
class Analysis {
 public:
  Analysis(FbHeap* heap, const uint8_t* cr, int32_t w, int32_t h)
      : heap_(heap), cr_(cr), w_(w), h_(h) {}
  // Frees the scratch on every exit, including a half-finished Allocate. The kept arrays are freed
  // too unless Run has handed them over and cleared the pointers.
  ~Analysis() {
    for (void* p : blocks_) FbHeapFree(heap_, p);
    for (int32_t* p : x_.kept) FbHeapFree(heap_, p);
  }

  bool Allocate() {
    const uint64_t w = (uint64_t)w_, h = (uint64_t)h_;
    x_.P = Take<int32_t>(h);
    x_.cand = Take<FbMouthCandidate>(h);
    x_.S = Take<uint8_t>(w * h);
    // One block cut into six column arrays of w entries each; only its start is recorded for
    // freeing.
    int32_t* cols = Take<int32_t>(6 * w);
    x_.V = Take<int32_t>(h);
    for (int32_t*& k : x_.kept) k = FbHeapAllocArray<int32_t>(heap_, w);
    if (!x_.P || !x_.cand || !x_.S || !cols || !x_.V || !x_.kept[0] || !x_.kept[1] || !x_.kept[2])
      return false;
    x_.gap = cols;
    x_.upper = cols + w;
    x_.lower = cols + 2 * w;
    x_.ratio = cols + 3 * w;
    x_.upEdge = cols + 4 * w;
    x_.lowEdge = cols + 5 * w;
    return true;
  }

  int32_t Run(FbFaceAnalysis* rec);

 private:
  template <class T>
  T* Take(uint64_t count) {
    T* p = FbHeapAllocArray<T>(heap_, count);
    // blocks_ has 8 slots and Allocate uses 5 of them; a further Take beyond the eighth would
    // write past the array.
    if (p) blocks_[nBlocks_++] = p;
    return p;
  }
  int32_t Cr(int32_t y, int32_t x) const { return cr_[(size_t)y * w_ + x]; }
  int32_t Sm(int32_t y, int32_t x) const { return x_.S[(size_t)y * w_ + x]; }
  int32_t FindCandidates();
  void Smooth();
  void Trace(const FbMouthCandidate& c);
  void Judge(FbMouthCandidate* c);
  // The strict comparisons make a column where two curves touch count as closed.
  bool Ordered(int32_t x) const { return x_.upper[x] < x_.gap[x] && x_.gap[x] < x_.lower[x]; }

  FbHeap* heap_;
  const uint8_t* cr_;
  int32_t w_, h_;
  LipWork x_;
  void* blocks_[8] = {};
  int nBlocks_ = 0;
  GT_IMAGE map_{};
};

// Rows where the rows' summed redness has a local minimum (the gap between the
// lips), each with the rows of the lips' redness above and below it; the ones whose
// gap is clearly less red than its lips are kept. Returns their count.
int32_t Analysis::FindCandidates() {
  const int32_t w = w_, h = h_;
  int32_t* P = x_.P;
  for (int32_t r = 0; r < h; ++r) {
    int32_t sum = 0;
    for (int32_t c = 0; c < w; ++c) sum += Cr(r, c) - 128;
    P[r] = sum;
  }
  // Half-height of the minimum window and the margin kept at the top and bottom, so that r - k and
  // r + k stay inside P. A crop of 100 rows gives 10.
  const int32_t k = std::max(1, h / 10);
  // Candidate rows in row order (into cand[].gapRow first).
  int32_t nc = 0;
  for (int32_t r = k; r <= h - k - 1; ++r) {
    int32_t mn = P[r - k];
    for (int32_t i = r - k + 1; i <= r + k; ++i) mn = std::min(mn, P[i]);
    // Equal rows pass this test, so the loop below skips the rest of a flat minimum and it yields
    // one candidate, its first row.
    if (P[r] != mn) continue;
    x_.cand[nc++].gapRow = r;
    while (r + 1 <= h - k - 1 && P[r + 1] == P[r]) ++r;
  }
  if (nc == 0) return 0;
  // Candidates are judged by their redness above the crop's least red row, not
  // above neutral grey: skin around the lips is red too, and measured from grey it
  // hides the gap (on the test photographs the gap row is rarely under 80 % of the
  // lips' row sum, which the rules below need).
  int32_t base = P[0];
  for (int32_t r = 1; r < h; ++r) base = std::min(base, P[r]);

  // Fallback rows for a side on which no row has a positive sum; they carry over from one
  // candidate to the next.
  int32_t u = x_.cand[0].gapRow, l = x_.cand[nc - 1].gapRow;
  int32_t kept = 0;
  for (int32_t i = 0; i < nc; ++i) {
    const int32_t r = x_.cand[i].gapRow;
    int32_t best = 0;
    // First choice for the upper lip: the row with the largest positive sum, the one nearest the
    // gap among equals. The nearest row that passes the peak test below replaces it.
    for (int32_t y = r; y >= k; --y)
      if (P[y] > 0 && P[y] > best) {
        best = P[y];
        u = y;
      }
    best = 0;
    for (int32_t y = r + 1; y <= h - k - 1; ++y)
      if (P[y] > 0 && P[y] > best) {
        best = P[y];
        l = y;
      }
    // Accepts row y when none of the k rows before it is redder and the gap's sum is below 90 % of
    // its own. Both callers keep y >= k, so y - k never goes below 0.
    auto peak = [&](int32_t y) {
      for (int32_t j = y - k; j <= y - 1; ++j)
        if (P[y] < P[j]) return false;
      return 10 * (int64_t)P[r] < 9 * (int64_t)P[y];
    };
    for (int32_t y = r; y >= k; --y)
      if (peak(y)) {
        u = y;
        break;
      }
    for (int32_t y = r + 1; y <= h - k - 1; ++y)
      if (peak(y)) {
        l = y;
        break;
      }

    // Each rule pairs a limit on the lip distance, in percent of the crop height, with limits on
    // the gap's redness, in percent of the weaker (lo) and stronger (hi) lip. With h = 100, u =
    // 40, l = 70, lo = 1000, hi = 1500 and m = 780, g = 3000 is below 4800, and M = 78000 is below
    // both 80000 and 99000, so the candidate stays. The comparisons are strict, so a crop whose
    // rows all have the same sum keeps nothing.
    const int64_t g = 100 * (int64_t)(l - u);
    const int64_t m = P[r] - base, a = P[u] - base, b = P[l] - base;
    const int64_t lo = std::min(a, b), hi = std::max(a, b), M = 100 * m;
    const bool keep = (g < 48 * h && (M < 75 * lo || (M < 80 * lo && M < 66 * hi))) ||
                      (g < 38 * h && (M < 77 * lo || (M < 82 * lo && M < 70 * hi))) ||
                      (g < 30 * h && (M < 80 * lo || (M < 88 * lo && M < 78 * hi))) ||
                      (g < 56 * h && M < 56 * lo) || (g < 53 * h && M < 70 * lo) ||
                      (g < 66 * h && M < 58 * lo);
    // Compacts the list in place: kept never exceeds i, so no candidate is overwritten before it
    // has been read. 1024 is a ratio of one, the value that remains if Judge finds no open span.
    if (keep) x_.cand[kept++] = {r, u, l, 1024, 0, 0};
  }
  return kept;
}

// Takes a vertical 5-row mean. The sums read the untouched crop rather than S, so smoothed rows do
// not feed into later ones. The two outer rows at the top and bottom, and crops under 5 rows, keep
// their original samples.
void Analysis::Smooth() {
  std::memcpy(x_.S, cr_, (size_t)w_ * h_);
  if (h_ >= 5)
    for (int32_t y = 2; y <= h_ - 3; ++y)
      for (int32_t x = 0; x < w_; ++x) {
        int32_t sum = 0;
        for (int32_t i = -2; i <= 2; ++i) sum += Cr(y + i, x);
        x_.S[(size_t)y * w_ + x] = (uint8_t)(sum / 5);
      }
  // map_ only wraps S as a grey image for the path tracers; it owns nothing and needs no release.
  map_.format = GT_FORMAT_GRAY8;
  map_.width = w_;
  map_.height = h_;
  map_.plane[0] = {(uint32_t)w_, x_.S};
}

// The gap valley and the two lip ridges of a candidate, column by column.
void Analysis::Trace(const FbMouthCandidate& c) {
  const int32_t w = w_;
  // The arrays still hold the previous candidate's paths, so each starts again as a straight line
  // on its row.
  std::fill(x_.gap, x_.gap + w, c.gapRow);
  std::fill(x_.upper, x_.upper + w, c.upperRow);
  std::fill(x_.lower, x_.lower + w, c.lowerRow);
  int32_t start = w / 5;
  // The gap path starts at the least red column of the middle three fifths, the first among
  // equals; for w = 50 that means columns 10 to 39.
  for (int32_t x = w / 5, best = 256; x <= 4 * w / 5 - 1; ++x)
    if (Sm(c.gapRow, x) < best) {
      best = Sm(c.gapRow, x);
      start = x;
    }
  FbTraceMinPath(&map_, start, c.gapRow, w - 1, x_.gap);
  // The ridge starts depend on the finished gap path: only columns where the gap lies strictly on
  // the inner side of the lip row qualify, and the reddest one wins. The gap must therefore be
  // traced first. Without a qualifying column the start stays at w / 5.
  int32_t up = w / 5, down = w / 5;
  for (int32_t x = 0, best = -1; x < w; ++x)
    if (x_.gap[x] > c.upperRow && Sm(c.upperRow, x) > best) {
      best = Sm(c.upperRow, x);
      up = x;
    }
  for (int32_t x = 0, best = -1; x < w; ++x)
    if (x_.gap[x] < c.lowerRow && Sm(c.lowerRow, x) > best) {
      best = Sm(c.lowerRow, x);
      down = x;
    }
  FbTraceMaxPathLow(&map_, up, c.upperRow, w - 1, x_.upper);
  FbTraceMaxPathHigh(&map_, down, c.lowerRow, w - 1, x_.lower);
}

// The columns between which the candidate's gap is open, and its mean redness
// ratio of gap to lips over them.
void Analysis::Judge(FbMouthCandidate* c) {
  const int32_t w = w_, h = h_;
  const int32_t k2 = (h + 11) / 20;
  int32_t* V = x_.V;
  int32_t maxUp = 0, maxLow = 0;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t U = x_.upper[x], G = x_.gap[x], L = x_.lower[x];
    const int32_t weaker = std::min(Cr(U, x), Cr(L, x)) - 128;
    // Gap redness relative to the weaker lip, with 1024 as one. Cr values of 140 in the gap and
    // 168 and 158 on the lips give 12 * 1024 / 30 = 409. A weaker lip at neutral grey would divide
    // by zero and counts as one.
    x_.ratio[x] = weaker == 0 ? 1024 : ((Cr(G, x) - 128) * 1024) / weaker;
    for (int32_t y = 0; y < h; ++y) V[y] = Cr(y, x) - 128;
    // Replaces the redness by a vertical step response, the k2 rows below minus the k2 rows above,
    // wherever both fit in the crop. It is negative where redness falls going down and positive
    // where it rises.
    if (h - k2 > k2)
      for (int32_t y = k2; y <= h - k2 - 1; ++y) {
        int32_t sum = 0;
        for (int32_t i = 1; i <= k2; ++i) sum += Sm(y + i, x) - Sm(y - i, x);
        V[y] = sum;
      }
    // The steepest fall between upper lip and gap becomes upEdge, negated so that a stronger edge
    // is larger; the steepest rise between gap and lower lip becomes lowEdge.
    int32_t mn = V[U];
    for (int32_t y = U; y <= G; ++y) mn = std::min(mn, V[y]);
    x_.upEdge[x] = -mn;
    int32_t mx = mn;
    for (int32_t y = G; y <= L; ++y) mx = std::max(mx, V[y]);
    x_.lowEdge[x] = mx;
    if (x == 0 || x_.upEdge[x] > maxUp) maxUp = x_.upEdge[x];
    if (x == 0 || x_.lowEdge[x] > maxLow) maxLow = x_.lowEdge[x];
  }
  const int32_t thrU = (2 * maxUp) / 3, thrL = (2 * maxLow) / 3;

  // These starting values describe an empty span: if no column is ordered, left stays at or beyond
  // right and the lips count as absent.
  int32_t left = w - 1, right = 0;
  if (w < 2) {
    left = 0;
  } else {
    for (int32_t x = 0; x <= w - 2; ++x)
      if (Ordered(x)) {
        left = x;
        break;
      }
  }
  if (w < 3) {
    right = std::max(0, w - 2);
  } else {
    for (int32_t x = w - 2; x >= 1; --x)
      if (Ordered(x)) {
        right = x;
        break;
      }
  }
  // A column is trimmed only when both of its edges are at most two thirds of the strongest in the
  // crop; one strong edge is enough to stop the trimming.
  auto weak = [&](int32_t x) { return x_.upEdge[x] <= thrU && x_.lowEdge[x] <= thrL; };
  while (left < w - 1 && weak(left)) ++left;
  while (right > 0 && weak(right)) --right;

  // Outward while the gap stays almost as red as the weaker lip.
  {
    // For a positive r0 the doubled value exceeds r0 itself, so the test can hold only through the
    // cap, when r0 is above 819 or about 0.8. r0 = 900 gives t = 819 and extends; r0 = 300 gives t
    // = 600 and does not. Zero and negative ratios give t = 0 and fail as well.
    const int32_t r0 = x_.ratio[left], t = std::min(std::abs(r0) + r0, 819);
    if (left > 0 && r0 > t)
      for (int32_t x = left; Ordered(x);) {
        // Moves the border before testing the next column, so the span ends on the first column
        // that fails. The check x - 1 >= 1 keeps left from going below 0.
        left = x - 1;
        if (x - 1 >= 1 && x_.ratio[x - 1] > t)
          --x;
        else
          break;
      }
  }
  {
    const int32_t r0 = x_.ratio[right], t = std::min(std::abs(r0) + r0, 819);
    if (right < w - 1 && r0 > t)
      for (int32_t x = right; Ordered(x);) {
        right = x + 1;
        if (x + 1 <= w - 2 && x_.ratio[x + 1] > t)
          ++x;
        else
          break;
      }
  }
  c->left = left;
  c->right = right;
  // An empty or single-column span leaves meanRatio at its initial value, so such a candidate
  // loses to one with a mean below 1024.
  if (right > left) {
    int64_t sum = 0;
    for (int32_t x = left; x <= right; ++x) sum += x_.ratio[x];
    c->meanRatio = (int32_t)(sum / (right - left + 1));
  }
}

int32_t Analysis::Run(FbFaceAnalysis* rec) {
  const int32_t n = FindCandidates();
  if (n == 0) return SFB_PARTIAL;
  Smooth();
  int32_t win = 0;
  for (int32_t i = 0; i < n; ++i) {
    Trace(x_.cand[i]);
    Judge(&x_.cand[i]);
    // The lowest mean ratio, the gap that stands out most from the lips, wins; the earlier
    // candidate is kept on a tie.
    if (x_.cand[i].meanRatio < x_.cand[win].meanRatio) win = i;
  }
  const FbMouthCandidate& best = x_.cand[win];
  // The path arrays now belong to the last candidate judged, so the winner is traced again before
  // copying.
  Trace(best);
  std::memcpy(x_.kept[0], x_.upper, (size_t)w_ * sizeof(int32_t));
  std::memcpy(x_.kept[1], x_.lower, (size_t)w_ * sizeof(int32_t));
  std::memcpy(x_.kept[2], x_.gap, (size_t)w_ * sizeof(int32_t));
  // The record's old contours are released only here, once the new ones are complete. A run
  // without candidates or without memory leaves the record as it was.
  FbHeapFree(heap_, rec->upperLip);
  FbHeapFree(heap_, rec->lowerLip);
  FbHeapFree(heap_, rec->lipGap);
  rec->upperLip = x_.kept[0];
  rec->lowerLip = x_.kept[1];
  rec->lipGap = x_.kept[2];
  // Ends this object's ownership; otherwise the destructor would free arrays that the record now
  // uses.
  x_.kept[0] = x_.kept[1] = x_.kept[2] = nullptr;
  rec->pathLength = w_;
  rec->openLeft = best.left;
  rec->openRight = best.right;
  // The contours are stored even when no open span was found; lipsPresent and the partial status
  // tell the two cases apart.
  rec->lipsPresent = best.left < best.right ? 1 : 0;
  return rec->lipsPresent ? SFB_OK : SFB_PARTIAL;
}

}  // namespace

// Picks the power of two nearest to a quarter of the longer side divided by 256, with ties going
// to the smaller one. A side of 3000 gives q = 3, midway between 2 and 4, and so 2; 7000 gives q =
// 7 and so 8. Sides up to 1024 give 1.
int32_t FbMouthSamplingStep(int32_t width, int32_t height) {
  const int64_t m = std::max<int64_t>(width, height);
  const int64_t s = m <= 1024 ? 256 : m / 4;
  const int64_t q = std::max<int32_t>(1, Rnd(s, 8));
  int64_t p = 1;
  while (p * 2 <= q) p *= 2;
  return (int32_t)(q - p > 2 * p - q ? 2 * p : p);
}

// Derives the mouth crop from the face and eye boxes alone, without reading pixels. The result is
// written only on success; an empty eye box gives the partial status instead of an error.
int32_t FbMouthCropOf(const FbFace* face, int32_t width, int32_t height, FbMouthCrop* crop) {
  if (!face || !crop) return SFB_ERR_BAD_ARGUMENT;
  if (!FbCheckFaceGeometry(&face->box, &face->eye1, &face->eye2, width, height))
    return SFB_ERR_BAD_ARGUMENT;
  if (face->eye1.w == 0 || face->eye1.h == 0 || face->eye2.w == 0 || face->eye2.h == 0)
    return SFB_PARTIAL;
  FbMouthCrop c{};
  c.step = FbMouthSamplingStep(width, height);
  int32_t deg = 0;
  uint32_t dist = 0;
  FbBoxAngleDistance(&face->eye1, &face->eye2, face->roll, &deg, &dist);
  // Small tilts are treated as upright, both for the mouth estimate and for the extraction.
  if (deg >= -7 && deg <= 7) deg = 0;
  c.degrees = deg;
  FbEstimateMouth(&face->box, &face->eye1, &face->eye2, deg, &c.centre, &c.size);
  // Converts image pixels to crop samples, rounded to nearest: 101 at step 2 becomes 51712 / 1024
  // = 50.5 and so 51. The 64-bit product keeps large coordinates from overflowing.
  auto down = [&](int32_t v) { return Rnd(((int64_t)v * 1024) / c.step, 10); };
  c.cropCentre = {down(c.centre.x), down(c.centre.y)};
  c.cropSize = {down(c.size.w), down(c.size.h)};
  *crop = c;
  return SFB_OK;
}

int32_t FbLipContoursFromCrop(FbHeap* heap, const uint8_t* cr, int32_t w, int32_t h,
                              FbFaceAnalysis* rec) {
  if (!heap || !cr || !rec || w <= 0 || h <= 0) return SFB_ERR_BAD_ARGUMENT;
  Analysis a(heap, cr, w, h);
  if (!a.Allocate()) return SFB_ERR_NO_MEMORY;
  return a.Run(rec);
}

int32_t FbAnalyzeLipContours(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                             FbFaceAnalysis* rec) {
  if (!fb || !face || !rec) return SFB_ERR_BAD_ARGUMENT;
  // A missing image counts as 0 x 0 here, so the face geometry is examined before the image
  // itself.
  const int32_t W = image ? image->width : 0, H = image ? image->height : 0;
  FbMouthCrop crop;
  const int32_t rc = FbMouthCropOf(face, W, H, &crop);
  if (rc != SFB_OK) return rc;
  if (!image || !FbImageUsable(image) || crop.cropCentre.x < 0 || crop.cropCentre.x >= W ||
      crop.cropCentre.y < 0 || crop.cropCentre.y >= H)
    return SFB_PARTIAL;
  uint8_t* cr = nullptr;
  int32_t status;
  switch (image->format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
      status = FbExtractRotatedRegionPacked(2, fb->heap, image, &crop.cropCentre, &crop.cropSize,
                                            crop.degrees, crop.step, &cr);
      break;
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_YUV420_PLANAR:
      status = FbExtractRotatedRegionPlanar(2, fb->heap, image, &crop.cropCentre, &crop.cropSize,
                                            crop.degrees, crop.step, &cr);
      break;
    default: return SFB_ERR_UNSUPPORTED;
  }
  // The size is passed to the extraction by address, so it is checked afterwards, before it serves
  // as the row length and row count of cr.
  if (status == SFB_OK && (crop.cropSize.w <= 0 || crop.cropSize.h <= 0))
    status = SFB_ERR_BAD_ARGUMENT;
  if (status == SFB_OK) {
    // A changed pointer shows that new contours were stored, even with a partial status, and only
    // then is the face width in crop samples updated to match them. The new arrays are allocated
    // while the old ones are still held, so the addresses cannot coincide. The old address is kept
    // as an integer because its array may be freed by the call.
    const uintptr_t before = (uintptr_t)rec->upperLip;
    status = FbLipContoursFromCrop(fb->heap, cr, crop.cropSize.w, crop.cropSize.h, rec);
    if ((uintptr_t)rec->upperLip != before)
      rec->faceWidthAtStep = Rnd(((int64_t)face->box.w * 1024) / crop.step, 10);
  }
  FbHeapFree(fb->heap, cr);
  return status;
}
