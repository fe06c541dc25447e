/*
 * Attaches a caller's image to the beautifier and supplies the pixel functions for its layout.
 * Binding validates its input first, then fills the beautifier's fields and swaps NV21 chroma in
 * the caller's own buffers, so FbUnbindNv21 has to run afterwards with the same images to restore
 * them. The pixel reader differs per layout, while blending, similarity and brightness share one
 * implementation that finds the luma through the format table. The public adapter functions at the
 * end forward to the helpers in the anonymous namespace.
 */
#include "facelib/beautifier/FbBind.h"

#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>

namespace {

// No bounds are checked here; callers keep x and y inside the plane. The row offset is computed in
// 64 bits so that a large image cannot overflow it.
const uint8_t* At(const GT_IMAGE* image, int p, int64_t x, int64_t y) {
  return image->plane[p].data + y * (int64_t)image->plane[p].stride + x;
}

// Byte offset of the luma of column x in a row: 1 for planar, 2 for packed images.
struct LumaLayout {
  int64_t step, offset;
};
// An unknown format, or one whose luma is outside plane 0, falls back to one byte per pixel,
// because the callers address plane 0 in any case.
LumaLayout Luma(const GT_IMAGE* image) {
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  if (!f || f->luma.plane != 0) return {1, 0};
  return {f->luma.step, f->luma.offset};
}

// The 64-bit parameters let x + w be formed from 32-bit rectangles without overflow. An empty
// rectangle counts as outside.
bool RectInside(const GT_IMAGE* image, int64_t x, int64_t y, int64_t w, int64_t h) {
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= image->width && y + h <= image->height;
}

// Missing input is a successful no-op. The template and mask are both indexed with tw as the row
// pitch, not their strides, so both must be tightly packed and the mask must have the template's
// size.
int32_t BlendCatchlight(GT_IMAGE* image, const GT_IMAGE* templ, const GT_IMAGE* mask,
                        const int32_t rect[4], uint32_t strength) {
  if (!image || !templ || !mask || !rect || !templ->plane[0].data || !mask->plane[0].data ||
      !image->plane[0].data)
    return SFB_OK;
  const int64_t tw = templ->width, th = templ->height;
  if (th <= 0 || tw <= 0) return SFB_OK;
  const LumaLayout L = Luma(image);
  // The template's first pixel, centred in the rectangle (halving toward minus
  // infinity when the template is the larger).
  const int64_t x0 = rect[0] + (((int64_t)rect[2] + 1 - tw) >> 1);
  // With a rectangle size of 10 and a template of 4 the offset is (10 + 1 - 4) >> 1 = 3. With 4
  // and 10 it is -5 >> 1 = -3, so the template sticks out by 3 on both sides.
  const int64_t y0 = rect[1] + (((int64_t)rect[3] + 1 - th) >> 1);
  for (int64_t j = 0; j < th; ++j) {
    const int64_t y = y0 + j;
    if (y < 0 || y >= image->height) continue;
    for (int64_t i = 0; i < tw; ++i) {
      const int64_t x = x0 + i;
      if (x < 0 || x >= image->width) continue;
      uint8_t* pv = image->plane[0].data + y * (int64_t)image->plane[0].stride + L.step * x + L.offset;
      const int32_t v = *pv, t = templ->plane[0].data[j * tw + i];
      const int32_t m = mask->plane[0].data[j * tw + i];
      const int32_t lo = std::max(v + t - 255, 0);
      // For v = 100 and t = 200, lo is 45 and the upper bound 255, so s = (40000 * 210 >> 16) + 45
      // = 173. A template value of 0 gives s = 0 and leaves the pixel alone.
      const int32_t s = ((t * t * (std::min(v + t, 255) - lo)) >> 16) + lo;
      // Pixels are only ever brightened. Strength 256 with mask 255 applies nearly the whole
      // difference: for s - v = 73 the step is 72.
      if (s > v) *pv = (uint8_t)(v + (int32_t)(((uint64_t)(s - v) * strength * m) >> 16));
    }
  }
  return SFB_OK;
}

int32_t MirrorSimilarity(const GT_IMAGE* image, const int32_t a[4], const int32_t b[4]) {
  if (!FbImageUsable(image) || !a || !b || !image->plane[0].data) return 0;
  if (a[2] <= 0 || a[3] <= 0 || b[2] <= 0 || b[3] <= 0) return 0;
  // Both rectangles are read at a's size; b from its right end.
  const int64_t w = a[2], h = a[3];
  // Aligning on the right end means a wider b loses its left columns and a narrower b is extended
  // to the left. With b at 50, 20 wide, and a 16 wide, columns 69 down to 54 are read.
  const int64_t bx = (int64_t)b[0] + b[2] - w;
  if (!RectInside(image, a[0], a[1], w, h) || !RectInside(image, bx, b[1], w, h)) return 0;
  const LumaLayout L = Luma(image);
  int64_t sp = 0, sq = 0, spp = 0, sqq = 0, spq = 0;
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* rowA = At(image, 0, 0, a[1] + r);
    const uint8_t* rowB = At(image, 0, 0, b[1] + r);
    for (int64_t i = 0; i < w; ++i) {
      const int64_t p = rowA[L.step * (a[0] + i) + L.offset];
      const int64_t q = rowB[L.step * ((int64_t)b[0] + b[2] - 1 - i) + L.offset];
      sp += p;
      sq += q;
      spp += p * p;
      sqq += q * q;
      spq += p * q;
    }
  }
  // The sums are kept unnormalised and everything is scaled by n * n instead, which avoids
  // rounding the means but needs 128-bit products.
  const __int128 n = w * h;
  const __int128 cov = (__int128)spq * n - (__int128)sp * sq;
  const __int128 c1 = n * n * 6659, c2 = n * n * 59927;
  const __int128 sp2 = (__int128)sp * sp, sq2 = (__int128)sq * sq;
  // c1 and c2 already carry the factor 1024 of the numerators, hence the shift by 10 below the
  // line. Both denominators stay positive even for flat black regions.
  const __int128 l = (2048 * (__int128)sp * sq + c1) / ((c1 >> 10) + sp2 + sq2);
  const __int128 r = l * ((cov << 11) + c2) / ((c2 >> 10) - sp2 - sq2 + ((__int128)spp + sqq) * n);
  const __int128 c = r < 0 ? 1 : 0;
  // r has 20 fractional bits, the product of two 10-bit factors, and is rounded to 10. Subtracting
  // c makes negative halves round away from zero like positive ones.
  return (int32_t)((((r - c) >> 9) + 1) >> 1);
}

