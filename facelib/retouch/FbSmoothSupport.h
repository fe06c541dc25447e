// Support routines of skin smoothing: how colourful the picture (or one face) is and
// the skin-colour thresholds that follow from it, the beautifier's skin-colour mask,
// a box blur of a grey map with a cleared frame, and an in-place 4 x 4 box mean that
// reports its progress.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;
struct FbWorkFace;

// The skin-colour line offsets for a spread level v (0..25).
inline int32_t FbSkinLineT1(uint32_t v) { return 30972 * (int32_t)v; }
inline int32_t FbSkinLineT2(uint32_t v) { return 46747 * (int32_t)v - 2213826; }
// Sets the beautifier's chroma level and both line offsets.
void FbSetChromaLevel(FbBeautifier* fb, uint32_t level);

// Chroma spread c = isqrt(mean of (Cb - 128)^2 + (Cr - 128)^2) of the analysis image.
// Without a record: one sample per 16 x 16 pixels of the whole image; the chroma level
// becomes min((53c + 345) / 100, 25) (21 without samples) with its line offsets. With
// a record: one sample per 2 x 2 pixels of its analysis box (evened, clipped to the
// image); the record's chromaSpread becomes c (15 for an empty box). 0; -4 for an
// empty analysis image or a format it does not read.
int32_t FbChromaSpread(FbBeautifier* fb, FbWorkFace* face);

// The skin-colour mask of the analysis image (fb->skinMask, GT_FORMAT_GRAY8, analysis
// size, stride = width): 254 where the colour lies inside the skin wedge, else 0.
// Runs FbChromaSpread on the whole image first. 0; -4 empty analysis image; -6
// unsupported format (nothing allocated); -3 (mask left empty); FbChromaSpread's error.
int32_t FbSkinColourMask(FbBeautifier* fb);

// True when the sample passes the skin-colour test with line offsets t1, t2 (the
// near-grey exclusion is not part of it).
inline bool FbSkinColourTest(int32_t Y, int32_t cb, int32_t cr, int32_t t1, int32_t t2) {
  return (int64_t)cr * 65536 + (int64_t)cb * 10656 - 9752818 > t1 &&
         (int64_t)cr * 65536 > (int64_t)cb * 82831 + t2 && Y >= 40 &&
         !(cb >= 104 && cb <= 152 && cr > 168) && cb >= 90;
}

// Clears a frame of n / 2 rows and columns (when n >= 2) and box-filters the whole
// grey image once with window n. The box filter's result.
int32_t FbFramedBoxBlur(FbBeautifier* fb, GT_IMAGE* image, uint32_t n);

// In place on plane 0: each pixel at least 9 from the left, top and bottom and 10 from
// the right becomes the mean of rows y - 2..y + 1, columns x - 2..x + 1 of the
// original plane. Progress (user, 1, y * 90 / (faces * H)) after each row (a face
// count of 0 counts as 1). 0; 98 when the callback stops it; -3; -4 for a missing
// image.
int32_t FbBoxMean4x4(FbBeautifier* fb, GT_IMAGE* image);
