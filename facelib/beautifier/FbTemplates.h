// Stored grey template images (catch-lights, dark-circle weights, make-up masks):
// the packed form and its index, the groups the effects pick them through, the
// decoder, and the small plane routines the template users share (rotation in
// 5-degree steps, nearest-neighbour resize, luma percentile levels of a rectangle).
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// One packed template in constant data: u32 kind (2), u32 n, then n bytes of LZW
// code stream (codes most significant bit first, 256 clears, 257 ends, widths 9..16).
// The stream decodes to a 16-byte header {w, h, has plane 1, has plane 2} and the
// planes (w x h bytes each, rows top to bottom). An entry whose image is not stored
// has 0 bytes and a null address; decoding it fails with -1.
struct FbTemplate {
  uint32_t bytes;       // the whole blob, header words included
  const uint8_t* data;
};

inline constexpr uint32_t kFbTemplateCount = 36;
inline constexpr uint32_t kFbTemplateKind = 2;

// Rows 0..4 catch-lights, 5..16 eyeshadow, 17..22 eyeliner, 23..34 mascara,
// 35 dark circles (data/FbTemplates.cpp, written by tools/fbtablegen).
extern const FbTemplate FbTemplateIndex[kFbTemplateCount];

extern const FbTemplate* const FbCatchlightTemplates[5];  // catch-light mode - 1
extern const FbTemplate* const FbEyeshadowTemplates[12];  // 3 (type - 1) + layer
extern const FbTemplate* const FbEyelinerTemplates[6];    // eyeliner type - 1
extern const FbTemplate* const FbMascaraTemplates[12];    // top type - 1, bottom type + 5
extern const FbTemplate* const FbDarkCircleTemplate[1];

// Decodes entry index of a group: first receives plane 1 and second plane 2, each as
// a new GT_FORMAT_GRAY8 image (stride = width) from the beautifier's heap that the
// caller frees through the same heap. A destination that holds no picture is cleared
// first; one that already holds a picture is never overwritten.
// 0 done; 97 the requested plane is absent, the destination is null or already holds
// a picture (nothing decoded into it); -4 index out of range, null beautifier or a
// zero-sized plane; -1 a broken blob or stream, or a header whose planes the decoded
// bytes do not hold (both destinations untouched); -3 no memory (the destination
// being filled is cleared). When plane 1 fails with an error, plane 2 is not decoded.
int32_t FbDecodeTemplate(FbBeautifier* fb, uint32_t groupSize, const FbTemplate* const* group,
                         uint32_t index, GT_IMAGE* first, GT_IMAGE* second);

// Decodes the code stream alone (no blob header) into a new heap buffer of *length
// bytes. 0, -1 (broken stream) or -3 (no memory); *out stays null on failure.
int32_t FbDecodeTemplateStream(FbHeap* heap, const uint8_t* code, uint32_t n, uint8_t** out,
                               uint32_t* length);

// Turns a tightly packed plane by angle degrees (-180..180, in 5-degree steps of the
// shared tables) into a new zero-filled heap buffer of *outWidth x *outHeight that
// holds the whole turned plane. 0; -4 (null source or outputs, a side below 1, an
// angle outside -180..180); -3 (empty result or no memory). *out is null on failure.
int32_t FbRotateMask(FbHeap* heap, const uint8_t* source, int32_t width, int32_t height,
                     int32_t angle, uint8_t** out, uint32_t* outWidth, uint32_t* outHeight);

// Fills plane 0 of dst (already allocated) from plane 0 of src by nearest neighbour
// in 16.16 steps. Nothing is written for a destination or source without a plane or
// with a side below 1.
void FbResizeNearest(const GT_IMAGE* src, GT_IMAGE* dst);

// The luma level just below the brightest 4 % of rect {x, y, w, h} (0 when none), and
// the smallest level below which percent % of the rect lies (255 when none). The level
// is written only when the image holds a picture of a readable format, the rect lies
// inside it and the histogram could be allocated.
void FbRegionHighlightLevel(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                            uint32_t* level);
void FbRegionShadowLevel(FbBeautifier* fb, const GT_IMAGE* image, const int32_t rect[4],
                         uint32_t percent, uint32_t* level);
