// Skin colour correction of a whole image, guided by its largest face: two tone
// curves (the face's inside a soft mask over the face, the surroundings' outside) and
// per-brightness colour gains toward the reference skin colours, the luma of the
// toned pixel kept through the colour step.
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t Clamp(int64_t v) { return (int32_t)(v < 0 ? 0 : v > 255 ? 255 : v); }
int32_t Luma(int32_t r, int32_t g, int32_t b) {
  return Clamp(((int64_t)19654 * r + (int64_t)38470 * g + (int64_t)7471 * b) >> 16);
}

// What every pixel of one call needs.
struct Correction {
  const int32_t* D;
  const int32_t* Base;
  const GT_IMAGE* mask;
  int32_t f, shift;  // mask scale (a power of two) and its log2 times two
  int32_t A, s;
  const uint32_t* gain[3];
};

// Mask weight at image pixel (x, y): the mask enlarged bilinearly by f, holding the
// last column and row.
int32_t MaskWeight(const Correction& c, int32_t x, int32_t y) {
  const GT_IMAGE* m = c.mask;
  const auto at = [m](int32_t i, int32_t j) -> int32_t {
    i = std::min(i, m->width - 1);
    j = std::min(j, m->height - 1);
    return m->plane[0].data[(size_t)j * m->plane[0].stride + i];
  };
  if (c.f == 1) return at(x, y);
  const int32_t i = x / c.f, j = y / c.f, u = x % c.f, v = y % c.f;
  const int32_t m00 = at(i, j), m10 = at(i + 1, j), m01 = at(i, j + 1), m11 = at(i + 1, j + 1);
  const int32_t f = c.f;
  return (f * f * m00 + f * u * (m10 - m00) + f * v * (m01 - m00) + u * v * (m11 - m10 - m01 + m00)) >>
         c.shift;
}

// The tone step of one pixel: RGB blended toward the mask-weighted curve.
void Tone(const Correction& c, int32_t y, int32_t cb, int32_t cr, int32_t m, int32_t out[3]) {
  int32_t rgb[3];
  FbYccToRgb(y, cb, cr, rgb);
  for (int k = 0; k < 3; ++k) {
    const int32_t v = rgb[k];
    const int32_t t = (c.D[v] * m + c.Base[v]) >> 8;
    out[k] = (v * 256 + (t - v) * c.A) >> 8;
  }
}

// The whole path of one pixel: tone, colour gains, the toned luma restored; new Y,
// Cb and Cr.
void FullPath(const Correction& c, int32_t y, int32_t cb, int32_t cr, int32_t m, uint8_t out[3]) {
  int32_t c1[3];
  Tone(c, y, cb, cr, m, c1);
  const int32_t Y1 = Luma(c1[0], c1[1], c1[2]);
  const int32_t S = c1[0] + c1[1] + c1[2];
  int64_t c2[3];
  for (int k = 0; k < 3; ++k)
    c2[k] = ((int64_t)c1[k] * 256 + (FbR1024((int64_t)c.gain[k][S] * c1[k]) - c1[k]) * c.s) >> 8;
  const int32_t Y2 = Luma((int32_t)c2[0], (int32_t)c2[1], (int32_t)c2[2]);
  int64_t c3[3] = {c2[0], c2[1], c2[2]};
  if (Y2 != 0) {
    const int64_t q = (int64_t)Y1 * 1024 / Y2;
    for (int k = 0; k < 3; ++k) c3[k] = FbR1024(c2[k] * q);
  }
  out[0] = (uint8_t)Clamp(((int64_t)19654 * c3[0] + (int64_t)38470 * c3[1] + (int64_t)7471 * c3[2]) >> 16);
  out[1] = (uint8_t)Clamp(((-11059 * c3[0] - 21709 * c3[1] + 32768 * c3[2]) >> 16) + 128);
  out[2] = (uint8_t)Clamp(((32768 * c3[0] - 27439 * c3[1] - 5329 * c3[2]) >> 16) + 128);
}

