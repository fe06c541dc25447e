/*
 * Builds one reduced skin mask for the image, keeps only the skin regions that a face sits on, and
 * measures in it how far skin reaches to either side of each face's eyes. FbAnalyzeFaceContour
 * drives the work: BuildMask runs once, MeasureFace then reads the shared mask for each face that
 * has a record, and a last pass drops contours that run into another face. Results go into the
 * beautifier's analysis records, so these must exist beforehand. Boxes are cut from the mask at
 * analysis scale, side offsets are stored at bound-width scale, and the contour corners in image
 * pixels.
 */
#include "facelib/analysis/FbSkinContour.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbComponents.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Linear search by face id, where the first match wins; null when there are no records or none
// carries the id, which callers treat as a face to skip.
FbFaceAnalysis* RecordOf(FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id) return &fb->analyses[i];
  return nullptr;
}

// The factors carry 10 fractional bits, so 1024 means 1.0: shrinking a 1280 wide image to 320
// gives sx = 256, and x = 400 becomes 100.
FbBox ScaleBox(const FbBox& b, int64_t sx, int64_t sy) {
  return {FbRnd10(b.x * sx), FbRnd10(b.y * sy), FbRnd10(b.w * sx), FbRnd10(b.h * sy)};
}

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

// Marks the skin pixels of the resampled image with 1 in mask (aw x ah, stride aw).
// -6 for a layout the contour does not read.
int32_t ClassifySkin(const GT_IMAGE& img, uint8_t* mask) {
  switch (img.format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR:
    case GT_FORMAT_YUV444_PLANAR:
      break;
    default:
      return SFB_ERR_UNSUPPORTED;
  }
  const FbFormatInfo* f = FbFormatInfoOf(img.format);
  if (!f || !FbImageRecordFits(&img)) return SFB_ERR_BAD_ARGUMENT;
  // The shifts map a pixel to its subsampled chroma: with both at 1, pixels (6, 4) and (7, 5) read
  // the same sample in column 3, row 2.
  const auto at = [&](const FbSampleAt& s, int64_t x, int64_t y, int xs, int ys) {
    const GT_PLANE& p = img.plane[s.plane];
    return p.data[(y >> ys) * (int64_t)p.stride + (x >> xs) * s.step + s.offset];
  };
  const int32_t w = img.width, h = img.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t Y = at(f->luma, x, y, 0, 0);
      const int32_t Cb = at(f->cb, x, y, f->xShift, f->yShift);
      const int32_t Cr = at(f->cr, x, y, f->xShift, f->yShift);
      mask[(size_t)y * w + x] = FbContourSkinPixel(Y, Cb, Cr) ? 1 : 0;
    }
  return SFB_OK;
}

