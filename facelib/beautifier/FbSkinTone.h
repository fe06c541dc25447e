// Skin tone and colour of a face against its image: RGB working copies of the
// face's centre and of the whole image, histogram levels, the two brightening curves
// (face and surroundings) with matched black and white levels, and per-channel gain
// tables that move the face's colour toward the reference skin colours band by band
// of brightness. Integer arithmetic on 8-bit RGB; curves are 256 bytes, gains 256 u32
// with 1024 = x1. Used by the skin colour correction (FbProcessSimple) and the face
// tone measurement (FbMeasureFaces).
#pragma once

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/facora.h"

#include <cstdint>

// Reference skin colours per brightness band (mean of R, G, B: 0..41, 42..84,
// 85..127, 128..170, 171..213, 214..255): the expected channel over the grey mean,
// x 1024. Six entries used, the last two 0.
extern "C" FACORA_API const int32_t refR[8];
extern "C" FACORA_API const int32_t refG[8];
extern "C" FACORA_API const int32_t refB[8];

// The designed curves of the tone analysis (data/FbToneCurveTables.cpp).
struct FbToneCurves {
  uint32_t toneWeight[264];  // face median -> weight: 768 up to 101, rising to 1024 at 126
  uint8_t lift[256];         // concave brightening curve
  uint8_t levelsLift[256];   // the same kind, slightly weaker
};
extern const FbToneCurves FbToneCurveTables;

// Brightness bands of the reference colours and their centres.
inline int32_t FbSkinBand(int32_t m) {
  return m < 42 ? 0 : m < 85 ? 1 : m < 128 ? 2 : m < 171 ? 3 : m < 214 ? 4 : 5;
}

// v / 1024 rounded to nearest, halves away from zero.
inline int64_t FbR1024(int64_t v) { return v >= 0 ? (v + 512) >> 10 : -((-v + 512) >> 10); }

// Full-range (JFIF) Y, Cb, Cr to R, G, B with 16.16 coefficients, limited to 0..255.
inline void FbYccToRgb(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) {
  const int64_t Y = (int64_t)y << 16;
  cb -= 128;
  cr -= 128;
  const int64_t v[3] = {(Y + 91881 * cr) >> 16, (Y - (22554 * cb + 46802 * cr)) >> 16,
                        (Y + 116130 * cb) >> 16};
  for (int k = 0; k < 3; ++k) rgb[k] = (int32_t)(v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k]);
}

// src (YUYV, UYVY, GRAY8 or a planar / semi-planar YUV format) into dst (RGB24 or
// RGB32, same width and height, its own buffer) by the full-range conversion with
// 16.16 coefficients, limited to 0..255; the fourth byte of RGB32 is untouched.
// 0; -4 for an empty or mismatched record or an unsupported pair.
int32_t FbYuvToRgb(const GT_IMAGE* src, GT_IMAGE* dst);

// Levels of count bytes (fraction in 1/102400): low = the smallest v with more than
// fraction / 102400 of the values below it; high = halfway from the top value less 1
// to 255 (230 when that is below 230); median likewise at one half. 0; -4 (fraction
// above 102400, no data, count 0, low or high missing; nothing written); -3.
int32_t FbHistogramLevels(FbHeap* heap, const uint8_t* data, uint32_t count, uint32_t fraction,
                          uint8_t* low, uint8_t* high, uint8_t* median);

// Brightening curves of the image (RGB copy of the whole image) and of the face (RGB
// copy of its centre): blends of the identity with the lift curve weighted by the
// face median, and the black and white levels through them, the face's black level
// kept within 15 of the image's and its white level within 25 of the common top
// (liftFlag 1 when that pulled it). The curves are new 256-byte tables owned by the
// caller (FbHeapFree); *reserved is 0. 0, -4 (unusable image or missing output), -3.
int32_t FbSkinToneCurves(FbHeap* heap, const GT_IMAGE* image, const GT_IMAGE* face,
                         uint8_t** imageCurve, uint8_t** faceCurve, uint8_t* imageLow,
                         uint8_t* high, uint8_t* faceLow, uint8_t* faceHigh, uint32_t* liftFlag,
                         uint32_t* reserved);

// out[i] = S[curve[i]] with S stretching low..high to 0..255 (with the lift flag low,
// high and the curve go through the levels lift curve first). A new 256-byte table
// owned by the caller. 0, -4 (missing argument), -3.
int32_t FbLevelsCurve(FbHeap* heap, const uint8_t* curve, uint8_t low, uint8_t high,
                      uint32_t liftFlag, uint8_t** out);

// Per brightness band the ratio of each channel to the grey mean (x 1024) over the
// face pixels that are not strongly coloured; thin bands (at most 1/128 of the counted
// pixels) take the reference colour. meanR, meanG: the mean red and green of the
// counted pixels (0 when none). The arrays (six i32 each) are new, owned by the
// caller. 0, -6 (face not RGB24), -4 (missing argument), -3.
int32_t FbSkinBandStats(FbBeautifier* fb, const GT_IMAGE* face, int32_t** R, int32_t** G,
                        int32_t** B, uint8_t* meanR, uint8_t* meanG);