// Runs the correction over every chroma group of an image whose format the table
// describes: the group's first pixel takes the whole path and writes the group's
// chroma; the others read the group's chroma as it was and change only their luma.
void CorrectImage(GT_IMAGE* image, const FbFormatInfo* info, const Correction& c) {
  const int32_t W = image->width, H = image->height;
  const int32_t xs = info->xShift, ys = info->yShift;
  const int32_t cw = std::max(1, W >> xs), ch = std::max(1, H >> ys);
  const auto byte = [image](const FbSampleAt& at, int32_t col, int32_t row) -> uint8_t& {
    const GT_PLANE& p = image->plane[at.plane];
    return p.data[(size_t)row * p.stride + (size_t)col * at.step + at.offset];
  };
  for (int32_t cy = 0; cy < ch; ++cy) {
    // The last chroma row and column also cover the pixels past them.
    const int32_t y0 = cy << ys, y1 = cy == ch - 1 ? H : std::min(H, (cy + 1) << ys);
    for (int32_t cx = 0; cx < cw; ++cx) {
      const int32_t x0 = cx << xs, x1 = cx == cw - 1 ? W : std::min(W, (cx + 1) << xs);
      uint8_t& cbByte = byte(info->cb, cx, cy);
      uint8_t& crByte = byte(info->cr, cx, cy);
      const int32_t cb = cbByte, cr = crByte;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
          uint8_t& Y = byte(info->luma, x, y);
          const int32_t m = MaskWeight(c, x, y);
          if (x == x0 && y == y0) {
            uint8_t ycc[3];
            FullPath(c, Y, cb, cr, m, ycc);
            Y = ycc[0];
            cbByte = ycc[1];
            crByte = ycc[2];
          } else {
            int32_t c1[3];
            Tone(c, Y, cb, cr, m, c1);
            Y = (uint8_t)Luma(c1[0], c1[1], c1[2]);
          }
        }
    }
  }
}

// The mask's scale for a correction call: the power of two whose mask sizes these are.
int32_t MaskScale(const GT_IMAGE* image, const GT_IMAGE* mask) {
  for (int32_t f = 1; f <= (1 << 16); f *= 2) {
    int32_t w, h;
    FbSimpleMaskSize(image, f, &w, &h);
    if (w == mask->width && h == mask->height) return f;
  }
  return 0;
}

int32_t Correct(GT_IMAGE* image, const int32_t D[256], const int32_t Base[256],
                const GT_IMAGE* mask, uint8_t A, const uint32_t* gR, const uint32_t* gG,
                const uint32_t* gB, uint8_t s) {
  const FbFormatInfo* info = FbFormatInfoOf(image->format);
  if (!D || !Base || !gR || !gG || !gB || !FbImageRecordFits(image) || !FbImageUsable(mask) ||
      mask->format != GT_FORMAT_GRAY8 || !mask->plane[0].data)
    return SFB_ERR_BAD_ARGUMENT;
  Correction c{D, Base, mask, MaskScale(image, mask), 0, A, s, {gR, gG, gB}};
  if (c.f == 0) return SFB_ERR_BAD_ARGUMENT;
  for (int32_t f = c.f; f > 1; f >>= 1) c.shift += 2;
  CorrectImage(image, info, c);
  return SFB_OK;
}

bool Planar(uint32_t format) {
  return format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
         format == GT_FORMAT_YUV420_PLANAR || format == GT_FORMAT_NV12;
}
bool Packed(uint32_t format) { return format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY; }

uint32_t Family(uint32_t format) { return GT_FORMAT_FAMILY(format); }

// Undoes the NV21 handling of the binding when the call ends, whatever the path.
struct BindingGuard {
  FbBeautifier* fb;
  GT_IMAGE* image;
  ~BindingGuard() { FbUnbindNv21(fb, image, nullptr); }
};

}  // namespace

void FbSimpleMaskSize(const GT_IMAGE* image, int32_t f, int32_t* width, int32_t* height) {
  int32_t w = image->width / f, h = image->height / f;
  const uint32_t family = Family(image->format);
  if ((family == 2 || family == 3) && (w & 1)) ++w;
  if (family == 3 && (h & 1)) ++h;
  *width = w;
  *height = h;
}

int32_t FbSimpleMaskScale(int32_t width, int32_t height) {
  const int64_t R = FbR1024((int64_t)std::max(width, height) * 1024 / 640);
  if (R <= 0) return 1;
  int32_t lower = 1;
  while ((int64_t)lower * 2 <= R) lower *= 2;
  // The nearer power of two, the lower one on a tie.
  return R - lower <= 2 * (int64_t)lower - R ? lower : 2 * lower;
}