// Steps 1 to 12: the skin mask of the image with only the skin regions that carry a
// face. Returns the error that ends the whole call, or 0 / 97 for the mask.
int32_t BuildMask(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces, int32_t n,
                  GT_IMAGE* mask) {
  FbHeap* heap = fb->heap;
  uint32_t aw = 0, ah = 0;
  FbSkinMaskSize((uint32_t)image->width, (uint32_t)image->height, image->format, &aw, &ah);
  if (aw == 0 || ah == 0) return SFB_ERR_BAD_ARGUMENT;
  GT_IMAGE resampled{};
  int32_t rc = FbResampleImage(heap, image, aw, ah, &resampled);
  if (rc != SFB_OK) return rc;
  if (resampled.width != (int32_t)aw || resampled.height != (int32_t)ah) {
    // A source no wider than asked comes back at its own size: sample that instead.
    aw = (uint32_t)resampled.width;
    ah = (uint32_t)resampled.height;
  }
  // From here the mask belongs to the caller, which frees it on success and on failure; the
  // returns below therefore leave it allocated.
  rc = FbAllocImage(heap, mask, aw, ah, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &resampled);
    return rc;
  }
  uint8_t* m = mask->plane[0].data;
  const size_t count = (size_t)aw * ah;
  std::memset(m, 0, count);
  rc = ClassifySkin(resampled, m);
  FbFreeImage(heap, &resampled);
  if (rc != SFB_OK) return rc;
  // 97 is not negative, so the caller still measures its faces, on an all-zero mask.
  if (std::none_of(m, m + count, [](uint8_t v) { return v != 0; })) return SFB_PARTIAL;

  // A 3 x 3 opening: erode (0 wherever a zero is near), then dilate back.
  FbHeapBlock tmp(heap, (uint32_t)count);
  if (!tmp) return SFB_ERR_NO_MEMORY;
  if (FbDilateMaskValue(heap, m, aw, ah, tmp.bytes(), 1, 0, 254) != SFB_OK ||
      FbDilateMaskValue(heap, tmp.bytes(), aw, ah, m, 1, 254, 0) != SFB_OK)
    return SFB_ERR_NO_MEMORY;
  for (size_t i = 0; i < count; ++i) m[i] = m[i] ? 1 : 0;

  FbComponentLink list;
  FbComponentListInit(&list);
  const int32_t rect[4] = {0, 0, (int32_t)aw - 1, (int32_t)ah - 1};
  rc = FbFindComponents(fb, mask, &list, rect, 1);
  if (rc == SFB_PARTIAL) return SFB_PARTIAL;
  if (rc != SFB_OK) {
    FbReleaseComponents(heap, &list);
    return rc;
  }
  // Each region holds its own pixels in c->mask, so the mask can be cleared here and rebuilt from
  // the accepted regions alone.
  std::memset(m, 0, count);
  std::vector<FbComponent*> regions;
  for (FbComponentLink* l = list.next; l != &list; l = l->next) regions.push_back(FbComponentOf(l));
  // A region must have more than 75 pixels per 76800 of analysis area: 320 x 240 gives T = 75, 320
  // x 180 gives 56.
  const uint64_t T = (uint64_t)fb->analysisWidth * (uint64_t)fb->analysisHeight * 75 / 76800;
  uint32_t largest = 0;
  for (const FbComponent* c : regions) largest = std::max(largest, c->count);
  int32_t status = SFB_PARTIAL;
  if (largest > T) {
    std::vector<uint8_t> valid(regions.size()), attached(regions.size(), 0);
    // valid means large enough and not yet refused, attached means a face was found on it. Both
    // outcomes are final for a region, so with several faces the first one whose eye midpoint
    // falls in the region's box decides.
    for (size_t r = 0; r < regions.size(); ++r) valid[r] = regions[r]->count > T ? 1 : 0;
    const int64_t sx = (int64_t)aw * 1024 / image->width;
    const int64_t sy = (int64_t)ah * 1024 / image->height;
    for (int32_t i = 0; i < n; ++i) {
      const FbBox box = ScaleBox(faces[i].box, sx, sy);
      const FbBox e1 = ScaleBox(faces[i].eye1, sx, sy);
      const FbBox e2 = ScaleBox(faces[i].eye2, sx, sy);
      const int32_t mx = (e1.x + e1.w / 2 + e2.x + e2.w / 2) / 2;
      const int32_t my = (e1.y + e1.h / 2 + e2.y + e2.h / 2) / 2;
      const bool geometry = FbCheckFaceGeometry(&box, &e1, &e2, (int32_t)aw, (int32_t)ah) != 0;
      for (size_t r = 0; r < regions.size(); ++r) {
        const FbComponent* c = regions[r];
        if (!valid[r] || attached[r]) continue;
        if (mx < c->x1 || mx > c->x2 || my < c->y1 || my > c->y2) continue;
        const int32_t bw = c->x2 - c->x1 + 1;
        int32_t hits = 0;
        // Counts region pixels in the 5 x 5 square around the eye midpoint, cut to the region's
        // box so that the index stays inside c->mask. Two hits are enough.
        for (int32_t y = std::max(my - 2, c->y1); y <= std::min(my + 2, c->y2); ++y)
          for (int32_t x = std::max(mx - 2, c->x1); x <= std::min(mx + 2, c->x2); ++x)
            hits += c->mask[(size_t)(y - c->y1) * bw + (x - c->x1)] != 0;
        if (hits >= 2 && geometry) attached[r] = 1;
        else valid[r] = 0;
      }
    }
    bool written = false;
    for (size_t r = 0; r < regions.size(); ++r) {
      if (!attached[r]) continue;
      const FbComponent* c = regions[r];
      const int32_t bw = c->x2 - c->x1 + 1, bh = c->y2 - c->y1 + 1;
      for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x)
          if (c->mask[(size_t)y * bw + x] == 3) {
            m[(size_t)(y + c->y1) * aw + (x + c->x1)] = 1;
            written = true;
          }
    }
    status = written ? SFB_OK : SFB_PARTIAL;
  }
  FbReleaseComponents(heap, &list);
  return status;
}

