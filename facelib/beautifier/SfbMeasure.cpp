// Face tone measurement: the largest face of an image graded 1..5 on how little
// brightening it needs (tone) and how close its colour lies to the reference skin
// colours (colour), from the same analysis the skin colour correction uses. The
// image is never changed.
#include "facelib/beautifier/FbBind.h"
#include "facelib/beautifier/FbSkinTone.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Its destructor unbinds the NV21 image on each return after the binding, so declare it only once
// FbBindImages has succeeded.
struct BindingGuard {
  FbBeautifier* fb;
  GT_IMAGE* image;
  ~BindingGuard() { FbUnbindNv21(fb, image, nullptr); }
};

}  // namespace

// Combines a range score t (0..5) and a curve score v (0..10) into a grade from 1 to 5, with face
// values weighted three to one over image values. For example, L = 480 gives t = 20 / 7 = 2 and V
// = 2000 gives v = 2 * (5 - 2) = 6, so the grade is 8 / 3 + 1 = 3.
uint8_t FbToneGrade(const uint8_t imageCurve[256], const uint8_t faceCurve[256], uint8_t imageLow,
                    uint8_t high, uint8_t faceLow, uint8_t faceHigh) {
  const int32_t L = 255 - (3 * faceLow + imageLow) / 4 + (3 * faceHigh + high) / 4;
  int32_t V = 0;
  // V sums how far the curves move each level from itself; identity curves give 0, hence the top v
  // of 10.
  for (int32_t i = 0; i < 256; ++i)
    V += (3 * std::abs(faceCurve[i] - i) + std::abs(imageCurve[i] - i)) / 4;
  const int32_t t = L > 441 ? (L / 2 - 220) / 7 : 0;
  const int32_t v = V < 4500 ? 2 * (5 - V / 900) : 0;
  return (uint8_t)std::min(5, (v + t) / 3 + 1);
}

// Averages how far each channel's gains lie from 1024, the unity gain, over the 170 levels
// 50..219, leaving the darkest and brightest ones out. Averages of 40, 50 and 60 give e = 5 * 50 =
// 250 and a grade of 5 - 3 + 1 = 3. The cap of 5 is needed because e below 80 would give 6.
uint8_t FbColourGrade(const uint32_t gainR[256], const uint32_t gainG[256],
                      const uint32_t gainB[256]) {
  const uint32_t* g[3] = {gainR, gainG, gainB};
  int64_t d[3] = {0, 0, 0};
  for (int32_t c = 0; c < 3; ++c) {
    // The gains are unsigned, so they are widened before the subtraction; a gain below 1024 would
    // otherwise wrap.
    for (int32_t x = 50; x <= 219; ++x) d[c] += std::llabs((int64_t)g[c][x] - 1024);
    d[c] /= 170;
  }
  const int64_t e = 5 * ((d[0] + d[1] + d[2]) / 3);
  return (uint8_t)(e >= 400 ? 1 : std::min<int64_t>(5, 5 - e / 80 + 1));
}

int32_t FbMeasureFaces(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces, int32_t n,
                       uint8_t* tone, uint8_t* colour) {
  if (!fb || !image || !faces || n <= 0 || !tone || !colour || !FbImageUsable(image))
    return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_MEASURE_FACES;
  int32_t rc = FbSkinToneCheckFaces(fb, image, faces, n);
  if (rc != SFB_OK) return rc;
  rc = FbBindImages(fb, nullptr, nullptr, image, nullptr, nullptr);
  if (rc != SFB_OK) return rc;
  BindingGuard guard{fb, image};
  const int32_t largest = FbLargestFace(faces, n);
  if (largest < 0) return SFB_PARTIAL;
  FbHeap* heap = fb->heap;

  GT_IMAGE patch{}, copy{};
  rc = FbSkinToneCopies(fb, &faces[largest], 4, &patch, &copy);
  if (rc != SFB_OK) return rc;
  // These start as null because the shared cleanup below passes all five to FbHeapFree even when a
  // step failed before setting them.
  uint8_t *ic = nullptr, *fc = nullptr;
  uint8_t iLow = 0, high = 0, fLow = 0, fHigh = 0;
  uint32_t lift = 0, reserved = 0;
  uint32_t *gR = nullptr, *gG = nullptr, *gB = nullptr, k = 0;
  rc = FbSkinToneCurves(heap, &copy, &patch, &ic, &fc, &iLow, &high, &fLow, &fHigh, &lift,
                        &reserved);
  // Runs only after the curves succeeded, and the grades are written only when both steps did, so
  // *tone and *colour are never half updated.
  if (rc == SFB_OK) rc = FbSkinColourGains(fb, &patch, &gR, &gG, &gB, &k);
  if (rc == SFB_OK) {
    *tone = FbToneGrade(ic, fc, iLow, high, fLow, fHigh);
    *colour = FbColourGrade(gR, gG, gB);
  }
  for (void* p : {(void*)ic, (void*)fc, (void*)gR, (void*)gG, (void*)gB}) FbHeapFree(heap, p);
  FbFreeImage(heap, &patch);
  FbFreeImage(heap, &copy);
  return rc;
}

int32_t SfbMeasureFaces(_SFB_ENGINE* engine, const GT_IMAGE* image, SFB_FACE* faces, int32_t n,
                        uint32_t* first, uint32_t* second) {
  if (!engine || !image || !faces || !engine->beautifier || !first || !second || n < 0)
    return SFB_ERR_BAD_ARGUMENT;
  if (image->width < 64 || image->height < 64) return SFB_ERR_BAD_ARGUMENT;
  engine->usage |= 1u << 7;
  FbHeap* heap = engine->heap;
  FbFace* records = nullptr;
  // With n == 0 records stays null, and FbMeasureFaces turns that into SFB_ERR_BAD_ARGUMENT.
  if (n > 0) {
    records = FbHeapAllocArray<FbFace>(heap, (uint64_t)n);
    if (!records) return SFB_ERR_NO_MEMORY;
    for (int32_t i = 0; i < n; ++i) SfbFaceToFbFace(&faces[i], &records[i], image);
  }
  uint8_t tone = 0, colour = 0;
  // The image comes back as it was (an NV21 image is swapped for the call and back).
  const int32_t rc = FbMeasureFaces(engine->beautifier, const_cast<GT_IMAGE*>(image), records, n,
                                    &tone, &colour);
  if (rc == SFB_OK) {
    *first = tone;
    *second = colour;
  }
  FbHeapFree(heap, records);
  return rc;
}