// Sums are compared, not means, so a larger rectangle weighs more. A null rectangle counts as 0,
// and a tie or a missing image gives 1.
int32_t CompareBrightness(const GT_IMAGE* image, const int32_t a[4], const int32_t b[4]) {
  uint32_t sums[2] = {0, 0};
  const int32_t* rects[2] = {a, b};
  if (image && image->plane[0].data) {
    const LumaLayout L = Luma(image);
    for (int k = 0; k < 2; ++k) {
      const int32_t* q = rects[k];
      if (!q) continue;
      // Only pixels inside the image are counted.
      const int64_t x0 = std::max<int64_t>(q[0], 0), y0 = std::max<int64_t>(q[1], 0);
      const int64_t x1 = std::min<int64_t>((int64_t)q[0] + q[2], image->width);
      const int64_t y1 = std::min<int64_t>((int64_t)q[1] + q[3], image->height);
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = At(image, 0, 0, y);
        for (int64_t x = x0; x < x1; ++x) sums[k] += row[L.step * x + L.offset];
      }
    }
  }
  return (int32_t)sums[0] > (int32_t)sums[1] ? 2 : 1;
}

// Returns false for an unknown format or one not flagged for binding, and leaves out untouched in
// that case.
bool ChooseAdapters(uint32_t format, FbPixelAdapters* out) {
  const FbFormatInfo* f = FbFormatInfoOf(format);
  if (!f || !(f->ops & FB_FORMAT_BIND)) return false;
  // The luma adapters serve every layout (FbBind.h); the pixel reader is per layout.
  *out = {nullptr, FbBlendCatchlightPlanar, FbMirrorSimilarityPlanar, FbCompareBrightnessPlanar};
  // The reader of each layout; UYVY is told from YUYV by where its luma is.
  switch (f->layout) {
    case FbLayout::PackedPairs:
      out->readPixel = f->luma.offset == 0 ? FbReadPixelYuyv : FbReadPixelUyvy;
      break;
    case FbLayout::PairPlane: out->readPixel = FbReadPixelNv12; break;
    default:
      out->readPixel = f->xShift == 0   ? FbReadPixelPlanar444
                       : f->yShift == 0 ? FbReadPixelPlanar422
                                        : FbReadPixelPlanar420;
      break;
  }
  return true;
}

