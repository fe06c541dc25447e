/*
 * Brightens the shadowed skin below both eyes of each usable face by raising luma samples in the
 * bound image. FbRemoveDarkCircles decodes one weight template, then for each eye turns a copy of
 * it, has FbDarkCircleRegion build a mask with its placement, cuts the three to the image with
 * FbClipRegionToImage and hands them to FbLiftDarkCircle. Rectangle, mask and template describe
 * the same area, so they must be clipped together and before the lift, which refuses a rectangle
 * that leaves the image. Working buffers come from the beautifier's heap and are released per eye.
 */
#include "facelib/beautifier/FbDarkCircles.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbLumaPatch.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbFaceAnalysis.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>

namespace {

FbBox ToImage(const FbBeautifier* fb, const FbBox& b) {
  const int32_t sx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t sy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  return {FbScaleValue(b.x, sx), FbScaleValue(b.y, sy), FbScaleValue(b.w, sx),
          FbScaleValue(b.h, sy)};
}

// Wraps the buffer without copying it, rows packed at stride w. Freeing the returned record
// through FbFreeImage is what releases the buffer, so the raw pointer must not be freed as well.
GT_IMAGE Grey(uint8_t* data, uint32_t w, uint32_t h) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = (int32_t)w;
  g.height = (int32_t)h;
  g.plane[0].stride = w;
  g.plane[0].data = data;
  return g;
}

// std::clamp needs lo <= hi. Raising hi to lo makes an empty range give lo instead of undefined
// behaviour.
int32_t Limit(int64_t v, int64_t lo, int64_t hi) { return (int32_t)std::clamp(v, lo, std::max(lo, hi)); }

}  // namespace

void FbDarkCircleRegion(FbHeap* heap, const int32_t eye[4], int32_t angle, GT_IMAGE* mask,
                        int32_t rect[4]) {
  if (!mask || !rect) return;
  std::memset(mask, 0, sizeof(*mask));
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  if (!heap || !eye || angle < -180 || angle > 180) return;
  const int32_t x = eye[0], y = eye[1], w = eye[2], h = eye[3];
  // The region is one and a half eye widths wide and about three quarters of the eye height high.
  // An eye of 40 x 20 gives W = 60 and H = 15, cut to the even 60 x 14.
  const int32_t W = w + (w >> 1), H = h - (h >> 2);
  const int32_t Wm = W & ~1, Hm = H & ~1;
  if (Wm <= 0 || Hm <= 0) return;
  uint8_t* upright = FbHeapAllocArray<uint8_t>(heap, (uint64_t)Wm * (uint64_t)Hm);
  if (!upright) return;
  std::memset(upright, 255, (size_t)Wm * (size_t)Hm);
  uint8_t* turned = nullptr;
  uint32_t mw = 0, mh = 0;
  const int32_t rc = FbRotateMask(heap, upright, Wm, Hm, -angle, &turned, &mw, &mh);
  FbHeapFree(heap, upright);
  if (rc != SFB_OK) return;
  mh &= ~1u;
  // Drops the last column by packing the rows to the new stride. Row 0 is already in place, and
  // going upward with memmove matters because each row slides left by r samples and overlaps its
  // own old position.
  if (mw & 1) {
    for (uint32_t r = 1; r < mh; ++r) std::memmove(turned + r * (mw - 1), turned + r * mw, mw - 1);
    mw -= 1;
  }
  if (mw == 0 || mh == 0) {
    FbHeapFree(heap, turned);
    return;
  }
  *mask = Grey(turned, mw, mh);

  const int64_t cx = x + (w >> 1), cy = y + (h >> 1);
  // Offset from the eye centre to the centre of the unturned region, which starts a quarter of the
  // eye height above the eye's lower edge. For the eye {100, 80, 40, 20} it is (0, 12); it is then
  // turned by the angle, so the region stays under a tilted eye.
  const int64_t dx = (int64_t)(x - (w >> 2)) + (W >> 1) - cx;
  const int64_t dy = (int64_t)(y + h - (h >> 2)) + (H >> 1) - cy;
  // Picks the nearest 5 degree table entry; the added 360 keeps negative angles in range. Angle 7
  // gives 369 % 360 / 5 = 1 (5 degrees), 8 gives 2 (10 degrees), and -180 gives 36.
  const int32_t k = ((angle + 362) % 360) / 5;
  const int64_t c = FbCos5Table[(size_t)k], s = FbSin5Table[(size_t)k];
  const int64_t ox = FbRnd16(c * dx - s * dy), oy = FbRnd16(s * dx + c * dy);
  rect[0] = (int32_t)((cx - (int64_t)(mw / 2) + ox) & ~(int64_t)1);
  rect[1] = (int32_t)((cy - (int64_t)(mh / 2) + oy) & ~(int64_t)1);
  rect[2] = (int32_t)mw;
  rect[3] = (int32_t)mh;
}