// Steps 14 to 22 for one face: 0 with the contour stored, else 97 or an error.
int32_t MeasureFace(FbBeautifier* fb, const GT_IMAGE* image, const GT_IMAGE& mask,
                    const FbFace& face, FbFaceContour* out) {
  // Turns the face's part of the mask upright, counts skin per column in a band around the eyes,
  // and limits the outermost skin columns by the eye distance. The output is written only at the
  // very end, so an early return leaves it untouched.
  const int32_t W = image->width, H = image->height;
  if (!FbCheckFaceGeometry(&face.box, &face.eye1, &face.eye2, W, H)) return SFB_ERR_BAD_ARGUMENT;
  if (Empty(face.eye1) || Empty(face.eye2) || !FbImageUsable(&mask)) return SFB_PARTIAL;
  const int32_t anaW = fb->analysisWidth, anaH = fb->analysisHeight;
  if (anaW <= 0 || anaH <= 0) return SFB_PARTIAL;
  const int64_t sx = (int64_t)anaW * 1024 / W, sy = (int64_t)anaH * 1024 / H;
  const FbBox box = ScaleBox(face.box, sx, sy);
  const FbBox e1 = ScaleBox(face.eye1, sx, sy);
  const FbBox e2 = ScaleBox(face.eye2, sx, sy);
  // The boxes were scaled to the analysis size but are about to be cut from the mask, so they are
  // tested against the mask's own dimensions.
  if (!FbCheckFaceGeometry(&box, &e1, &e2, mask.width, mask.height)) return SFB_PARTIAL;

  int32_t deg = 0;
  uint32_t dist = 0;
  FbBoxAngleDistance(&face.eye1, &face.eye2, face.roll, &deg, &dist);
  const int32_t k = FbRotationIndex(deg);
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  const FbPoint c = {box.x + box.w / 2, box.y + box.h / 2};
  // The upright region is the bounding box of the turned face box: 60 x 80 stays 60 x 80 at 0
  // degrees and becomes 80 x 60 at 90.
  const FbSize size = {FbRnd16(box.w * std::abs(C) + box.h * std::abs(S)),
                       FbRnd16(box.h * std::abs(C) + box.w * std::abs(S))};
  if (size.w <= 0 || size.h <= 0) return SFB_PARTIAL;
  uint8_t* R = nullptr;
  int32_t rc = FbExtractRotatedRegionPlanar(0, fb->heap, &mask, &c, &size, deg, 1, &R);
  if (rc != SFB_OK) return rc;
  // Frees the extracted region on every return below, including the one for a failed allocation.
  struct Release {
    FbHeap* heap;
    uint8_t* p;
    ~Release() { FbHeapFree(heap, p); }
  } upright{fb->heap, R};

  // Rotates an eye centre about the face-box centre and shifts it to the middle of the upright
  // region. Without rotation, an eye 12 left of and 20 above the centre of a 60 x 80 region lands
  // at (18, 20).
  const auto turn = [&](const FbBox& e, int32_t* x, int32_t* y) {
    const int64_t ex = e.x + e.w / 2 - c.x, ey = e.y + e.h / 2 - c.y;
    *x = FbRnd16(ex * C - ey * S) + size.w / 2;
    *y = FbRnd16(ey * C + ex * S) + size.h / 2;
  };
  int32_t e1x, e1y, e2x, e2y;
  turn(e1, &e1x, &e1y);
  turn(e2, &e2x, &e2y);
  const int32_t mx = (e1x + e2x) / 2, my = (e1y + e2y) / 2;

  std::vector<int32_t> sums;
  try {
    sums.assign((size_t)size.w, 0);
  } catch (...) {
    return SFB_ERR_NO_MEMORY;
  }
  // The band runs from an eighth of the height above the eye line to a quarter below it: height 80
  // and my = 30 give rows 20 to 50.
  const int32_t r0 = std::max(my - size.h / 8, 0), r1 = std::min(my + size.h / 4, size.h - 1);
  for (int32_t y = r0; y <= r1; ++y)
    for (int32_t x = 0; x < size.w; ++x) sums[(size_t)x] += R[(size_t)y * size.w + x];
  const int32_t t = size.h / 16;
  // These starting values stay when no column has enough skin; the clamps below then turn them
  // into limits derived from the eye distance, so missing skin is not an error.
  int32_t left = 0, right = size.w;
  for (int32_t x = 0; x < size.w; ++x)
    if (sums[(size_t)x] > t) {
      left = x;
      break;
    }
  for (int32_t x = size.w - 1; x >= 0; --x)
    if (sums[(size_t)x] > t) {
      right = x;
      break;
    }

  const int64_t dx = e2x - e1x, dy = e2y - e1y;
  const int32_t d = (int32_t)FbIntSqrt((uint32_t)std::min<int64_t>(dx * dx + dy * dy, 0xFFFFFFFFll));
  // Each side must lie between 1.5 and 2.2 eye distances from the midpoint. With d = 20 and mx =
  // 50, left is held to 6..20 and right to 80..94.
  const int32_t a = 3 * d / 2, b = 11 * d / 5;
  left = std::clamp(left, mx - b, mx - a);
  right = std::clamp(right, mx + a, mx + b);
  const int64_t sc = (int64_t)fb->boundWidth * 1024 / anaW;
  // Averages the found edge with the nearer limit, relative to the eye midpoint. For left = 12, mx
  // = 50 and a = 30 that is (12 + 20) / 2 - 50 = -34, or -68 when the bound width is twice the
  // analysis width.
  const int32_t leftOffset = FbRnd10((int64_t)((left + (mx - a)) / 2 - mx) * sc);
  const int32_t rightOffset = FbRnd10((int64_t)((right + (mx + a)) / 2 - mx) * sc);

  // The rotated, widened face box in image pixels.
  const FbBox& f = face.box;
  const int64_t ddx = (int64_t)(face.eye1.x + face.eye1.w / 2) - (face.eye2.x + face.eye2.w / 2);
  const int64_t ddy = (int64_t)(face.eye1.y + face.eye1.h / 2) - (face.eye2.y + face.eye2.h / 2);
  const int64_t d2 = FbIntSqrt((uint32_t)std::min<int64_t>(ddx * ddx + ddy * ddy, 0xFFFFFFFFll));
  // A is added at the top and again at the bottom, B is split between the sides. A 200 x 200 box
  // with d2 = 90 gets A = 83 and B = 160, so it grows to 366 high and 360 wide; negative values
  // shrink it.
  const int64_t A = (5 * d2 - f.h) / 3, B = 4 * d2 - f.w;
  const int64_t cx = f.x + f.w / 2, cy = f.y + f.h / 2;
  const int64_t X0 = f.x - B / 2 - cx, X1 = f.x + f.w - 1 + B / 2 - cx;
  const int64_t Y0 = f.y - A - cy, Y1 = f.y + f.h - 1 + A - cy;
  // Rounds to the nearest 5 degree table entry, negative angles included: 13 gives index 3 (15
  // degrees), -7 gives 71 (355 degrees).
  const int32_t k2 = ((deg + 362) % 360 + 360) % 360 / 5;
  const int64_t C2 = FbCos5Table[k2], S2 = FbSin5Table[k2];
  const auto place = [&](int64_t X, int64_t Y, int32_t p[2]) {
    p[0] = (int32_t)(FbRnd16(C2 * X - S2 * Y) + cx);
    p[1] = (int32_t)(FbRnd16(S2 * X + C2 * Y) + cy);
  };
  out->leftOffset = leftOffset;
  out->rightOffset = rightOffset;
  out->refWidth = f.w;
  out->refHeight = f.h;
  out->centreX = (int32_t)cx;
  out->centreY = (int32_t)cy;
  // Inside relies on this corner order, which goes round the box from its unrotated top left.
  place(X0, Y0, out->corner[0]);
  place(X1, Y0, out->corner[1]);
  place(X1, Y1, out->corner[2]);
  place(X0, Y1, out->corner[3]);
  out->computed = 1;
  out->valid = 1;
  return SFB_OK;
}