// A ratio with 10 fractional bits, truncated: 1920 to 1024 gives 1920, the reverse 546.
// FbBindImages rejects zero sizes before dividing here.
int32_t Factor(int32_t size, int32_t other) {
  return (int32_t)((int64_t)size * 1024 / other);
}

}  // namespace

// Never enlarges: 4000 x 3000 with limit 1024 becomes 1024 x 768. A very thin image can end with a
// side of 0, which FbBindImages refuses.
void FbReducedSize(int32_t width, int32_t height, int32_t limit, int32_t* w, int32_t* h) {
  if (width > height) {
    *w = std::min(width, limit);
    *h = (int32_t)((int64_t)height * *w / width);
  } else {
    *h = std::min(height, limit);
    *w = height > 0 ? (int32_t)((int64_t)width * *h / height) : 0;
  }
  *w &= ~1;
  *h &= ~1;
}

// Works on the whole stride, padding included, and is its own inverse, so the same call binds and
// unbinds. A missing plane or an odd stride is skipped.
void FbSwapChromaPairs(GT_IMAGE* image) {
  GT_PLANE& p = image->plane[1];
  if (!p.data || p.stride == 0 || (p.stride & 1)) return;
  for (int64_t r = 0; r < image->height / 2; ++r) {
    uint8_t* row = p.data + r * (int64_t)p.stride;
    for (uint32_t i = 0; i + 1 < p.stride; i += 2) std::swap(row[i], row[i + 1]);
  }
}

int32_t FbDefaultProgress(void*, int32_t, int32_t) { return 0; }

int32_t FbBindImages(FbBeautifier* fb, const GT_IMAGE* analysis, GT_IMAGE* working,
                     GT_IMAGE* image, FbProgress progress, void* user) {
  if (!fb || !image) return SFB_ERR_BAD_ARGUMENT;
  // Everything is checked before anything is changed.
  const uint32_t format = image->format == GT_FORMAT_NV21 ? (uint32_t)GT_FORMAT_NV12 : image->format;
  FbPixelAdapters adapters{};
  if (!ChooseAdapters(format, &adapters)) return SFB_ERR_UNSUPPORTED;
  if (image->width <= 0 || image->height <= 0 || !FbImagePlanesPresent(image))
    return SFB_ERR_BAD_ARGUMENT;
  const int32_t W = image->width, H = image->height;
  int32_t ww, wh, aw, ah;
  if (working) {
    if (working->width <= 0 || working->height <= 0 || !FbImagePlanesPresent(working))
      return SFB_ERR_BAD_ARGUMENT;
    ww = working->width & ~1;
    wh = working->height & ~1;
  } else {
    FbReducedSize(W, H, 1024, &ww, &wh);
  }
  FbReducedSize(W, H, 320, &aw, &ah);
  // The zero tests also protect the divisions in Factor further down.
  if (ww > W || wh > H || ah > H || aw > W || ww == 0 || wh == 0 || aw == 0 || ah == 0)
    return SFB_ERR_BAD_ARGUMENT;

  // This copies the record, not the pixels: bound shares its planes with the caller, so the swap
  // through image below is seen by both.
  fb->bound = *image;
  fb->bound.format = format;
  fb->boundWidth = W;
  fb->boundHeight = H;
  // The caller's record keeps saying NV21 while its bytes are in NV12 order, until unbinding.
  fb->boundNv21 = image->format == GT_FORMAT_NV21;
  if (fb->boundNv21) FbSwapChromaPairs(image);
  fb->adapters = adapters;
  if (working) {
    fb->working = *working;
    fb->workingOwned = 0;
    fb->workingNv21 = working->format == GT_FORMAT_NV21;
    if (fb->workingNv21) {
      fb->working.format = GT_FORMAT_NV12;
      FbSwapChromaPairs(working);
    }
  } else {
    fb->working = GT_IMAGE{};
    fb->workingOwned = 1;  // made by the beautifier when an effect needs it
    fb->workingNv21 = 0;
  }
  // The analysis pointer is only tested for null; its planes are not stored here.
  fb->analysis = GT_IMAGE{};
  fb->analysisOwned = analysis ? 0 : 1;
  fb->workingWidth = ww;
  fb->workingHeight = wh;
  fb->analysisWidth = aw;
  fb->analysisHeight = ah;
  fb->scale[FB_SCALE_WORKING_TO_IMAGE_X] = Factor(W, ww);
  fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y] = Factor(H, wh);
  fb->scale[FB_SCALE_ANALYSIS_TO_IMAGE_X] = Factor(W, aw);
  fb->scale[FB_SCALE_ANALYSIS_TO_IMAGE_Y] = Factor(H, ah);
  fb->scale[FB_SCALE_IMAGE_TO_WORKING_X] = Factor(ww, W);
  fb->scale[FB_SCALE_IMAGE_TO_WORKING_Y] = Factor(wh, H);
  // Installing the default means the stored callback is never null after a successful bind.
  fb->progress = progress ? progress : FbDefaultProgress;
  fb->progressUser = user;
  fb->bindState = 1;
  return SFB_OK;
}