void FbClipRegionToImage(FbBeautifier* fb, int32_t rect[4], GT_IMAGE* mask, GT_IMAGE* tmpl) {
  if (!fb || !rect || !FbImageUsable(mask) || !FbImageUsable(tmpl)) return;
  const int64_t W = fb->boundWidth, H = fb->boundHeight;
  const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  if (x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= W && y + h <= H) return;
  // Template samples per mask sample with 10 fractional bits, since the two images may differ in
  // size. With x = -10, w = 60, a 60 wide mask and a 120 wide template, fx is 2048: the mask loses
  // 10 columns (mx = 10, mw = 50), the template 20 (tx = 20, tw = 100), and the rectangle becomes
  // x = 0, w = 50.
  const int64_t fx = (int64_t)tmpl->width * 1024 / mask->width;
  const int64_t fy = (int64_t)tmpl->height * 1024 / mask->height;
  const int32_t x2 = Limit(x, 0, W - 1), y2 = Limit(y, 0, H - 1);
  const int32_t w2 = Limit(w, 0, W - x2), h2 = Limit(h, 0, H - y2);
  const int32_t mx = Limit(x2 - x, 0, mask->width - 1), my = Limit(y2 - y, 0, mask->height - 1);
  const int32_t mw = Limit(w2, 0, mask->width - mx), mh = Limit(h2, 0, mask->height - my);
  const int32_t tx = Limit(FbRnd10(mx * fx), 0, tmpl->width - 1);
  const int32_t ty = Limit(FbRnd10(my * fy), 0, tmpl->height - 1);
  const int32_t tw = Limit(FbRnd10(mw * fx), 0, tmpl->width - tx);
  const int32_t th = Limit(FbRnd10(mh * fy), 0, tmpl->height - ty);
  const int32_t mr[4] = {mx, my, mw, mh}, tr[4] = {tx, ty, tw, th};
  GT_IMAGE m2{}, t2{};
  // Both crops are made before either original is released, so that a failed crop leaves the
  // caller's pair matching its rectangle.
  const int32_t a = FbCropImage(fb->heap, mr, mask, &m2);
  const int32_t b = a == SFB_OK ? FbCropImage(fb->heap, tr, tmpl, &t2) : SFB_ERR_FAILED;
  if (a != SFB_OK || b != SFB_OK) {
    FbFreeImage(fb->heap, &m2);
    FbFreeImage(fb->heap, &t2);
    return;
  }
  FbFreeImage(fb->heap, mask);
  FbFreeImage(fb->heap, tmpl);
  *mask = m2;
  *tmpl = t2;
  rect[0] = (int32_t)(x + mx);
  rect[1] = (int32_t)(y + my);
  rect[2] = mw;
  rect[3] = mh;
}