// One cross-product test per edge, all strict, so a point on an edge is outside: in the square
// (0,0), (10,0), (10,10), (0,10), the point (5,5) passes and (5,0) fails.
bool Inside(const int32_t P[4][2], int32_t qx, int32_t qy) {
  const auto x = [&](int i) { return (int64_t)P[i][0]; };
  const auto y = [&](int i) { return (int64_t)P[i][1]; };
  return (y(1) - y(0)) * (qx - x(0)) < (x(1) - x(0)) * (qy - y(0)) &&
         (y(3) - y(0)) * (qx - x(0)) > (x(3) - x(0)) * (qy - y(0)) &&
         (y(3) - y(2)) * (qx - x(2)) < (qy - y(2)) * (x(3) - x(2)) &&
         (y(2) - y(1)) * (qx - x(1)) < (qy - y(1)) * (x(2) - x(1));
}

// True when face j rejects the contour of face i (box bi from FbFaceContourBox).
bool Rejects(const FbBeautifier* fb, const FbFaceContour& ci, const int32_t bi[4],
             const FbFace& fj) {
  // Looks for a corner of either shape inside the other first, and compares the two contour boxes
  // only when neither is found.
  const FbBox& b = fj.box;
  const int32_t q[4][2] = {{b.x, b.y},
                           {b.x + b.w - 1, b.y},
                           {b.x + b.w - 1, b.y + b.h - 1},
                           {b.x, b.y + b.h - 1}};
  for (const auto& Q : q)
    if (Inside(ci.corner, Q[0], Q[1])) return true;
  for (const auto& P : ci.corner)
    if (b.x < P[0] && P[0] < b.x + b.w - 1 && b.y < P[1] && P[1] < b.y + b.h - 1) return true;
  int32_t bj[4];
  FbFaceContourBox(fb, 0, 0, &fj, bj);
  if (bj[2] == 0 && bj[3] == 0) return false;
  const bool touch = std::max(bi[0], bj[0]) <= std::min(bi[0] + bi[2], bj[0] + bj[2]) &&
                     std::max(bi[1], bj[1]) <= std::min(bi[1] + bi[3], bj[1] + bj[3]);
  // Of two touching boxes only the smaller loses: 100 x 100 is rejected against 120 x 90. Equal
  // areas reject neither.
  return touch && (int64_t)bi[2] * bi[3] < (int64_t)bj[2] * bj[3];
}

}  // namespace

