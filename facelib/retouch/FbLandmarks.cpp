/*
 * Turns a face's fitted points upright, tests whether such points make a plausible face, and
 * derives a clipped contour box from a stored analysis. The order and mouth tests compare raw x
 * and y, so they expect the levelled array from FbUprightLandmarks. The in-image test reads up to
 * slot 67 and therefore needs a longer block than that 62-point copy. The contour box comes from
 * FbScaleFaceGeometry, which refits a measured contour to the face's current box.
 */
#include "facelib/retouch/FbLandmarks.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>

namespace {

constexpr int32_t kFittedPoints = 62;

// v / 2^s rounded to nearest, halves away from zero.
int64_t RoundShift(int64_t v, int s) { return (((v - (v < 0 ? 1 : 0)) >> (s - 1)) + 1) >> 1; }

bool Inside(const SFB_POINT& p, int32_t width, int32_t height) {
  return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

// a < b < c < ... for the x of the listed slots.
bool IncreasingX(const SFB_POINT* p, std::initializer_list<int> slots) {
  const int* s = slots.begin();
  for (size_t i = 1; i < slots.size(); ++i)
    if (!(p[s[i - 1]].x < p[s[i]].x)) return false;
  return true;
}

// Aligns [lo, hi] to a step given in 1/256 pixel: lo down to a multiple, hi up to the
// next multiple strictly beyond it.
void AlignToStep(int32_t step, int32_t* lo, int32_t* hi) {
  if (step == 0) return;
  // With step 512 (2 pixels), lo = 5 becomes 4 and hi = 9 becomes 10; hi = 8, already a multiple,
  // also becomes 10.
  const int64_t a = 256 * (int64_t)*lo;
  const int64_t b = 256 * (int64_t)*hi;
  *lo = (int32_t)RoundShift(a - a % step, 8);
  *hi = (int32_t)RoundShift((b / step + 1) * step, 8);
}

}  // namespace

int32_t FbUprightLandmarks(FbHeap* heap, const FbFace* face, SFB_POINT** out) {
  if (!heap || !face || !out || !face->landmarks || face->slotCount == 0)
    return SFB_ERR_BAD_ARGUMENT;
  // The block must hold the fitted layout; a shorter one would be read past its end.
  if (face->slotCount < kFittedPoints) return SFB_ERR_BAD_ARGUMENT;
  auto* pts = FbHeapAllocArray<SFB_POINT>(heap, kFittedPoints);
  if (!pts) return SFB_ERR_NO_MEMORY;
  int32_t angle = 0;
  uint32_t distance = 0;
  FbBoxAngleDistance(&face->eye1, &face->eye2, face->roll, &angle, &distance);
  const int32_t cx = face->box.x + face->box.w / 2;
  const int32_t cy = face->box.y + face->box.h / 2;
  // The table index rounds the turn to 5 degrees, so a small tilt can remain: an angle of 12 gives
  // index 70, a turn of -10.
  const int32_t k = FbRotationIndex(angle);
  const int64_t c = FbCos5Table[k], s = FbSin5Table[k];
  for (int32_t i = 0; i < kFittedPoints; ++i) {
    const int64_t dx = (int64_t)face->landmarks[i].x - cx;
    const int64_t dy = (int64_t)face->landmarks[i].y - cy;
    // With angle 90, c = 0 and s = -65536, so a point 10 below the centre lands 10 to its right.
    pts[i].x = (int32_t)(RoundShift(dx * c - dy * s, 16) + cx);
    pts[i].y = (int32_t)(RoundShift(dy * c + dx * s, 16) + cy);
  }
  *out = pts;
  return SFB_OK;
}

int32_t FbCheckLandmarksInImage(const SFB_POINT* points, int32_t width, int32_t height) {
  if (!points) return 0;
  for (int lo : {12, 32, 62}) {
    const int hi = lo == 12 ? 23 : lo == 32 ? 43 : 67;
    for (int i = lo; i <= hi; ++i)
      if (!Inside(points[i], width, height)) return 0;
  }
  // An all-zero block passes the bounds above, so one point with both coordinates non-zero is also
  // needed: (3, 7) counts, (0, 7) does not.
  for (int i = 0; i < kFittedPoints; ++i)
    if (points[i].x != 0 && points[i].y != 0) return 1;
  return 0;
}

int32_t FbCheckEyeLandmarkOrder(const SFB_POINT* p) {
  if (!p) return 0;
  // Image-left eye: 15 outer corner, 16 and 17 upper lid, 12 inner corner, 13 and 14
  // lower lid.
  if (!IncreasingX(p, {15, 16, 17, 12}) || !IncreasingX(p, {15, 14, 13, 12})) return 0;
  for (int up : {16, 17})
    for (int low : {14, 13})
      if (!(p[up].y < p[low].y)) return 0;
  // Image-right eye: 18 inner corner, 19 and 20 upper lid, 21 outer corner, 23 and
  // 22 lower lid.
  if (!IncreasingX(p, {18, 19, 20, 21}) || !IncreasingX(p, {18, 23, 22, 21})) return 0;
  for (int up : {19, 20})
    for (int low : {23, 22})
      if (!(p[up].y < p[low].y)) return 0;
  for (int i = 12; i <= 17; ++i)
    if (!(p[i].x < p[18].x)) return 0;
  for (int i = 19; i <= 23; ++i)
    if (!(p[i].x > p[12].x)) return 0;
  return 1;
}

int32_t FbCheckMouthBelowEyes(const SFB_POINT* p) {
  if (!p) return 0;
  // Starting at 0 means the lips must lie at row 1 or lower even if turning moved the eyes above
  // the image.
  int32_t m = 0;
  for (int i = 12; i <= 23; ++i) m = std::max(m, p[i].y);
  for (int i = 32; i <= 43; ++i)
    if (!(p[i].y > m)) return 0;
  return 1;
}

void FbScaleFaceGeometry(const FbFaceContour* src, FbFaceContour* dst) {
  if (!src || !dst) return;
  if (src->refWidth == 0 || src->refHeight == 0) {
    // Nothing to scale from (never the case for a measured geometry).
    dst->valid = 0;
    dst->computed = src->computed;
    dst->leftOffset = dst->rightOffset = 0;
    for (auto& c : dst->corner) c[0] = c[1] = 0;
    return;
  }
  // Scale factors carry 10 fractional bits: from a reference width of 200 to 100, fx = 512, so a
  // corner 50 right of the old centre ends 25 right of the new one.
  const int64_t fx = (int64_t)dst->refWidth * 1024 / src->refWidth;
  const int64_t fy = (int64_t)dst->refHeight * 1024 / src->refHeight;
  dst->valid = src->valid;
  dst->computed = src->computed;
  dst->leftOffset = (int32_t)RoundShift(src->leftOffset * fx, 10);
  dst->rightOffset = (int32_t)RoundShift(src->rightOffset * fy, 10);
  for (int i = 0; i < 4; ++i) {
    dst->corner[i][0] =
        (int32_t)(RoundShift(((int64_t)src->corner[i][0] - src->centreX) * fx, 10) + dst->centreX);
    dst->corner[i][1] =
        (int32_t)(RoundShift(((int64_t)src->corner[i][1] - src->centreY) * fy, 10) + dst->centreY);
  }
}

void FbFaceContourBox(const FbBeautifier* fb, int32_t xStep, int32_t yStep, const FbFace* face,
                      int32_t out[4]) {
  if (!out) return;
  // Zeroed first so that each early return below reports an empty box.
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!fb || !face || !fb->analyses || fb->analysisCount <= 0) return;
  const FbFaceAnalysis* record = nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)face->id) {
      record = &fb->analyses[i];
      break;
    }
  if (!record || record->contour.valid == 0) return;
  // The target is the face's current box. Its size and centre must be filled in before scaling,
  // because FbScaleFaceGeometry only reads these fields.
  FbFaceContour g{};
  g.refWidth = face->box.w;
  g.refHeight = face->box.h;
  g.centreX = face->box.x + face->box.w / 2;
  g.centreY = face->box.y + face->box.h / 2;
  FbScaleFaceGeometry(&record->contour, &g);
  if (g.valid == 0) return;
  int32_t x0 = g.corner[0][0], x1 = x0, y0 = g.corner[0][1], y1 = y0;
  for (int i = 1; i < 4; ++i) {
    x0 = std::min(x0, g.corner[i][0]);
    x1 = std::max(x1, g.corner[i][0]);
    y0 = std::min(y0, g.corner[i][1]);
    y1 = std::max(y1, g.corner[i][1]);
  }
  // Aligning comes before clipping, so an end cut by the image bound need not be a multiple of the
  // step.
  AlignToStep(xStep, &x0, &x1);
  AlignToStep(yStep, &y0, &y1);
  out[0] = std::max(x0, 0);
  out[1] = std::max(y0, 0);
  // Both ends are inclusive, hence the + 1: columns 4 to 10 give a width of 7.
  out[2] = std::min(x1, fb->boundWidth - 1) - out[0] + 1;
  out[3] = std::min(y1, fb->boundHeight - 1) - out[1] + 1;
}