// Limits the band ratios to 154 of their neighbours (in place), turns them into gains
// toward the reference colours and interpolates 256-entry gain tables (new, owned by
// the caller). 0, -4 (missing argument), -3.
int32_t FbSkinGainCurves(FbHeap* heap, int32_t R[6], int32_t G[6], int32_t B[6], uint32_t** gainR,
                         uint32_t** gainG, uint32_t** gainB);

// Gains that bring the face (RGB24, corrected in place on the way) to the reference
// colours: two rounds of band statistics, eased to 1 at black and above 190. The
// tables are new and owned by the caller; *factor = 1024. 0 or the error of a step.
int32_t FbSkinColourGains(FbBeautifier* fb, GT_IMAGE* face, uint32_t** gainR, uint32_t** gainG,
                          uint32_t** gainB, uint32_t* factor);

// ---- the working copies that the correction and the measurement share ----

// Index of the face with the largest w * h (unsigned), the earliest on ties; -1 when
// every product is 0.
int32_t FbLargestFace(const FbFace* faces, int32_t n);

// The common checks of both entries after their own argument check: face ids (all 0
// sets the ids-assigned marker, otherwise it is cleared and duplicates give -4) and
// each face's geometry against the image. 0 or -4.
int32_t FbSkinToneCheckFaces(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n);

// RGB24 copies of the bound image (fb->bound): the centre of face (inset by
// max(w, h) / inset on each side, evened for the subsampled families) scaled to a
// longer side of 100, and the whole image scaled to at most 640. Both are new images
// (FbFreeImage); nothing is left on failure. 0, -4, -3 or the error of a step (an
// error of the face copy first).
int32_t FbSkinToneCopies(FbBeautifier* fb, const FbFace* face, int32_t inset, GT_IMAGE* facePatch,
                         GT_IMAGE* imageCopy);

// ---- skin colour correction (SfbProcessSimple.cpp) ----

// Beautifier slot 6: corrects tone and colour of the whole image in place, guided by
// its largest face. params: {size 12, tone strength A, colour strength B} (0..255,
// larger values count as 255); B is halved for use (the record is not written). 0;
// 97 when A and B are 0 or no face has an area; -4 (missing argument, n <= 0, an
// unusable image, duplicate ids, a face outside the image, an empty face centre); -3;
// -6 (a format without a correction). An NV21 image is handled as NV12 and restored
// on every path; the pixels change only when every step before the last succeeded.
int32_t FbProcessSimple(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces, int32_t n,
                        const uint32_t params[3]);

// The per-pixel correction for the planar family (YUV 4:4:4, 4:2:2 and 4:2:0 planar,
// NV12) and for packed 4:2:2 (YUYV, UYVY): tone curves blended by the mask (CI where
// the mask is 0, CF where it is 255: D = CF - CI, Base = CI * 256) with strength A,
// then colour gains (indexed by R + G + B) with strength s, luma of the toned pixel
// kept. mask: GRAY8 at 1/f of the image (f a power of two, sizes as
// FbSimpleMaskSize). scratch is not read. 0; -4 (image, mask or a table missing; the
// packed one also for any other format); -6 (the planar one: a format not its own).
int32_t FbColourCorrectPlanar(GT_IMAGE* image, const int32_t D[256], const int32_t Base[256],
                              void* scratch, const GT_IMAGE* mask, uint8_t A,
                              const uint32_t gainR[768], const uint32_t gainG[768],
                              const uint32_t gainB[768], uint8_t s);
int32_t FbColourCorrectPacked(GT_IMAGE* image, const int32_t D[256], const int32_t Base[256],
                              void* scratch, const GT_IMAGE* mask, uint8_t A,
                              const uint32_t gainR[768], const uint32_t gainG[768],
                              const uint32_t gainB[768], uint8_t s);

// The correction mask's scale for an image: the power of two nearest to
// max(width, height) / 640 (the lower one on a tie; 1 for small images).
int32_t FbSimpleMaskScale(int32_t width, int32_t height);
// The mask's size at scale f: the image's over f, evened up like its format.
void FbSimpleMaskSize(const GT_IMAGE* image, int32_t f, int32_t* width, int32_t* height);

// ---- face tone measurement (SfbMeasure.cpp) ----

// Beautifier slot 7: grades the largest face 1..5 on tone (little brightening needed,
// a wide black-to-white range) and colour (close to the reference skin colours); 5 is
// best. The image is not changed (an NV21 image is restored). 0 with both bytes
// written; 97 when no face has an area; -4, -3 or the error of a step, the bytes
// untouched on every failure.
int32_t FbMeasureFaces(FbBeautifier* fb, GT_IMAGE* image, const FbFace* faces, int32_t n,
                       uint8_t* tone, uint8_t* colour);

// The grades from the analysis: tone from the levels and the deviation of the curves
// from the identity, colour from how far the gains of brightness 50..219 lie from 1.
uint8_t FbToneGrade(const uint8_t imageCurve[256], const uint8_t faceCurve[256], uint8_t imageLow,
                    uint8_t high, uint8_t faceLow, uint8_t faceHigh);
uint8_t FbColourGrade(const uint32_t gainR[256], const uint32_t gainG[256],
                      const uint32_t gainB[256]);