int32_t FbColourCorrectPlanar(GT_IMAGE* image, const int32_t D[256], const int32_t Base[256],
                              void* scratch, const GT_IMAGE* mask, uint8_t A,
                              const uint32_t gainR[768], const uint32_t gainG[768],
                              const uint32_t gainB[768], uint8_t s) {
  (void)scratch;
  if (!image || !mask) return SFB_ERR_BAD_ARGUMENT;
  if (!Planar(image->format)) return SFB_ERR_UNSUPPORTED;
  return Correct(image, D, Base, mask, A, gainR, gainG, gainB, s);
}

int32_t FbColourCorrectPacked(GT_IMAGE* image, const int32_t D[256], const int32_t Base[256],
                              void* scratch, const GT_IMAGE* mask, uint8_t A,
                              const uint32_t gainR[768], const uint32_t gainG[768],
                              const uint32_t gainB[768], uint8_t s) {
  (void)scratch;
  if (!image || !mask || !Packed(image->format)) return SFB_ERR_BAD_ARGUMENT;
  return Correct(image, D, Base, mask, A, gainR, gainG, gainB, s);
}

int32_t FbProcessSimple(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces, int32_t n,
                        const uint32_t params[3]) {
  if (!fb || !image || !faces || !params || n <= 0 || !FbImageUsable(image))
    return SFB_ERR_BAD_ARGUMENT;
  // The caller's record is read, never written: the halved colour strength is ours.
  const uint32_t A = std::min<uint32_t>(params[1], 255);
  uint32_t B = std::min<uint32_t>(params[2], 255);
  if (A == 0 && B == 0) return SFB_PARTIAL;
  B /= 2;
  fb->usage |= FB_USAGE_PROCESS_SIMPLE;
  int32_t rc = FbSkinToneCheckFaces(fb, image, faces, n);
  if (rc != SFB_OK) return rc;
  rc = FbBindImages(fb, nullptr, nullptr, image, nullptr, nullptr);
  if (rc != SFB_OK) return rc;
  BindingGuard guard{fb, image};
  GT_IMAGE* bound = &fb->bound;  // NV21 read as NV12 while bound
  const int32_t largest = FbLargestFace(faces, n);
  if (largest < 0) return SFB_PARTIAL;
  const FbFace& face = faces[largest];
  FbHeap* heap = fb->heap;

  GT_IMAGE patch{}, copy{};
  rc = FbSkinToneCopies(fb, &face, 8, &patch, &copy);
  if (rc != SFB_OK) return rc;
  FbHeapBlock curves(heap, 512);
  FbHeapBlock tables = FbHeapBlock::Array<int32_t>(heap, 512);
  FbHeapBlock gains = FbHeapBlock::Array<uint32_t>(heap, 3 * 768);
  if (!curves || !tables || !gains) {
    FbFreeImage(heap, &patch);
    FbFreeImage(heap, &copy);
    return SFB_ERR_NO_MEMORY;
  }
  uint8_t* CI = curves.bytes();
  uint8_t* CF = CI + 256;
  for (int32_t i = 0; i < 256; ++i) CI[i] = CF[i] = (uint8_t)i;
  if (A != 0) {
    uint8_t *ic = nullptr, *fc = nullptr, *li = nullptr, *lf = nullptr;
    uint8_t iLow, high, fLow, fHigh;
    uint32_t lift, reserved;
    rc = FbSkinToneCurves(heap, &copy, &patch, &ic, &fc, &iLow, &high, &fLow, &fHigh, &lift,
                          &reserved);
    if (rc == SFB_OK) rc = FbLevelsCurve(heap, ic, iLow, high, lift, &li);
    if (rc == SFB_OK) rc = FbLevelsCurve(heap, fc, fLow, fHigh, lift, &lf);
    if (rc == SFB_OK) {
      std::memcpy(CI, li, 256);
      std::memcpy(CF, lf, 256);
    }
    for (uint8_t* p : {ic, fc, li, lf}) FbHeapFree(heap, p);
    if (rc != SFB_OK) {
      FbFreeImage(heap, &patch);
      FbFreeImage(heap, &copy);
      return rc;
    }
    // The colour is measured on the toned face.
    if (B != 0) {
      const uint32_t bytes = (uint32_t)patch.height * patch.plane[0].stride;
      for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t& p = patch.plane[0].data[i];
        p = (uint8_t)((p * (255 - A) + CF[p] * A) / 255);
      }
    }
  }
  uint32_t* gain768 = gains.as<uint32_t>();
  uint32_t k = 1024;
  if (B == 0) {
    for (uint32_t i = 0; i < 3 * 768; ++i) gain768[i] = 1024;
  } else {
    uint32_t *gR = nullptr, *gG = nullptr, *gB = nullptr;
    rc = FbSkinColourGains(fb, &patch, &gR, &gG, &gB, &k);
    if (rc == SFB_OK) {
      const uint32_t* g[3] = {gR, gG, gB};
      for (int32_t c = 0; c < 3; ++c)
        for (int32_t S = 0; S < 768; ++S) gain768[c * 768 + S] = g[c][S / 3];
    }
    FbHeapFree(heap, gR);
    FbHeapFree(heap, gG);
    FbHeapFree(heap, gB);
  }
  FbFreeImage(heap, &patch);
  FbFreeImage(heap, &copy);
  if (rc != SFB_OK) return rc;

  // The soft mask over the grown box of the same face, at 1/f of the image.
  const int32_t f = FbSimpleMaskScale(bound->width, bound->height);
  int32_t mw, mh;
  FbSimpleMaskSize(bound, f, &mw, &mh);
  GT_IMAGE mask{};
  rc = FbAllocImage(heap, &mask, (uint32_t)mw, (uint32_t)mh, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) return rc;
  const int32_t fx = face.box.x / f, fy = face.box.y / f, fw = face.box.w / f, fh = face.box.h / f;
  const int32_t sm = std::max(fw, fh);
  int32_t r[4] = {fx - sm / 8, fy - sm / 8, fw + sm / 4, fh + sm / 4};
  const uint32_t family = Family(bound->format);
  if (family == 3) {
    r[0] &= ~1, r[1] &= ~1;
    r[2] += r[2] & 1, r[3] += r[3] & 1;
  } else if (family == 2) {
    r[0] &= ~1;
    r[2] += r[2] & 1;
  }
  r[0] = std::clamp(r[0], 0, mw - 1);
  r[1] = std::clamp(r[1], 0, mh - 1);
  r[2] = std::clamp(r[2], 0, mw - r[0]);
  r[3] = std::clamp(r[3], 0, mh - r[1]);
  for (int32_t y = 0; y < mh; ++y) {
    uint8_t* row = mask.plane[0].data + (size_t)y * mask.plane[0].stride;
    std::memset(row, 0, (size_t)mw);
    if (y >= r[1] && y < r[1] + r[3]) std::memset(row + r[0], 255, (size_t)r[2]);
  }
  rc = FbBoxFilter(fb, &mask, nullptr, (uint32_t)(sm / 4), 3);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &mask);
    return rc;
  }

  int32_t* D = tables.as<int32_t>();
  int32_t* Base = D + 256;
  for (int32_t i = 0; i < 256; ++i) {
    D[i] = CF[i] - CI[i];
    Base[i] = CI[i] * 256;
  }
  const uint8_t s = (uint8_t)(((B * 180 / 255) * k / 1024) & 0xFF);
  uint8_t scratch[1024];
  if (Packed(bound->format))
    rc = FbColourCorrectPacked(bound, D, Base, scratch, &mask, (uint8_t)A, gain768, gain768 + 768,
                               gain768 + 1536, s);
  else
    rc = FbColourCorrectPlanar(bound, D, Base, scratch, &mask, (uint8_t)A, gain768, gain768 + 768,
                               gain768 + 1536, s);
  FbFreeImage(heap, &mask);
  return rc;
}

int32_t SfbProcessSimple(_SFB_ENGINE* engine, GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                         const uint32_t params[2]) {
  if (!engine || !image || !faces || !params || !engine->beautifier) return SFB_ERR_BAD_ARGUMENT;
  if (image->width < 64 || image->height < 64 || n < 0) return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 2;
  FbHeap* heap = engine->heap;
  FbFace* records = nullptr;
  if (n > 0) {
    records = FbHeapAllocArray<FbFace>(heap, (uint64_t)n);
    if (!records) return SFB_ERR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) SfbFaceToFbFace(&faces[i], &records[i], image);
  }
  const uint32_t record[3] = {12, params[0], params[1]};
  const int32_t rc = FbProcessSimple(engine->beautifier, image, records, n, record);
  FbHeapFree(heap, records);
  return rc;
}