bool FbLiftDarkCircle(FbBeautifier* fb, const int32_t rect[4], const GT_IMAGE* mask,
                      const GT_IMAGE* tmpl) {
  if (!fb || !rect || !FbImageUsable(mask) || !FbImageUsable(tmpl)) return false;
  GT_IMAGE* image = &fb->bound;
  int64_t step, offset;
  // The bound image: a YUV layout (binding has turned NV21 into NV12), never grey.
  int32_t lumaStep, lumaOffset;
  if (image->format == GT_FORMAT_GRAY8 || image->format == GT_FORMAT_NV21 ||
      !FbPlane0Luma(image->format, &lumaStep, &lumaOffset) || !image->plane[0].data)
    return false;
  step = lumaStep;
  offset = lumaOffset;
  const int64_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > image->width || y + h > image->height)
    return false;
  // The mask and the template are read over the rectangle; each must cover it.
  if (mask->width < w || mask->height < h) return false;

  GT_IMAGE p1{}, p2{};
  // The broad blur supplies the shading and the small one separates the fine detail. At w = 180
  // their sizes are 20 and 3; below w = 36 both are 3.
  if (FbBlurredLumaPatch(fb, rect, (uint32_t)std::max<int64_t>(3, w / 9), &p1) != SFB_OK) return false;
  if (FbBlurredLumaPatch(fb, rect, (uint32_t)std::max<int64_t>(3, w / 80), &p2) != SFB_OK) {
    FbFreeImage(fb->heap, &p1);
    return false;
  }
  const uint8_t* P1 = p1.plane[0].data;
  uint8_t* P2 = p2.plane[0].data;

  uint64_t sum = 0, count = 0;
  for (int64_t j = 0; j < h; j += 2)
    for (int64_t i = 0; i < w; i += 2)
      if (mask->plane[0].data[j * mask->plane[0].stride + i]) sum += P1[j * w + i], ++count;
  if (count == 0) {
    FbFreeImage(fb->heap, &p1);
    FbFreeImage(fb->heap, &p2);
    return false;
  }
  // 77143 / 65536 is about 1.177, so the level aimed at lies some 18 percent above the mean under
  // the mask: a mean of 100 gives T = 117. The mean comes from every second row and column.
  const uint32_t T = (uint32_t)std::min<uint64_t>(255, ((sum / count) * 77143) >> 16);

  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)i;
  // Below 2 the first segment would have no length, so the curve stays the identity. For T = 117
  // the nodes are (0, 0), (58, 87), (117, 117), (255, 255), and an input of 80 becomes 87 + 22 *
  // 30 / 59 = 98.
  if (T > 1) {
    const uint32_t X[4] = {0, T >> 1, T, 255}, Y[4] = {0, (3 * T) >> 2, T, 255};
    for (int k = 0; k < 3; ++k) {
      if (X[k + 1] == X[k]) continue;  // T = 255: the last segment is empty
      for (uint32_t v = X[k]; v <= X[k + 1]; ++v)
        curve[v] = (uint8_t)(Y[k] + (v - X[k]) * (Y[k + 1] - Y[k]) / (X[k + 1] - X[k]));
    }
  }

  // Strength as a 16-bit fraction: 255 gives 65536, which passes the template weight through
  // unchanged, and 128 gives 32896, about half.
  const uint32_t s = (uint32_t)((uint64_t)fb->config.strength[FB_EFFECT_DARK_CIRCLES] * 65536 / 255);
  // The template is stepped in 16.16 fixed point and read at the truncated position. As the step
  // is rounded down, the last column and row still fall inside it.
  const uint64_t sx = ((uint64_t)tmpl->width << 16) / (uint64_t)w;
  const uint64_t sy = ((uint64_t)tmpl->height << 16) / (uint64_t)h;
  uint64_t ty = 0;
  for (int64_t j = 0; j < h; ++j, ty += sy) {
    uint8_t* row = image->plane[0].data + (y + j) * (int64_t)image->plane[0].stride + offset;
    const uint8_t* trow = tmpl->plane[0].data + (ty >> 16) * tmpl->plane[0].stride;
    uint64_t tx = 0;
    for (int64_t i = 0; i < w; ++i, tx += sx) {
      uint8_t* pv = row + (x + i) * step;
      const int32_t L = *pv;
      // The difference from the small blur carries the detail over to the lifted shading. With the
      // curve for T = 117, a broad blur of 80, L = 84 and a small blur of 82 give 98 + 2 = 100.
      const int32_t target = std::clamp(curve[P1[j * w + i]] + (L - P2[j * w + i]), 0, 255);
      P2[j * w + i] = (uint8_t)target;
      if (target <= L) continue;
      const uint32_t t = trow[tx >> 16];
      const uint32_t a = (t * s) >> 16;
      *pv = (uint8_t)(((a * (uint32_t)(target - L) + 255u * (uint32_t)L) * 257u) >> 16);
    }
  }
  FbFreeImage(fb->heap, &p1);
  FbFreeImage(fb->heap, &p2);
  return true;
}

int32_t FbRemoveDarkCircles(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  FbHeap* heap = fb->heap;
  GT_IMAGE weight{};
  const int32_t rc = FbDecodeTemplate(fb, 1, FbDarkCircleTemplate, 0, nullptr, &weight);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &weight);
    return rc;
  }
  bool corrected = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& wf = fb->work[i];
    if (!wf.inUse) continue;
    const FbBox e1 = ToImage(fb, wf.face.eye1), e2 = ToImage(fb, wf.face.eye2);
    // Both eyes are needed even to treat one, because the turn comes from the line between the two
    // boxes.
    if (e1.w == 0 || e2.w == 0) continue;
    int32_t theta = 0;
    uint32_t distance = 0;
    FbBoxAngleDistance(&e1, &e2, wf.face.roll, &theta, &distance);
    for (const FbBox& e : {e1, e2}) {
      uint8_t* turned = nullptr;
      uint32_t tw = 0, th = 0;
      // Turned afresh for each eye, since clipping may crop and release the template. A failure
      // here skips this eye and goes on with the next.
      if (FbRotateMask(heap, weight.plane[0].data, weight.width, weight.height, -theta, &turned, &tw,
                       &th) != SFB_OK)
        continue;
      GT_IMAGE tmpl = Grey(turned, tw, th), mask{};
      const int32_t eye[4] = {e.x, e.y, e.w, e.h};
      int32_t rect[4];
      FbDarkCircleRegion(heap, eye, theta, &mask, rect);
      FbClipRegionToImage(fb, rect, &mask, &tmpl);
      // When no region could be made, the rectangle is all zero and the lift returns false, so the
      // eye just does not count as corrected.
      if (FbLiftDarkCircle(fb, rect, &mask, &tmpl)) corrected = true;
      FbFreeImage(heap, &mask);
      FbFreeImage(heap, &tmpl);
    }
  }
  FbFreeImage(heap, &weight);
  return corrected ? SFB_OK : SFB_PARTIAL;
}
