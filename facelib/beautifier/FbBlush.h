// Blush: a soft patch of the configured colour on both cheeks of every suitable face.
// The cheeks come from the per-face analysis records; the patch is a cheek mask that
// is feathered, limited to the skin of the image and feathered again, and the colour
// goes in through the masked colour blend, one rectangle per face (overlapping
// rectangles merged so that no pixel is blended twice).
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The reduction factor of the section's work images for a W x H bound image: the
// power of two nearest to max(W, H) / 640 (rounded), a tie going to the smaller one;
// 1 for images of at most 640 pixels on their longer side.
int32_t FbBlushReduction(int32_t width, int32_t height);

// The work image sizes for a bound image of `format`: the skin map at W / (2p) x
// H / (2p), the cheek mask at W / p x H / p; widths evened for the 4:2:2 and 4:2:0
// families, heights for 4:2:0.
struct FbBlushSizes {
  int32_t p;
  int32_t mapWidth, mapHeight;
  int32_t maskWidth, maskHeight;
};
FbBlushSizes FbBlushSizesFor(int32_t width, int32_t height, uint32_t format);

// A cheek rectangle {x, y, w, h} of an analysis record scaled by k (10 fraction bits),
// each value rounded half up; results saturate at the 32-bit range.
void FbBlushScaleRect(const int32_t in[4], int64_t k, int32_t out[4]);

// The two feathering windows for the largest cheek side (mask pixels): 10 maxCheek / 22
// when above 4, else 5; maxCheek / 9 when above 2, else 3.
void FbBlushWindows(int32_t maxCheek, uint32_t* first, uint32_t* second);

// One face's blush rectangle in bound-image pixels.
struct FbBlushRect {
  int32_t x, y, w, h;
  uint32_t valid;
};

// Merges overlapping valid rectangles (touching counts) until no two overlap: the
// union replaces the larger one (the later on equal areas) and the other becomes
// invalid.
void FbBlushMergeRects(FbBlushRect* rects, int32_t n);

// The target tables of strength s (1..255) and colour (Y, Cb, Cr): where the mask is
// full a chroma sample moves (s << 12) / 380 / 4096 of the way to the colour, luma half
// as far toward max(Y, 50).
void FbBlushTables(uint8_t strength, const uint8_t colour[3], uint8_t luma[256], uint8_t cb[256],
                   uint8_t cr[256]);

// Pipeline section of FB_EFFECT_BLUSH. Reads the work records in use that are faces
// (both eye boxes present and inside the working image), their analysis records and
// the blush settings; changes the bound image in place inside the blush rectangles.
// Uses the beautifier's analysis image and first scratch image, both released (the
// analysis record restored) before it returns.
// 0 blush applied; 97 not requested, no work records, a bound format the section
// does not take, no qualifying face (or none with an analysis record), no usable skin
// on the skin-model face, or no rectangle that the blend could change; -3 out of
// memory (also from a feathering pass); -4 an image side below 2p; other errors of the
// resampling, the skin map or the blend passed on. Before the first blend every
// failure leaves the image untouched; rectangles blended before a failing blend stay.
int32_t FbBlush(FbBeautifier* fb);