void FbUnbindNv21(FbBeautifier* fb, GT_IMAGE* image, GT_IMAGE* working) {
  if (!fb) return;
  if (fb->boundNv21 && image) FbSwapChromaPairs(image);
  if (fb->workingNv21 && working) FbSwapChromaPairs(working);
  // Clearing the markers makes a second call harmless; otherwise it would swap the bytes once
  // more.
  fb->boundNv21 = fb->workingNv21 = 0;
}

void FbReadPixelYuyv(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  const uint8_t* row = At(image, 0, 0, y);
  // Rounds the byte offset down to the four-byte group shared by two pixels. For x = 5 it is 8, so
  // luma is byte 10 and chroma bytes 9 and 11.
  const int64_t pair = 2 * (int64_t)x - ((2 * (int64_t)x) & 2);
  out[0] = row[2 * (int64_t)x];
  out[1] = row[pair + 1];
  out[2] = row[pair + 3];
}
void FbReadPixelUyvy(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  const uint8_t* row = At(image, 0, 0, y);
  // For x = 5 the group again starts at 8, with luma at byte 11 and chroma at 8 and 10.
  const int64_t pair = 2 * (int64_t)x - ((2 * (int64_t)x) & 2);
  out[0] = row[2 * (int64_t)x + 1];
  out[1] = row[pair];
  out[2] = row[pair + 2];
}
void FbReadPixelPlanar444(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  out[0] = *At(image, 0, x, y);
  out[1] = *At(image, 1, x, y);
  out[2] = *At(image, 2, x, y);
}
void FbReadPixelPlanar422(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  out[0] = *At(image, 0, x, y);
  out[1] = *At(image, 1, x >> 1, y);
  out[2] = *At(image, 2, x >> 1, y);
}
// Four pixels share a chroma sample: x = 5, y = 3 reads column 2 of row 1.
void FbReadPixelPlanar420(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  out[0] = *At(image, 0, x, y);
  out[1] = *At(image, 1, x >> 1, y >> 1);
  out[2] = *At(image, 2, x >> 1, y >> 1);
}
void FbReadPixelNv12(const GT_IMAGE* image, int32_t x, int32_t y, uint8_t out[3]) {
  out[0] = *At(image, 0, x, y);
  // A pair takes two bytes and covers two columns, so the even column is already its byte offset:
  // x = 5 gives 4.
  const uint8_t* pair = At(image, 1, x & ~1, y >> 1);
  out[1] = pair[0];
  out[2] = pair[1];
}

int32_t FbBlendCatchlightPlanar(FbBeautifier*, GT_IMAGE* image, const GT_IMAGE* templ,
                                const GT_IMAGE* mask, const int32_t rect[4], uint32_t strength) {
  return BlendCatchlight(image, templ, mask, rect, strength);
}
int32_t FbMirrorSimilarityPlanar(FbBeautifier*, const GT_IMAGE* image, const int32_t a[4],
                                 const int32_t b[4]) {
  return MirrorSimilarity(image, a, b);
}
int32_t FbCompareBrightnessPlanar(FbBeautifier*, const GT_IMAGE* image, const int32_t a[4],
                                  const int32_t b[4]) {
  return CompareBrightness(image, a, b);
}