// Scales down but not up, truncating the shorter side: 1280 x 720 gives 320 x 180. A very thin
// image such as 4000 x 3 ends with a height of 0, which BuildMask refuses.
void FbSkinMaskSize(uint32_t width, uint32_t height, uint32_t format, uint32_t* aw,
                    uint32_t* ah) {
  uint32_t w, h;
  if (width >= height) {
    w = std::min(width, 320u);
    h = width ? (uint32_t)((uint64_t)height * w / width) : 0;
  } else {
    h = std::min(height, 320u);
    w = height ? (uint32_t)((uint64_t)width * h / height) : 0;
  }
  if ((format >> 29) == 1) w &= ~1u;   // 4:2:2 and 4:2:0
  if ((format >> 28) == 3) h &= ~1u;   // 4:2:0
  *aw = w;
  *ah = h;
}

int32_t FbAnalyzeFaceContour(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n) {
  if (!fb || !image || (n > 0 && !faces)) return SFB_ERR_BAD_ARGUMENT;
  if (image->width <= 0 || image->height <= 0) return SFB_ERR_BAD_ARGUMENT;
  if (n < 0) n = 0;
  FbHeap* heap = fb->heap;
  // Zeroed because the failure path frees it even when BuildMask returned before allocating it.
  GT_IMAGE mask{};
  const int32_t maskStatus = BuildMask(fb, image, faces, n, &mask);
  if (maskStatus < 0) {
    FbFreeImage(heap, &mask);
    return maskStatus;
  }

  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < n; ++i) {
    FbFaceAnalysis* rec = RecordOf(fb, faces[i].id);
    if (!rec) continue;
    // A contour that is still valid is not measured again and counts as 97, but it goes through
    // the collision pass with the current faces.
    if (rec->contour.valid) {
      status = FbFoldStatus(status, SFB_PARTIAL);
      continue;
    }
    // Measured on a copy, so a failure clears only the valid flag and the other fields keep their
    // values.
    FbFaceContour measured = rec->contour;
    const int32_t s = MeasureFace(fb, image, mask, faces[i], &measured);
    if (s == SFB_OK) rec->contour = measured;
    else rec->contour.valid = 0;
    status = FbFoldStatus(status, s);
  }
  FbFreeImage(heap, &mask);

  // Collision pass: a contour that runs into another face is dropped.
  for (int32_t i = 0; i < n; ++i) {
    FbFaceAnalysis* rec = RecordOf(fb, faces[i].id);
    if (!rec || rec->contour.valid != 1) continue;
    int32_t bi[4];
    FbFaceContourBox(fb, 0, 0, &faces[i], bi);
    if (bi[2] == 0 && bi[3] == 0) {
      rec->contour.valid = 0;
      continue;
    }
    bool rejected = false;
    for (int32_t j = 0; j < n && !rejected; ++j)
      if (j != i) rejected = Rejects(fb, rec->contour, bi, faces[j]);
    if (rejected) {
      rec->contour.valid = 0;
    } else {
      rec->contour.valid = 1;
      rec->effectMask |= 1u << FB_EFFECT_FACE_SLIM;
    }
  }
  // The status was settled while measuring; contours dropped by the collision pass do not change
  // it.
  return status;
}
